/*
 * Reads properties from whatever a name or expression can yield, such as node and relationship
 * bindings, paths, projected values, parameters and computed values, and compares the printed
 * results. The main table runs on a graph rebuilt for each storage kind, with the same
 * expectations, so a difference between storages shows up as a failing case. A second test
 * evaluates one parsed access on a series of differently shaped maps, where state kept from one
 * evaluation could spoil the next.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../stored_nodes_fixture.hpp"
#include "expression_fixture.hpp"
#include "ombrel/datatypes/prop_map.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/values/node_values.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

const std::vector<FixtureNode>& read_nodes() {
  static const std::vector<FixtureNode> nodes = {
      {"Track",
       Value::string("t0"),
       Value::string("First"),
       {{"bpm", Value::int64(120)}, {"moods", Value::string("[calm, dark]")}}},
      {"Track", Value::string("t1"), Value::string("Second"), {{"name", Value::string("Named")}, {"label", Value::string("stored")}}},
      {"Plain", Value::string("p0"), Value::string("Plain"), {{"x", Value::int64(1)}}},
  };
  return nodes;
}

const std::vector<FixtureEdge>& read_edges() {
  // Edge 0 stores an id property of 99 that differs from its index. So r.id on the binding gives
  // 99, while [r][0].id and rv.id on the materialized value give the index, 0. Edge 1 stores no
  // id, so e.id is Null, yet [e][0].id is 1.
  static const std::vector<FixtureEdge> edges = {
      {0, 1, "PLAYS", {{"id", Value::int64(99)}, {"weight", Value::int64(3)}}},
      {1, 2, "NEXT", {}},
  };
  return edges;
}

// Lets track_id stand for the id of Track nodes: n.track_id gives "t0". Plain has no such alias,
// so q.track_id is Null.
void declare_track_id(DirGraph& graph) { (*graph.id_field_aliases)["Track"] = "track_id"; }

QueryParams read_params() {
  QueryParams params;
  params["d"] = Value::date_time(*datatypes::Date::from_civil(2024, 3, 17));
  // The days on both sides of the epoch pin the sign of epochSeconds: 86400 for this one and
  // -86400 for the next.
  params["epoch_day"] = Value::date_time(*datatypes::Date::from_civil(1970, 1, 2));
  params["before_epoch"] = Value::date_time(*datatypes::Date::from_civil(1969, 12, 31));
  // 37800 seconds into the day is 10:30:00.
  params["ts"] = Value::timestamp(datatypes::Timestamp{*datatypes::Date::from_civil(2024, 3, 15), 37800, 0});
  params["dur"] = Value::duration(0, 3, 5 * 3600);
  // The arguments are months, days and seconds. The parts are cut toward zero: -90 seconds give -1
  // minute, not -2, and 14 months give 1 year, while months still reads 14.
  params["neg"] = Value::duration(14, 0, -90);
  // Latitude comes first, so pt.x, the longitude, is 10.7 and pt.lat is 59.9.
  params["pt"] = Value::point(59.9, 10.7);
  return params;
}

ResultRow read_row(const DirGraph& graph, const QueryParams& params) {
  ResultRow row;
  row.nodes.insert("n", 0);
  row.nodes.insert("s", 1);
  row.nodes.insert("q", 2);
  row.relationships.insert("r", EdgeBinding{0, 1, 0});
  row.relationships.insert("e", EdgeBinding{1, 2, 1});
  // Each hop names the relationship type, the node it reaches and the edge index: from node 0 over
  // edge 0 to node 1, then over edge 1 to node 2.
  row.paths.insert("p", PathBinding{0, 2, {{fixture_key("PLAYS"), 1, 0}, {fixture_key("NEXT"), 2, 1}}});
  row.projected.insert("a", Value::int64(30));
  row.projected.insert("mp", Value::map(datatypes::PropMap::from_borrowed({{"k", Value::int64(1)}})));
  row.projected.insert("m", Value::node(**materialize_node_value(1, graph)));
  row.projected.insert("rv", Value::relationship(**materialize_rel_value(0, graph)));
  row.projected.insert("nr", Value::node_ref(0));
  // Text that reads as a map answers for the keys it has: sv.a is 1. For another key the projected
  // text itself comes back, as in sv.b, whereas the literal ' {a: 1}'.b gives Null.
  row.projected.insert("sv", Value::string("{a: 1}"));
  row.projected.insert("pl", Value::string("hello"));
  // The same values are reachable as row variables and as parameters, and the two routes differ:
  // d.dayOfWeek is Null but $d.dayOfWeek is 7, and pt.z gives back the whole point but $pt.z is
  // Null.
  for (const char* name : {"d", "ts", "dur", "pt"}) row.projected.insert(name, params.at(name));
  return row;
}

TEST(PropertyRead, Table) {
  struct Case {
    const char* text;
    std::string expected;
  };
  const std::string ts = debug_string(read_params().at("ts"));
  const std::string pt = debug_string(read_params().at("pt"));
  // A stored property wins over the built-in reading of the same name: s.name is "Named" from its
  // property, while n.name falls back to the title "First". List-like text can be indexed, so
  // n.moods[1] is "dark", but n.track_id[0] is Null because "t0" is no list. In a map projection
  // the later entry wins, so .* placed after name: 'x' brings "Named" back.
  const Case cases[] = {
      // node bindings
      {"n.name", "String(\"First\")"},
      {"s.name", "String(\"Named\")"},
      {"n.type", "String(\"Track\")"},
      {"n.label", "String(\"Track\")"},
      {"n.node_type", "String(\"Track\")"},
      {"s.label", "String(\"stored\")"},
      {"n.track_id", "String(\"t0\")"},
      {"n.id", "String(\"t0\")"},
      {"n.title", "String(\"First\")"},
      {"n.bpm", "Int64(120)"},
      {"n.missing", "Null"},
      {"q.x", "Int64(1)"},
      {"q.track_id", "Null"},
      {"n.moods[1]", "String(\"dark\")"},
      {"n.moods[1..]", "List([String(\"dark\")])"},
      {"n.moods[5]", "Null"},
      {"n.track_id[0]", "Null"},
      // relationship bindings and values
      {"r.type", "String(\"PLAYS\")"},
      {"r.connection_type", "String(\"PLAYS\")"},
      {"r.id", "Int64(99)"},
      {"e.id", "Null"},
      {"r.weight", "Int64(3)"},
      {"[r][0].id", "Int64(0)"},
      {"[e][0].id", "Int64(1)"},
      {"[r][0].end_id", "Int64(1)"},
      {"rv.id", "Int64(0)"},
      {"rv.start_id", "Int64(0)"},
      {"rv.type", "String(\"PLAYS\")"},
      {"rv.weight", "Int64(3)"},
      // paths
      {"p.length", "Int64(2)"},
      {"p.hops", "Int64(2)"},
      {"p.nodes", "Null"},
      // projected values
      {"a.anything", "Int64(30)"},
      {"mp.k", "Int64(1)"},
      {"mp.z", "Null"},
      {"(n.bpm).anything", "Null"},
      {"m.name", "String(\"Named\")"},
      {"m.track_id", "String(\"t1\")"},
      {"m.missing", "Null"},
      {"nr.bpm", "Int64(120)"},
      {"nr.track_id", "String(\"t0\")"},
      {"sv.a", "Int64(1)"},
      {"sv.b", "String(\"{a: 1}\")"},
      {"pl.x", "String(\"hello\")"},
      {"d.year", "Int64(2024)"},
      {"d.day", "Int64(17)"},
      {"d.dayOfWeek", "Null"},
      {"ts.year", ts},
      {"dur.hours", "Int64(5)"},
      {"pt.z", pt},
      {"pt.x", "Float64(10.7)"},
      // computed values
      {"'2024-03-15'.year", "Int64(2024)"},
      {"'2024-03-15T10:30:00'.month", "Int64(3)"},
      {"'2024-03-15'.hour", "Null"},
      {"'{a: 1}'.a", "Int64(1)"},
      {"' {a: 1}'.b", "Null"},
      {"'plain'.a", "Null"},
      {"$d.dayOfWeek", "Int64(7)"},
      {"$d.dayOfYear", "Int64(77)"},
      {"$d.hour", "Int64(0)"},
      {"$d.DayOfWeek", "Null"},
      {"$epoch_day.epochSeconds", "Int64(86400)"},
      {"$before_epoch.epochSeconds", "Int64(-86400)"},
      {"$before_epoch.dayOfWeek", "Int64(3)"},
      {"$ts.year", "Null"},
      {"$dur.hours", "Int64(5)"},
      {"$dur.days", "Int64(3)"},
      {"$neg.minutes", "Int64(-1)"},
      {"$neg.years", "Int64(1)"},
      {"$neg.months", "Int64(14)"},
      {"$pt.x", "Float64(10.7)"},
      {"$pt.lat", "Float64(59.9)"},
      {"$pt.z", "Null"},
      {"[r][0].start_id", "Int64(0)"},
      {"{k: 2}.k", "Int64(2)"},
      // map projections
      {"s {.*, name: 'x'}['name']", "String(\"x\")"},
      {"s {name: 'x', .*}['name']", "String(\"Named\")"},
      {"s {.name, .bpm}",
       debug_string(Value::map(
           datatypes::PropMap::from_borrowed({{"bpm", Value::null()}, {"name", Value::string("Named")}})))},
      {"n {.track_id}['track_id']", "String(\"t0\")"},
      {"n {.bpm, twice: n.bpm * 2}['twice']", "Int64(240)"},
      {"n {.bpm, bad: $missing}", "error: Missing parameter: $missing"},
      {"m {.name}", "Null"},
      {"r {.type}", "Null"},
  };
  for (const StoredAs storage : kEveryStorage) {
    // The row holds values materialized from this graph, so graph, executor and row are built
    // together for each storage.
    StoredGraph stored(storage, read_nodes(), read_edges(), declare_track_id);
    const QueryParams params = read_params();
    const auto executor = CypherExecutor::with_params(stored.graph(), params, std::nullopt);
    const ResultRow row = read_row(stored.graph(), params);
    for (const Case& c : cases) {
      EXPECT_EQ(evaluated(executor, c.text, row), c.expected) << c.text << " on " << stored_as_name(storage);
    }
  }
}

// One access reads maps of many shapes in turn, as the rows of a query may bind: where it
// found its name in one map is only where it looks first in the next.
TEST(PropertyRead, OneAccessReadsMapsOfEveryShape) {
  struct Case {
    std::vector<std::pair<std::string_view, std::int64_t>> entries;
    const char* expected;
  };
  // The order of the cases matters. The name b sits second in the first two maps, first in the
  // third, where a remembered second place would lie past the end, and third in the fourth. In the
  // maps without b, a different key stands at a place where b was found before, and the result
  // must be Null, not that key's value.
  const Case cases[] = {
      {{{"a", 1}, {"b", 2}}, "Int64(2)"},
      {{{"a", 1}, {"b", 3}}, "Int64(3)"},
      {{{"b", 4}}, "Int64(4)"},
      {{{"a", 1}, {"ab", 1}, {"b", 5}, {"c", 1}}, "Int64(5)"},
      {{{"a", 1}, {"b", 6}}, "Int64(6)"},
      {{{"a", 1}, {"c", 1}, {"d", 1}}, "Null"},
      {{}, "Null"},
      {{{"b", 7}, {"bb", 1}}, "Int64(7)"},
      {{{"a", 1}, {"ab", 1}, {"b", 8}, {"c", 1}}, "Int64(8)"},
      {{{"a", 1}, {"ab", 1}, {"ba", 1}, {"c", 1}}, "Null"},
  };
  DirGraph graph;
  const QueryParams params;
  const auto executor = CypherExecutor::with_params(graph, params, std::nullopt);
  // Parsed once, outside the loop, because a fresh tree per case would carry nothing over from one
  // map to the next.
  const ast::Expression access = parsed_expression("m.b");
  for (const Case& c : cases) {
    std::vector<datatypes::PropPair> pairs;
    for (const auto& [name, value] : c.entries) pairs.emplace_back(std::string(name), Value::int64(value));
    ResultRow row;
    row.projected.insert("m", Value::map(datatypes::PropMap::from_pairs(std::move(pairs))));
    EXPECT_EQ(outcome_line(executor.evaluate_expression(access, row)), c.expected) << c.entries.size() << " entries";
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
