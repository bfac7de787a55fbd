/*
 * Runs Cypher write statements taken from tables of cases, each on a graph of its own.
 * run_effect_case builds the fixture, dumps the graph, runs the statement and then either checks
 * an error against that dump or compares rows, counters and new contents with the case. The dumps
 * are sorted lines of text, so the order in which the graph yields its entities does not matter.
 * The cases come from three builder functions: names passed through WITH, MERGE, and deletion
 * together with CREATE on names already bound or deleted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"

// Each write statement on its fixture graph, checked by what the whole graph holds afterwards:
// every node with its labels and properties, every relationship with its ends, and the counters.
namespace ombrel::graph::session {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;

// The texts of the rows a statement returned, one line per row, sorted.
std::vector<std::string> effect_rows(const ExecuteOutcome& outcome) {
  std::vector<std::string> lines;
  for (const auto& row : outcome.result.rows) {
    std::vector<std::string> texts;
    for (const Value& value : row) texts.push_back(datatypes::format_value_compact(value));
    lines.push_back(fmt::format("{}", fmt::join(texts, " ")));
  }
  // Sorting makes the comparison independent of row order. A case with several rows has to list
  // them sorted too, since run_effect_case compares c.rows as written.
  std::ranges::sort(lines);
  return lines;
}

// A graph entity's labels or properties as the expectations write them: labels joined with
// ":", properties as {name: value} without the id (made up) and the type (given by the labels);
// any other value as its text.
std::string entity_text(const Value& value) {
  if (!value.is(datatypes::Kind::List) && !value.is(datatypes::Kind::Map)) return datatypes::raw_string(value);
  std::vector<std::string> parts;
  if (value.is(datatypes::Kind::List)) {
    for (const Value& label : value.as_list()) parts.push_back(datatypes::raw_string(label));
    return fmt::format("{}", fmt::join(parts, ":"));
  }
  // Names come in the map's own order, which the expected texts have to follow, as in {k: 1,
  // title: X_0, v: 1}.
  for (const auto& [name, held] : value.as_map()) {
    if (name != "id" && name != "type") parts.push_back(fmt::format("{}: {}", name, datatypes::raw_string(held)));
  }
  return fmt::format("{{{}}}", fmt::join(parts, ", "));
}

// The whole graph read back, one line per row of `text`, each column as entity_text gives it.
std::vector<std::string> effect_dump(DirGraph& graph, const std::string& text) {
  const auto outcome = execute_mut(graph, text, ExecuteOptions{});
  // The message, and with it outcome.error(), is evaluated only when the expectation fails.
  // ASSERT_TRUE cannot be used here, as it returns without a value from a function that has to
  // return lines.
  EXPECT_TRUE(outcome) << text << ": " << outcome.error().message();
  std::vector<std::string> lines;
  if (!outcome) return lines;
  for (const auto& row : outcome->result.rows) {
    std::vector<std::string> texts;
    for (const Value& value : row) texts.push_back(entity_text(value));
    lines.push_back(fmt::format("{}", fmt::join(texts, " ")));
  }
  std::ranges::sort(lines);
  return lines;
}

std::vector<std::string> effect_nodes(DirGraph& graph) {
  return effect_dump(graph, "MATCH (n) RETURN labels(n), properties(n)");
}

std::vector<std::string> effect_relationships(DirGraph& graph) {
  // The ends are told apart by their properties alone, without labels. Two equal relationships
  // give two equal lines, so the comparison also counts parallel ones.
  return effect_dump(graph, "MATCH (a)-[r]->(b) RETURN properties(a), type(r), properties(r), properties(b)");
}

// Counters that a case leaves out stay 0 and are still compared, so a case also states what must
// not be counted.
struct EffectCounters {
  std::uint64_t nodes_created = 0;
  std::uint64_t relationships_created = 0;
  std::uint64_t properties_set = 0;
  std::uint64_t nodes_deleted = 0;
  std::uint64_t relationships_deleted = 0;
};

// The cases fill this with designated initializers, which have to follow the order of declaration,
// so moving a field means reordering the cases.
struct EffectCase {
  std::string name = {};
  std::vector<std::string> fixture = {};
  std::string statement = {};
  std::string error = {};              // empty: the statement succeeds
  std::vector<std::string> rows = {};  // what the statement returns, as effect_rows gives it
  EffectCounters counters = {};
  std::vector<std::string> nodes = {};          // with an error: the fixture's, unchanged
  std::vector<std::string> relationships = {};  // likewise
  std::optional<EffectCounters> again = std::nullopt;  // a MERGE run a second time: its counters
};

void expect_effect_counters(const ExecuteOutcome& outcome, const EffectCounters& expected) {
  ASSERT_TRUE(outcome.result.mutation_stats);
  const auto& stats = *outcome.result.mutation_stats;
  EXPECT_EQ(stats.nodes_created, expected.nodes_created);
  EXPECT_EQ(stats.relationships_created, expected.relationships_created);
  EXPECT_EQ(stats.properties_set, expected.properties_set);
  EXPECT_EQ(stats.nodes_deleted, expected.nodes_deleted);
  EXPECT_EQ(stats.relationships_deleted, expected.relationships_deleted);
}

void expect_effect_graph(DirGraph& graph, const std::vector<std::string>& nodes,
                  const std::vector<std::string>& relationships) {
  std::vector<std::string> sorted_nodes = nodes;
  std::vector<std::string> sorted_relationships = relationships;
  std::ranges::sort(sorted_nodes);
  std::ranges::sort(sorted_relationships);
  EXPECT_EQ(effect_nodes(graph), sorted_nodes);
  EXPECT_EQ(effect_relationships(graph), sorted_relationships);
}

void run_effect_case(const EffectCase& c) {
  DirGraph graph;
  for (const std::string& text : c.fixture) {
    const auto made = execute_mut(graph, text, ExecuteOptions{});
    ASSERT_TRUE(made) << text << ": " << made.error().message();
  }
  // Taken after the fixture and before the statement, as the state that an error has to leave
  // untouched. The error branch compares with these dumps and not with c.nodes or c.relationships.
  const auto fixture_nodes = effect_nodes(graph);
  const auto fixture_relationships = effect_relationships(graph);
  const auto outcome = execute_mut(graph, c.statement, ExecuteOptions{});
  if (!c.error.empty()) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "Cypher execution error: " + c.error);
    EXPECT_EQ(effect_nodes(graph), fixture_nodes) << "a refused statement changes nothing";
    EXPECT_EQ(effect_relationships(graph), fixture_relationships);
    return;
  }
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(effect_rows(*outcome), c.rows);
  // A statement with a RETURN that yields no rows would fail here if it still reports columns, so
  // the cases with a RETURN expect at least one row.
  if (c.rows.empty()) {
    EXPECT_TRUE(outcome->result.columns.empty()) << "a statement ending in a write has no columns";
  }
  expect_effect_counters(*outcome, c.counters);
  expect_effect_graph(graph, c.nodes, c.relationships);
  // nullopt skips the second run, whereas EffectCounters{} asks for one that counts nothing. The
  // graph then has to match the same expected contents as after the first run.
  if (!c.again) return;
  const auto again = execute_mut(graph, c.statement, ExecuteOptions{});
  ASSERT_TRUE(again) << again.error().message();
  expect_effect_counters(*again, *c.again);
  expect_effect_graph(graph, c.nodes, c.relationships);
}

// Generated titles join the first label and the node's slot, so these two are X_0 and X_1, and the
// next nodes created get 2 and 3.
const std::vector<std::string> kEffectTwoX = {"CREATE (:X {v: 1}), (:X {v: 2})"};

// After WITH the new names still have to stand for the graph's own entities. In the MERGE case
// each row starts from a different X, so the Y made for one does not satisfy the other and two are
// created; the second run finds both. SET counts one property per node, hence 2. Deleting s leaves
// both of its end nodes in place.
std::vector<EffectCase> effect_with_cases() {
  return {
      {.name = "CREATE from a node passed through WITH",
       .fixture = kEffectTwoX,
       .statement = "MATCH (n) WITH n AS a CREATE (a)-[:T]->(:Y)",
       .counters = {.nodes_created = 2, .relationships_created = 2},
       .nodes = {"X {title: X_0, v: 1}", "X {title: X_1, v: 2}", "Y {title: Y_2}", "Y {title: Y_3}"},
       .relationships = {"{title: X_0, v: 1} T {} {title: Y_2}", "{title: X_1, v: 2} T {} {title: Y_3}"}},
      {.name = "MERGE from a node passed through WITH",
       .fixture = kEffectTwoX,
       .statement = "MATCH (n:X) WITH n AS a MERGE (a)-[:T]->(b:Y)",
       .counters = {.nodes_created = 2, .relationships_created = 2},
       .nodes = {"X {title: X_0, v: 1}", "X {title: X_1, v: 2}", "Y {title: Y_2}", "Y {title: Y_3}"},
       .relationships = {"{title: X_0, v: 1} T {} {title: Y_2}", "{title: X_1, v: 2} T {} {title: Y_3}"},
       .again = EffectCounters{}},
      {.name = "SET on nodes unwound from a collected list",
       .fixture = kEffectTwoX,
       .statement = "MATCH (n) WITH collect(n) AS ns UNWIND ns AS m SET m.k = 1",
       .counters = {.properties_set = 2},
       .nodes = {"X {k: 1, title: X_0, v: 1}", "X {k: 1, title: X_1, v: 2}"}},
      {.name = "DELETE of a relationship passed through WITH",
       .fixture = {"CREATE (:X)-[:R]->(:Y)"},
       .statement = "MATCH ()-[r]->() WITH r AS s DELETE s",
       .counters = {.relationships_deleted = 1},
       .nodes = {"X {title: X_0}", "Y {title: Y_1}"}},
  };
}

// L:A with num 42 does not satisfy L:B, since both labels must be there. Two parallel
// relationships bind r twice, so the count is 2. Two rows for a times two nodes for b give 4. The
// node made after DELETE has no v, which shows that it is not the old one, although it takes slot
// 0 again and with it the title X_0. In {var: var} the first is the property's name and the second
// the variable holding 42.
std::vector<EffectCase> effect_merge_cases() {
  return {
      {.name = "MERGE compares relationship properties",
       .fixture = {"CREATE (:A)-[:TYPE {name: 'r1'}]->(:B)"},
       .statement = "MATCH (a:A), (b:B) MERGE (a)-[r:TYPE {name: 'r2'}]->(b) RETURN r.name",
       .rows = {"r2"},
       .counters = {.relationships_created = 1},
       .nodes = {"A {title: A_0}", "B {title: B_1}"},
       .relationships = {"{title: A_0} TYPE {name: r1} {title: B_1}", "{title: A_0} TYPE {name: r2} {title: B_1}"},
       .again = EffectCounters{}},
      {.name = "MERGE compares every label",
       .fixture = {"CREATE (:L:A {num: 42})"},
       .statement = "MERGE (t:L:B {num: 42}) RETURN labels(t)",
       .rows = {"[\"L\", \"B\"]"},
       .counters = {.nodes_created = 1},
       .nodes = {"L:A {num: 42, title: L_0}", "L:B {num: 42, title: L_1}"},
       .again = EffectCounters{}},
      {.name = "MERGE yields every matching relationship",
       .fixture = {"CREATE (a:A), (b:B), (a)-[:TYPE]->(b), (a)-[:TYPE]->(b)"},
       .statement = "MATCH (a:A), (b:B) MERGE (a)-[r:TYPE]->(b) RETURN count(r)",
       .rows = {"2"},
       .counters = {},
       .nodes = {"A {title: A_0}", "B {title: B_1}"},
       .relationships = {"{title: A_0} TYPE {} {title: B_1}", "{title: A_0} TYPE {} {title: B_1}"},
       .again = EffectCounters{}},
      {.name = "MERGE of an unlabelled node matches every node",
       .fixture = {"CREATE (:X), (:Y)"},
       .statement = "MATCH (a) MERGE (b) RETURN count(*)",
       .rows = {"4"},
       .counters = {},
       .nodes = {"X {title: X_0}", "Y {title: Y_1}"},
       .again = EffectCounters{}},
      {.name = "MERGE does not match a node the statement deleted",
       .fixture = {"CREATE (:X {v: 1})"},
       .statement = "MATCH (n:X) DELETE n MERGE (m:X) RETURN m.v",
       .rows = {"null"},
       .counters = {.nodes_created = 1, .nodes_deleted = 1},
       .nodes = {"X {title: X_0}"}},
      {.name = "MERGE without RETURN returns no rows",
       .fixture = {},
       .statement = "WITH 42 AS var MERGE (c:N {var: var})",
       .counters = {.nodes_created = 1},
       .nodes = {"N {title: N_0, var: 42}"},
       .again = EffectCounters{}},
  };
}

std::vector<EffectCase> effect_delete_cases() {
  // y sits in the middle and keeps its relationship to z when just the path from x to y is
  // deleted. A name also becomes the title when no title is written.
  const std::vector<std::string> chain = {"CREATE (:X {name: 'x'})-[:R]->(:Y {name: 'y'})-[:R]->(:Z {name: 'z'})"};
  // The node with v 2 sits in slot 1. Once it is deleted, the next node created takes that slot,
  // as the title W_1 below shows, so a stale reference by slot number would reach the new W.
  const std::vector<std::string> ids = {"CREATE (:V {v: 1}), (:V {v: 2})"};
  // This message and the next quote the variable, so the cases that expect them have to call the
  // node a.
  const std::string deleted =
      "Variable 'a' names a node deleted earlier in this statement, so a later write cannot use it";
  const std::string rebound =
      "Variable 'a' is already bound, so CREATE cannot create it again or give it labels or properties; use SET to "
      "change a bound node";
  // The first case removes the whole chain, so its expected contents stay empty. Detaching y and z
  // also takes the relationship from x, which is not on the path, hence 2. Properties written by
  // CREATE do not count as set: the CEO case expects one node created and nothing else. The freed
  // slot case shows that the refusal follows the old name and not the slot, as b can be used
  // there.
  return {
      {.name = "DETACH DELETE of a path deletes its nodes and relationships",
       .fixture = chain,
       .statement = "MATCH p = (:X)-->()-->() DETACH DELETE p",
       .counters = {.nodes_deleted = 3, .relationships_deleted = 2}},
      {.name = "DELETE of a path refuses a node with other relationships",
       .fixture = chain,
       .statement = "MATCH p = (:X)-->() DELETE p",
       .error = "Cannot delete node 'y' because it still has relationships. Use DETACH DELETE to delete the node and "
                "all its relationships."},
      {.name = "DELETE of a path passed through WITH",
       .fixture = chain,
       .statement = "MATCH p = (:Y)-->() WITH p AS q DETACH DELETE q",
       .counters = {.nodes_deleted = 2, .relationships_deleted = 2},
       .nodes = {"X {name: x, title: x}"}},
      {.name = "CREATE refuses properties on a bound node",
       .fixture = {"CREATE (:X)"},
       .statement = "MATCH (a:X) CREATE (a {name: 'foo'})",
       .error = rebound},
      {.name = "CREATE refuses labels on a bound node",
       .fixture = {"CREATE (:X)"},
       .statement = "MATCH (a:X) CREATE (a:Y)-[:R]->(:Z)",
       .error = rebound},
      {.name = "CREATE refuses a bound node alone",
       .fixture = {"CREATE (:X)"},
       .statement = "MATCH (a) CREATE (a)",
       .error = rebound},
      {.name = "CREATE keeps a written title beside the name",
       .fixture = {},
       .statement = "CREATE (n:P {name: 'Emil', title: 'CEO'}) RETURN n.title, n.name",
       .rows = {"CEO Emil"},
       .counters = {.nodes_created = 1},
       .nodes = {"P {name: Emil, title: CEO}"}},
      {.name = "CREATE refuses a node deleted earlier in the statement",
       .fixture = ids,
       .statement = "MATCH (a:V {v: 2}) DETACH DELETE a CREATE (a)-[:E]->(:V {v: 999})",
       .error = deleted},
      {.name = "CREATE refuses a deleted node written after a new one",
       .fixture = ids,
       .statement = "MATCH (a:V {v: 2}) DETACH DELETE a CREATE (:V {v: 999})<-[:E]-(a)",
       .error = deleted},
      {.name = "CREATE refuses a deleted node whose slot a newer node took",
       .fixture = ids,
       .statement = "MATCH (a:V {v: 2}) DETACH DELETE a CREATE (:W) CREATE (a)-[:E]->(:V {v: 999})",
       .error = deleted},
      {.name = "CREATE refuses a deleted node passed through WITH whose slot a newer node took",
       .fixture = ids,
       .statement = "MATCH (a:V {v: 2}) WITH a DETACH DELETE a CREATE (:W) CREATE (a)-[:E]->(:V {v: 999})",
       .error = deleted},
      {.name = "A node created in a freed slot is written through its own name",
       .fixture = ids,
       .statement = "MATCH (a:V {v: 2}) DETACH DELETE a CREATE (b:W) CREATE (b)-[:E]->(:X)",
       .counters = {.nodes_created = 2, .relationships_created = 1, .nodes_deleted = 1},
       .nodes = {"V {title: V_0, v: 1}", "W {title: W_1}", "X {title: X_2}"},
       .relationships = {"{title: W_1} E {} {title: X_2}"}},
      {.name = "MERGE refuses a node deleted earlier in the statement",
       .fixture = ids,
       .statement = "MATCH (a:V {v: 2}) DETACH DELETE a MERGE (a)-[:E]->(:V {v: 999})",
       .error = deleted},
  };
}

TEST(WriteClauseEffects, EachStatementLeavesTheExpectedGraph) {
  for (auto cases : {effect_with_cases(), effect_merge_cases(), effect_delete_cases()}) {
    for (const EffectCase& c : cases) {
      SCOPED_TRACE(c.name + ": " + c.statement);
      // An ASSERT that fails directly in run_effect_case ends that case alone, and the loop goes
      // on with the next; the trace tells which case it was.
      run_effect_case(c);
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::session
