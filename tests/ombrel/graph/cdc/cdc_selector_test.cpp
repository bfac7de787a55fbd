/*
 * Tests how selectors are parsed from a query value, matched against a change, and applied by
 * read. Small builders turn named states into interned keys and put them in an EventBatch, where a
 * selector can be matched directly without a log. One test appends such a batch to a log to check
 * selectors together with positions and limits. The last compares the messages for selectors that
 * are refused.
 */
#include "ombrel/graph/cdc/cdc_selector.hpp"

#include <gtest/gtest.h>

namespace ombrel::graph::cdc {
namespace {

using datatypes::PropMap;

Value text(std::string_view s) { return Value::string(s); }
Value map_of(std::vector<std::pair<std::string, Value>> pairs) { return Value::map(PropMap::from_pairs(std::move(pairs))); }
Value list_of(std::vector<Value> items) { return Value::list(std::move(items)); }

// The names the events below use, registered before a batch copies the interner.
storage::StringInterner selector_vocabulary() {
  storage::StringInterner names;
  // The builders below make keys from names without an interner, so a name new to these tests must
  // be added here for the batch to know it.
  for (const char* name : {"Person", "Track", "T", "LIKES", "User", "Fav", "x"}) (void)names.get_or_intern(name);
  return names;
}

struct SelectorState {
  std::vector<std::string> labels;
  NamedValues properties;
};
// Brings the label Fav along with the property, so going from this state to without_x changes
// labels as well as x.
SelectorState with_x(Value x) { return {{"Fav"}, {{"x", std::move(x)}}}; }
SelectorState without_x() { return {}; }

// Owns the converted pairs and labels, so that they outlive the setter call they are passed to.
struct StateParts {
  std::vector<KeyValue> pairs;
  std::vector<InternedKey> labels;
};
StateParts parts_of(const SelectorState& state) {
  StateParts parts;
  for (const auto& [name, value] : state.properties) parts.pairs.emplace_back(InternedKey::from_name(name), value);
  for (const auto& label : state.labels) parts.labels.push_back(InternedKey::from_name(label));
  return parts;
}

void add_node_change(EventBatch& batch, CdcOperation op, std::string_view type, std::int64_t id,
                     const std::optional<SelectorState>& before, const std::optional<SelectorState>& after) {
  // The id is a node's own id here. Each state is set only if given: nullopt leaves the change
  // without that state, while without_x() gives it an empty one.
  BatchChange& change = batch.add(InternedKey::from_name(type), Value::int64(id), op);
  if (before) {
    const auto parts = parts_of(*before);
    batch.set_before(change, parts.pairs, parts.labels, Value());
  }
  if (after) {
    const auto parts = parts_of(*after);
    batch.set_after(change, parts.pairs, parts.labels, Value());
  }
}

// A batch holding one change.
struct OneChange {
  // Each instance builds its own batch with its own names, so cases share nothing.
  std::shared_ptr<EventBatch> batch = std::make_shared<EventBatch>(selector_vocabulary());
};

OneChange node_event(CdcOperation op, std::string_view type, const std::optional<SelectorState>& before,
                     const std::optional<SelectorState>& after) {
  OneChange one;
  add_node_change(*one.batch, op, type, 1, before, after);
  return one;
}
OneChange edge_event() {
  OneChange one;
  // Id 1 is the source's and 2 the target's, which is why a srcId of 1 matches this change.
  BatchChange& change = one.batch->add(InternedKey::from_name("LIKES"), Value::int64(1), CdcOperation::Create,
                                       ChangeEnds{InternedKey::from_name("User"), InternedKey::from_name("Track"),
                                                  Value::int64(2)});
  one.batch->set_after(change, {}, {}, Value());
  return one;
}
bool passes(const CdcSelector& selector, const OneChange& one) { return selector.matches(*one.batch, (*one.batch)[0]); }

// Wraps the one map in the list that parse_selectors expects and takes the result back out, so it
// only suits selectors that parse.
CdcSelector parsed(Value selector) { return parse_selectors(list_of({std::move(selector)})).value().at(0); }

TEST(CdcSelector, SelectorsMatchByKindTypeLabelsAndChangedProperties) {
  const auto deletes = parsed(map_of({{"operation", text("delete")}}));
  const auto person = parsed(map_of({{"nodeType", text("Person")}}));
  const auto by_src = parsed(map_of({{"srcId", Value::int64(1)}}));
  const auto fav = parsed(map_of({{"labels", list_of({text("Fav")})}}));
  const auto x = parsed(map_of({{"changesTo", list_of({text("x")})}}));
  const auto removed_person = node_event(CdcOperation::Delete, "Person", with_x(Value::int64(1)), std::nullopt);
  // Has no state at all, so matching it on the operation shows that this key needs none, while the
  // label check below finds nothing to match.
  const auto removed_bare = node_event(CdcOperation::Delete, "Track", std::nullopt, std::nullopt);
  EXPECT_TRUE(passes(deletes, removed_bare));
  EXPECT_TRUE(passes(person, removed_person));
  // A nodeType key also rules out relationships, just as srcId rules out nodes below, although
  // that node's own id is 1 too.
  EXPECT_FALSE(passes(person, edge_event()));
  EXPECT_TRUE(passes(by_src, edge_event()));
  EXPECT_FALSE(passes(by_src, removed_person));
  // A removed node has no after state, so its labels are taken from the before state.
  EXPECT_TRUE(passes(fav, removed_person));
  EXPECT_FALSE(passes(fav, removed_bare));
  const auto update = [](SelectorState before, SelectorState after) {
    return node_event(CdcOperation::Update, "T", std::move(before), std::move(after));
  };
  EXPECT_TRUE(passes(x, update(with_x(Value::int64(1)), with_x(Value::int64(2)))));
  // Losing the property counts as a change to it.
  EXPECT_TRUE(passes(x, update(with_x(Value::int64(1)), without_x())));
  // Integer 1 and float 1.0 count as different values, so a change of type alone passes.
  EXPECT_TRUE(passes(x, update(with_x(Value::int64(1)), with_x(Value::float64(1.0)))));
  EXPECT_FALSE(passes(x, update(with_x(Value::int64(1)), with_x(Value::int64(1)))));
  // Absent on both sides is no change.
  EXPECT_FALSE(passes(x, update(without_x(), without_x())));
}

TEST(CdcSelector, ReadKeepsEventsPassingAnySelectorUpToTheLimit) {
  auto log = CdcLog::create(16, Enrichment::Full).value();
  auto batch = std::make_shared<EventBatch>(selector_vocabulary());
  // Added first, so it is the newest and gets number 6; the loop counts down so that person i gets
  // number i + 1.
  add_node_change(*batch, CdcOperation::Delete, "Track", 9, std::nullopt, std::nullopt);  // newest first
  for (int i = 4; i >= 0; --i) add_node_change(*batch, CdcOperation::Create, "Person", i, std::nullopt, without_x());
  log->append(std::move(batch));
  const auto selectors = parse_selectors(list_of({map_of({{"operation", text("delete")}}), map_of({{"nodeType", text("Person")}})})).value();
  // One match is enough: the delete passes the first selector and the five creates the second, 6
  // in all. An event that had to pass both would not exist here.
  EXPECT_EQ(read(log, 0, std::nullopt, selectors)->size(), 6u);
  // The limit cuts from the oldest end, so events 1 and 2 come back.
  const auto two = read(log, 0, 2, {}).value();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].seq, 2u);
  // After position 5 only the delete of a Track is left, which the selector drops, so the result
  // is empty rather than absent.
  EXPECT_EQ(read(log, 5, std::nullopt, parse_selectors(list_of({map_of({{"nodeType", text("Person")}})})).value())->size(), 0u);
  // Without a log there is no result at all, unlike the empty list above.
  EXPECT_EQ(read(nullptr, 0, std::nullopt, {}), std::nullopt);
}

TEST(CdcSelector, MalformedSelectorsAreRefusedWithTheirMessage) {
  struct Case {
    const char* name;
    Value value;
    std::string message;
  };
  // Each value is a proper list of maps, so the refusal comes from what is inside the map.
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
  // An empty list is accepted and means no filter, whereas a list with one empty map is refused.
  EXPECT_TRUE(parse_selectors(list_of({}))->empty());
  // Only the start is compared, as the message goes on to describe the value it was given.
  EXPECT_TRUE(parse_selectors(Value::int64(1)).error().starts_with("db.cdc.query: 'selectors' must be a list of maps, got "));
  EXPECT_TRUE(parse_selectors(list_of({map_of({{"nodeId", Value()}})})).error().starts_with(
      "db.cdc.query: selector key 'nodeId' must be a single id value, got "));
}

}  // namespace
}  // namespace ombrel::graph::cdc
