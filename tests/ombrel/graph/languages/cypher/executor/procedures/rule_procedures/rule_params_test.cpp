/*
 * Pins the helpers the rule procedures share: reading call parameters, hinting at accepted ones,
 * checking an edge's direction, finding a type's nodes, probing for an edge and reading a node's
 * identity. Results come back as an expected value or an error string, and the errors are compared
 * as complete text, so any change of wording in the helpers has to be made here too. The parameter
 * tests need no graph, the direction test uses a hand-made metadata map, and the rest build their
 * own small graph, so no test depends on another.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "ombrel/graph/storage/column_store/column_store.hpp"
#include "rule_graph_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {
namespace {

using namespace testing;

// The error of a reader that was expected to fail, or a note that it did not.
template <class T>
std::string failure_of(const std::expected<T, std::string>& read) {
  // Calling error() on a successful read is undefined, so success gets a text of its own. It
  // matches none of the expected messages, and a read that wrongly succeeds therefore shows up as
  // a plain mismatch.
  return read ? std::string("(no error)") : read.error();
}

// The errors are computed while the table is built, and the loop just compares them. A missing
// string is answered with a usage example, a missing number is not, and a wrong kind is answered
// with the value in its debug form. The list of accepted parameters is added for procedures in the
// schema table and left out for no_such_rule.
TEST(RuleParams, Messages) {
  const CallParams none;
  const CallParams type_three = rule_params_of({{"type", Value::int64(3)}});
  const CallParams type_null = rule_params_of({{"type", Value::null()}});
  // A key bound to Null counts as present. Even the optional reader rejects it as a wrong kind,
  // whereas an absent key reads as no value.
  const CallParams direction_null = rule_params_of({{"type", Value::string("A")}, {"direction", Value::null()}});
  const struct {
    const char* name;
    std::string error;
    std::string expected;
  } cases[] = {
      {"missing required string", failure_of(require_string_param(none, "edge", "missing_required_edge")),
       "CALL missing_required_edge: missing required parameter 'edge'. Use map syntax \u2014 e.g. CALL "
       "missing_required_edge({edge: 'X'}). Accepted parameters \u2014 required: [type, edge]."},
      {"number for a string", failure_of(require_string_param(type_three, "type", "self_loop")),
       "CALL self_loop: parameter 'type' must be a string, got Int64(3)"},
      {"null for a string", failure_of(require_string_param(type_null, "type", "self_loop")),
       "CALL self_loop: parameter 'type' must be a string, got Null"},
      {"null for an optional string", failure_of(optional_string_param(direction_null, "direction", "orphan_node")),
       "CALL orphan_node: parameter 'direction' must be a string, got Null"},
      {"procedure outside the table", failure_of(require_string_param(none, "type", "no_such_rule")),
       "CALL no_such_rule: missing required parameter 'type'. Use map syntax \u2014 e.g. CALL no_such_rule({type: "
       "'X'})."},
      {"text for a number", failure_of(call_param_f64_required(rule_params_of({{"lat", Value::string("59")}}), "lat", "om_knn")),
       "CALL om_knn: parameter 'lat' must be numeric, got String(\"59\")"},
      {"missing number", failure_of(call_param_f64_required(none, "lat", "om_knn")),
       "CALL om_knn: missing required parameter 'lat'. Accepted parameters \u2014 required: [lat, lon, target_type], "
       "optional: [k]."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error, c.expected);
  }
}

// The hint starts with a space so that it can follow a finished sentence directly. An unlisted
// procedure gives an empty string, and the optional part is dropped where there are no optional
// parameters, as for self_loop.
TEST(RuleParams, HintsFollowTheStoredOrder) {
  EXPECT_EQ(param_schema_hint("orphan_node"),
            " Accepted parameters \u2014 required: [type], optional: [link_type, direction].");
  EXPECT_EQ(param_schema_hint("self_loop"), " Accepted parameters \u2014 required: [type, edge].");
  EXPECT_EQ(param_schema_hint("outline"),
            " Accepted parameters \u2014 required: [root, edge], optional: [root_type, max_depth].");
  EXPECT_EQ(param_schema_hint("Orphan_Node"), "") << "names match exactly";
  // The count has to be raised whenever a procedure is added to the schema table.
  EXPECT_EQ(RULE_PARAM_SCHEMAS.size(), 16u);
}

TEST(RuleParams, ReadersGiveTheirValues) {
  const CallParams params = rule_params_of({{"type", Value::string("Track")}, {"lat", Value::int64(59)},
                                            {"lon", Value::float64(10.75)}});
  // The value_or default turns a failed read into an empty string, so a failure is reported as a
  // mismatch and not as an invalid access.
  EXPECT_EQ(require_string_param(params, "type", "self_loop").value_or(""), "Track");
  // Two layers are at work here: the outer expected carries a wrong kind, the inner optional an
  // absent key. value_or(std::nullopt) collapses a failure into absence, which still differs from
  // "Track".
  EXPECT_EQ(optional_string_param(params, "type", "orphan_node").value_or(std::nullopt), "Track");
  const auto absent = optional_string_param(params, "link_type", "orphan_node");
  // This must stop the test on failure, since the next line looks inside the outer value.
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  // An Int64 is accepted where a double is asked for, and 59 is read as 59.0.
  EXPECT_EQ(call_param_f64_required(params, "lat", "om_knn").value_or(0), 59.0);
  EXPECT_EQ(call_param_f64_required(params, "lon", "om_knn").value_or(0), 10.75);
}

// This reader has no error path: numbers are converted, and text, Null or an absent key give the
// fallback. NaN counts as a number and becomes 0, not the fallback. The double 2^63 is one above
// the largest int64, so it has to be clamped before a cast, while -2^63 is exactly the smallest
// int64 and fits.
TEST(RuleParams, LenientIntegers) {
  // No converted case yields 10, so a result of 10 can come from the fallback alone. The text "5"
  // giving 10 shows that strings are not parsed.
  constexpr std::int64_t kFallback = 10;
  const struct {
    const char* name;
    std::optional<Value> value;
    std::int64_t expected;
  } cases[] = {
      {"integer", Value::int64(-7), -7},
      {"2.9 truncates", Value::float64(2.9), 2},
      {"-3.5 truncates toward zero", Value::float64(-3.5), -3},
      {"NaN", Value::float64(std::nan("")), 0},
      {"1e30 saturates", Value::float64(1e30), std::numeric_limits<std::int64_t>::max()},
      {"2^63 saturates", Value::float64(9223372036854775808.0), std::numeric_limits<std::int64_t>::max()},
      {"-1e30 saturates", Value::float64(-1e30), std::numeric_limits<std::int64_t>::min()},
      {"-2^63 is representable", Value::float64(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min()},
      {"text", Value::string("5"), kFallback},
      {"null", Value::null(), kFallback},
      {"absent", std::nullopt, kFallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallParams params;
    // The absent case leaves the map empty, unlike the null case, which inserts a Null under the
    // key.
    if (c.value) params.insert("k", *c.value);
    EXPECT_EQ(call_param_i64(params, "k", kFallback), c.expected);
  }
}

// MADE flows from Artist and album to Track and Song; KNOWS joins Person to Person; HALF has
// no recorded targets.
dir_graph::ConnectionTypeMetadata direction_metadata() {
  dir_graph::ConnectionTypeMetadata metadata;
  // The names are listed in another order than the messages print them: "album" before "Artist"
  // here, but after it in the text, where capitals sort before small letters.
  metadata["MADE"] = schema::ConnectionTypeInfo{{"album", "Artist"}, {"Track", "Song"}, {}};
  metadata["KNOWS"] = schema::ConnectionTypeInfo{{"Person"}, {"Person"}, {}};
  metadata["HALF"] = schema::ConnectionTypeInfo{{"Artist"}, {}, {}};
  return metadata;
}

// A type on its proper side passes. A type found on the opposite side is pointed to the sibling
// procedure, and a type on neither side gets the list of types that would fit. Names match
// exactly, so "track" is on neither side although "Track" is a target.
TEST(RuleParams, Direction) {
  const auto metadata = direction_metadata();
  const std::string flows = "'MADE' flows [\"Artist\", \"album\"] \u2192 [\"Song\", \"Track\"] \u2014 ";
  const struct {
    const char* node_type;
    bool outgoing;
    const char* procedure;
    std::string expected;
  } mismatches[] = {
      {"Track", true, "missing_required_edge",
       "DirectionMismatch in CALL missing_required_edge: " + flows +
           "'Track' is on the target side. Use missing_inbound_edge with the same parameters instead."},
      {"Genre", true, "missing_required_edge",
       "DirectionMismatch in CALL missing_required_edge: " + flows +
           "'Genre' isn't a source type for this edge. Set type to one of [\"Artist\", \"album\"], or pick a "
           "different edge."},
      {"Artist", false, "missing_inbound_edge",
       "DirectionMismatch in CALL missing_inbound_edge: " + flows +
           "'Artist' is on the source side. Use missing_required_edge with the same parameters instead."},
      {"track", false, "missing_inbound_edge",
       "DirectionMismatch in CALL missing_inbound_edge: " + flows +
           "'track' isn't a target type for this edge. Set type to one of [\"Song\", \"Track\"], or pick a "
           "different edge."},
  };
  for (const auto& c : mismatches) {
    SCOPED_TRACE(c.node_type);
    const auto checked = validate_direction(metadata, c.node_type, "MADE", c.outgoing, c.procedure);
    // Reading error() below is valid on a failed check alone, hence the assertion that ends the
    // test.
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), c.expected);
  }

  // Missing knowledge never blocks a call. Genre is no source of HALF, yet it passes outgoing as
  // well, because the empty target side turns the check off in both directions. Person passes
  // KNOWS both ways, so being on the proper side outweighs being on the opposite one.
  const struct {
    const char* name;
    const char* node_type;
    const char* connection_type;
    bool outgoing;
  } passes[] = {
      {"a source type, outgoing", "album", "MADE", true},
      {"a target type, incoming", "Song", "MADE", false},
      {"no metadata entry", "Genre", "UNKNOWN", true},
      {"empty target side, outgoing", "Genre", "HALF", true},
      {"empty target side, incoming", "Genre", "HALF", false},
      {"on both sides, outgoing", "Person", "KNOWS", true},
      {"on both sides, incoming", "Person", "KNOWS", false},
  };
  for (const auto& c : passes) {
    SCOPED_TRACE(c.name);
    const auto checked = validate_direction(metadata, c.node_type, c.connection_type, c.outgoing, "orphan_node");
    // The streamed error() is evaluated only when the expectation fails, which is when an error
    // exists.
    EXPECT_TRUE(checked.has_value()) << checked.error();
  }
  EXPECT_TRUE(validate_direction({}, "Genre", "MADE", true, "missing_required_edge").has_value()) << "an empty map";
}

TEST(RuleParams, TypeIndicesAndEdgeProbe) {
  // Positions 0 and 1 are of type A and position 2 is of type B. An L edge runs from 0 to 2, and
  // an M edge runs from 1 to itself.
  RuleGraph fixture(RuleStorage::Memory, {"A", "A", "B"}, {{0, 2, "L"}, {1, 1, "M"}});
  DirGraph& graph = fixture.graph();
  // A listed type without nodes must read as an empty success, while a name that is not listed,
  // such as "a", is an error.
  graph.type_indices.entry_or_default("Empty");
  const auto a = type_indices(graph, "A");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->to_vec(), (std::vector<std::uint32_t>{fixture.node(0), fixture.node(1)}));
  const auto empty = type_indices(graph, "Empty");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(failure_of(type_indices(graph, "a")), "Type 'a' has no nodes in this graph");

  using storage::Direction;
  const InternedKey l = InternedKey::from_name("L");
  const InternedKey m = InternedKey::from_name("M");
  EXPECT_TRUE(has_edge_of_type(graph, fixture.node(0), Direction::Outgoing, l));
  EXPECT_FALSE(has_edge_of_type(graph, fixture.node(0), Direction::Incoming, l));
  EXPECT_FALSE(has_edge_of_type(graph, fixture.node(0), Direction::Outgoing, m));
  EXPECT_TRUE(has_edge_of_type(graph, fixture.node(2), Direction::Incoming, l));
  EXPECT_TRUE(has_edge_of_type(graph, fixture.node(1), Direction::Outgoing, m)) << "a self-loop goes out";
  EXPECT_TRUE(has_edge_of_type(graph, fixture.node(1), Direction::Incoming, m)) << "and comes in";
  // The graph has three nodes, so 99 names none of them; the probe answers false instead of
  // failing.
  EXPECT_FALSE(has_edge_of_type(graph, 99, Direction::Outgoing, l)) << "a missing node";
}

// Nodes of type T: ids Int64 7, Float64 7.0, String "7", Null; then two columnar nodes whose
// record ids and titles are Null, over a store whose rows hold "t0" and "Title 0", then Null.
struct IdentityGraph {
  DirGraph graph;
  std::vector<std::uint32_t> nodes;

  IdentityGraph() {
    // from_name makes a key without registering the name. Interning it here lets outline_identity
    // turn the key back into "T".
    EXPECT_TRUE(graph.interner.get_or_intern("T"));
    const InternedKey t = InternedKey::from_name("T");
    auto store = std::make_shared<storage::ColumnStore>(
        *storage::ColumnStore::create(std::make_shared<dir_graph::TypeSchema>(), {}, graph.interner));
    // Id and title are pushed before their row is closed with push_row, so both belong to the same
    // row: "t0" and "Title 0" to row 0, the two Nulls to row 1.
    store->push_id(Value::string("t0"));
    store->push_title(Value::string("Title 0"));
    EXPECT_TRUE(store->push_row({}));
    store->push_id(Value::null());
    store->push_title(Value::null());
    EXPECT_TRUE(store->push_row({}));
    graph.backend.install_column_store(t, store);
    for (Value id : {Value::int64(7), Value::float64(7.0), Value::string("7"), Value::null()}) {
      nodes.push_back(*graph.backend.add_node(storage::NodeData{id, Value::string("Seven"), t, {}}));
    }
    // The row number ties a record to its column values: nodes[4] reads row 0 and nodes[5] reads
    // row 1.
    for (const std::uint32_t row : {0u, 1u}) {
      nodes.push_back(*graph.backend.add_node(storage::NodeData{
          Value::null(), Value::null(), t, storage::PropertyStorage(storage::PropertyStorage::Columnar{row})}));
    }
  }
};

// A string id is returned bare and other kinds in debug form, so the ids 7, 7.0 and "7" stay
// distinct as text. The record is consulted first and the column store fills in for a Null.
TEST(RuleParams, Identity) {
  IdentityGraph fixture;
  const DirGraph& graph = fixture.graph;
  const auto& nodes = fixture.nodes;
  EXPECT_EQ(id_of(graph, nodes[0]), "Int64(7)");
  EXPECT_EQ(id_of(graph, nodes[1]), "Float64(7.0)");
  EXPECT_EQ(id_of(graph, nodes[2]), "7");
  EXPECT_EQ(id_of(graph, nodes[3]), std::nullopt) << "a Null id without a column";
  EXPECT_EQ(id_of(graph, nodes[4]), "t0") << "a Null record id takes the column value";
  EXPECT_EQ(id_of(graph, nodes[5]), std::nullopt) << "a Null record id and no column value";
  EXPECT_EQ(id_of(graph, 99), std::nullopt);
  EXPECT_EQ(title_of(graph, nodes[0]), "Seven");
  EXPECT_EQ(title_of(graph, nodes[4]), "Title 0");
  EXPECT_EQ(title_of(graph, 99), std::nullopt);
}

// The flags ask for id, node_type and id_type, in that order, and parts not asked for stay empty.
// A part that is not asked for is not resolved either, which is why a node with an unregistered
// type fails for its name alone.
TEST(RuleParams, OutlineIdentity) {
  IdentityGraph fixture;
  DirGraph& graph = fixture.graph;
  const auto none = outline_identity(graph, fixture.nodes[0], "node", {});
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->id || none->node_type || none->id_type);

  const auto all = outline_identity(graph, fixture.nodes[1], "node", {true, true, true});
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(all->id, Value::float64(7.0));
  EXPECT_EQ(all->node_type, Value::string("T"));
  EXPECT_EQ(all->id_type, Value::string("Float64"));

  // The kind is taken from the id after the column lookup, here "t0", and is given without
  // returning the id itself.
  const auto from_column = outline_identity(graph, fixture.nodes[4], "node", {false, false, true});
  ASSERT_TRUE(from_column.has_value());
  EXPECT_EQ(from_column->id_type, Value::string("String")) << "the kind of the column's id";
  EXPECT_FALSE(from_column->id);

  // The caller's word for the node goes into the message, and a vanished node is an error even
  // when no part is asked for.
  EXPECT_EQ(failure_of(outline_identity(graph, 99, "parent", {})), "CALL outline: parent disappeared during traversal");

  const InternedKey unregistered = InternedKey::from_name("Unregistered");
  const auto stray = *graph.backend.add_node(storage::NodeData{Value::int64(1), Value::null(), unregistered, {}});
  EXPECT_EQ(failure_of(outline_identity(graph, stray, "node", {false, true, false})),
            fmt::format("InternedKey {} not found in StringInterner ({} entries)", unregistered.value,
                        graph.interner.size()));
  EXPECT_TRUE(outline_identity(graph, stray, "node", {true, false, true}).has_value()) << "the name is not asked";
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
