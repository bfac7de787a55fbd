#include "ombrel/graph/cdc/cdc_selector.hpp"

#include <gtest/gtest.h>

namespace ombrel::graph::cdc {
namespace {

using datatypes::PropMap;

Value text(std::string_view s) { return Value::string(s); }
Value map_of(std::vector<std::pair<std::string, Value>> pairs) { return Value::map(PropMap::from_pairs(std::move(pairs))); }
Value list_of(std::vector<Value> items) { return Value::list(std::move(items)); }

CdcEvent node_event(CdcOperation op, std::string type, std::optional<NodeState> before, std::optional<NodeState> after) {
  return {NodeChange{std::move(type), Value::int64(1), std::move(before), std::move(after)}, 0, op};
}
CdcEvent edge_event() {
  return {RelationshipChange{"LIKES", "User", Value::int64(1), "Track", Value::int64(2), std::nullopt, EdgeState{}}, 0,
          CdcOperation::Create};
}
NodeState with_x(Value x) { return NodeState{{"Fav"}, {{"x", std::move(x)}}, Value()}; }
NodeState without_x() { return NodeState{{}, {}, Value()}; }

CdcSelector parsed(Value selector) { return parse_selectors(list_of({std::move(selector)})).value().at(0); }

TEST(CdcSelector, SelectorsMatchByKindTypeLabelsAndChangedProperties) {
  const auto deletes = parsed(map_of({{"operation", text("delete")}}));
  const auto person = parsed(map_of({{"nodeType", text("Person")}}));
  const auto by_src = parsed(map_of({{"srcId", Value::int64(1)}}));
  const auto fav = parsed(map_of({{"labels", list_of({text("Fav")})}}));
  const auto x = parsed(map_of({{"changesTo", list_of({text("x")})}}));
  const auto removed_person = node_event(CdcOperation::Delete, "Person", with_x(Value::int64(1)), std::nullopt);
  const auto removed_bare = node_event(CdcOperation::Delete, "Track", std::nullopt, std::nullopt);
  EXPECT_TRUE(deletes.matches(removed_bare));
  EXPECT_TRUE(person.matches(removed_person));
  EXPECT_FALSE(person.matches(edge_event()));
  EXPECT_TRUE(by_src.matches(edge_event()));
  EXPECT_FALSE(by_src.matches(removed_person));
  EXPECT_TRUE(fav.matches(removed_person));
  EXPECT_FALSE(fav.matches(removed_bare));
  const auto update = [](NodeState before, NodeState after) {
    return node_event(CdcOperation::Update, "T", std::move(before), std::move(after));
  };
  EXPECT_TRUE(x.matches(update(with_x(Value::int64(1)), with_x(Value::int64(2)))));
  EXPECT_TRUE(x.matches(update(with_x(Value::int64(1)), without_x())));
  EXPECT_TRUE(x.matches(update(with_x(Value::int64(1)), with_x(Value::float64(1.0)))));
  EXPECT_FALSE(x.matches(update(with_x(Value::int64(1)), with_x(Value::int64(1)))));
  EXPECT_FALSE(x.matches(update(without_x(), without_x())));
}

TEST(CdcSelector, ReadKeepsEventsPassingAnySelectorUpToTheLimit) {
  auto log = CdcLog::create(16, Enrichment::Full).value();
  std::vector<PendingEvent> events;
  for (int i = 0; i < 5; ++i) events.push_back({NodeChange{"Person", Value::int64(i), std::nullopt, without_x()}, CdcOperation::Create});
  events.push_back({NodeChange{"Track", Value::int64(9), std::nullopt, std::nullopt}, CdcOperation::Delete});
  log->append(std::move(events));
  const auto selectors = parse_selectors(list_of({map_of({{"operation", text("delete")}}), map_of({{"nodeType", text("Person")}})})).value();
  EXPECT_EQ(read(log, 0, std::nullopt, selectors)->size(), 6u);
  const auto two = read(log, 0, 2, {}).value();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].seq, 2u);
  EXPECT_EQ(read(log, 5, std::nullopt, parse_selectors(list_of({map_of({{"nodeType", text("Person")}})})).value())->size(), 0u);
  EXPECT_EQ(read(nullptr, 0, std::nullopt, {}), std::nullopt);
}

TEST(CdcSelector, MalformedSelectorsAreRefusedWithTheirMessage) {
  struct Case {
    const char* name;
    Value value;
    std::string message;
  };
  const Case cases[] = {
      {"one empty map", list_of({map_of({})}),
       "db.cdc.query: an empty selector map constrains nothing, so it would match every change while looking like a "
       "filter — which is what a selector built from an empty set of conditions produces. Omit 'selectors' entirely "
       "to read everything."},
      {"bad operation", list_of({map_of({{"operation", text("d")}})}),
       "db.cdc.query: 'operation' must be 'create', 'update' or 'delete', got 'd'. These are the values the operation "
       "column reports — Ombrel does not use Neo4j's single-letter 'c'/'u'/'d' spelling on either side."},
      {"bad element type", list_of({map_of({{"elementType", text("edge")}})}),
       "db.cdc.query: 'elementType' must be 'node' or 'relationship', got 'edge'. These are the values the elementType "
       "column reports."},
      {"empty labels", list_of({map_of({{"labels", list_of({})}})}),
       "db.cdc.query: selector key 'labels' was given an empty list, which constrains nothing. Drop the key instead."},
      {"unknown key", list_of({map_of({{"colour", text("red")}})}),
       "db.cdc.query: unknown selector key 'colour'. Accepted: elementType, operation, nodeType, relationshipType, "
       "srcType, tgtType, nodeId, srcId, tgtId, labels, changesTo."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_selectors(c.value).error(), c.message);
  }
  EXPECT_TRUE(parse_selectors(list_of({}))->empty());
  EXPECT_TRUE(parse_selectors(Value::int64(1)).error().starts_with("db.cdc.query: 'selectors' must be a list of maps, got "));
  EXPECT_TRUE(parse_selectors(list_of({map_of({{"nodeId", Value()}})})).error().starts_with(
      "db.cdc.query: selector key 'nodeId' must be a single id value, got "));
}

}  // namespace
}  // namespace ombrel::graph::cdc
