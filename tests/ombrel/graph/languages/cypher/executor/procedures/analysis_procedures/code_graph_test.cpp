/*
 * Checks the code-graph procedures affected_tests, rev_diff, dead_code and refresh_stats, mostly
 * on one shared fixture of files, functions and revisioned entities. The table and several other
 * tests call execute_analysis_procedure directly with parameters and yield items; the table does
 * so on two kinds of storage. Further tests cover graphs without the expected types, names the
 * dispatcher refuses, interruption and the connectivity cache that refresh_stats rewrites. The
 * last test goes through a parsed CALL clause, which normalises names and fills in missing yields
 * before the same procedures are reached.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/analysis_procedures/analysis_procedures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "../procedure_rows_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"
#include "../rule_procedures/rule_graph_fixture.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/analysis_procedures/dead_code.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/analysis_procedures/rev_procedures.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/call_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher::executor::analysis_procedures {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using executor::testing::FixtureEdge;
using executor::testing::FixtureNode;
using executor::testing::expect_procedure_outcome;
using executor::testing::procedure_row_texts;
using executor::testing::StoredAs;
using executor::testing::StoredGraph;
using rule_procedures::RuleGuard;
using rule_procedures::testing::rule_params_of;
using rule_procedures::testing::yields_of;

Value texts(std::vector<std::string> items) {
  std::vector<Value> values;
  for (const std::string& item : items) values.push_back(Value::string(item));
  return Value::list(std::move(values));
}

// The path becomes the node's id and the title stays Null, so a path that comes back as test_file
// was read from the id. is_test takes a Value, which lets a case store text where a Boolean is
// expected.
FixtureNode file(const char* path, Value is_test = Value::boolean(false)) {
  return {"File", Value::string(path), Value::null(), {{"is_test", std::move(is_test)}}};
}
FixtureNode function(const char* name, std::vector<std::pair<std::string, Value>> properties = {}) {
  return {"Function", Value::string(name), Value::null(), std::move(properties)};
}
// Id and title differ by the prefix t., so the rev_diff rows show which column comes from which:
// for m.added, qualified_name is m.added and name is t.m.added. Without prints the rev_fp property
// is left out instead of being stored as Null.
FixtureNode entity(const char* name, Value revs, Value prints = Value::null()) {
  std::vector<std::pair<std::string, Value>> properties = {{"revs", std::move(revs)}};
  if (!prints.is_null()) properties.emplace_back("rev_fp", std::move(prints));
  return {"Fn", Value::string(name), Value::string(std::string("t.") + name), std::move(properties)};
}

// Files 0 to 7: a.py changed; test_a imports it (depth 1); b.py imports it; test_b imports
// b.py (depth 2); test_str's is_test is the text "true"; test_two imports a.py and b.py;
// c.py is a test that test_a calls; test_far imports test_b (depth 3).
// Functions 8 to 19 (see the dead_code cases); Fn entities 20 to 26 carry revs and rev_fp.
const std::vector<FixtureNode> kCodeNodes = {
    file("src/a.py"),
    file("tests/test_a.py", Value::boolean(true)),
    file("src/b.py"),
    file("tests/test_b.py", Value::boolean(true)),
    file("tests/test_str.py", Value::string("true")),
    file("tests/test_two.py", Value::boolean(true)),
    file("src/c.py", Value::boolean(true)),
    file("tests/test_far.py", Value::boolean(true)),
    function("pkg::main"),
    function("main"),
    function("pkg.mod.__init__"),
    function("pkg.mainly"),
    function("pkg._x"),
    function("pkg.pubfn", {{"visibility", Value::string("pub")}}),
    function("pkg.PubFn", {{"visibility", Value::string("Public")}}),
    function("pkg.called"),
    function("pkg.decorator"),
    function("pkg.decorated"),
    function("pkg.caller_only"),
    function("pkg.test_fn", {{"is_test", Value::boolean(true)}}),
    entity("m.added", texts({"v2"})),
    entity("m.removed", texts({"v1"})),
    entity("m.changed", texts({"v1", "v2"}), texts({"x", "y"})),
    entity("m.same", texts({"v1", "v2"}), texts({"x", "x"})),
    entity("m.short", texts({"v1", "v2"}), texts({"x"})),
    entity("m.elsewhere", Value::list({Value::int64(1), Value::string("v0"), Value::string("v3")})),
    {"Fn", Value::int64(3), Value::null(),
     {{"revs", texts({"v2", "v1"})}, {"rev_fp", Value::list({Value::int64(1), Value::int64(2)})},
      {"file_path", Value::string("m.py")}, {"line_number", Value::int64(12)}}},
};
// An edge gives source index, target index and type. {5, 2} and {5, 0} give test_two two routes to
// a.py, of length 2 and 1, and the shorter has to win. {1, 6} runs from test_a to c.py and is a
// CALLS edge, so c.py stays out of the affected tests although its is_test is true.
const std::vector<FixtureEdge> kCodeEdges = {
    {1, 0, "IMPORTS", {}},  {2, 0, "IMPORTS", {}},  {3, 2, "IMPORTS", {}},   {4, 0, "IMPORTS", {}},
    {5, 2, "IMPORTS", {}},  {5, 0, "IMPORTS", {}},  {7, 3, "IMPORTS", {}},
    {1, 6, "CALLS", {}},    {11, 15, "CALLS", {}},  {16, 17, "DECORATES", {}}, {18, 15, "CALLS", {}},
};

void index_code_graph(DirGraph& graph) {
  executor::testing::index_node_types(graph);
  EXPECT_TRUE(graph.ensure_disk_edges_built());
}

// The parameters are already evaluated here, so a case can hand the procedure values that the CALL
// clause would refuse, such as a Float64 max_depth.
struct CodeCase {
  const char* name;
  const char* procedure;
  CallParams params;
  std::vector<ast::YieldItem> yields;
  std::vector<std::string> rows;  // when the run succeeds
  std::string error;              // when it fails
};

// The search follows IMPORTS edges backwards from the changed files and reports test files with
// their distance. From src/a.py it finds test_a, b.py, test_str and test_two at depth 1, test_b at
// 2 and test_far at 3; b.py and test_str drop out because their is_test is not the Boolean true.
// The rows are sorted by path, not by depth, hence test_far with 3 before test_two with 1.
std::vector<CodeCase> affected_tests_cases() {
  const auto both = yields_of({{"test_file", ""}, {"depth", ""}});
  const auto a = Value::string("src/a.py");
  // Takes a Value and not a number, since the cases also pass Float64 2.9, cut to 2, a negative
  // number, taken as 0, and a String, which gives 10 whatever its text.
  const auto depth = [](Value d) { return std::pair<std::string, Value>("max_depth", std::move(d)); };
  const std::string test_a = "test_file=String(\"tests/test_a.py\") depth=Int64(1)";
  const std::string test_b = "test_file=String(\"tests/test_b.py\") depth=Int64(2)";
  const std::string test_far = "test_file=String(\"tests/test_far.py\") depth=Int64(3)";
  const std::string test_two = "test_file=String(\"tests/test_two.py\") depth=Int64(1)";
  // The files parameter has three accepted forms: a plain String is one path, a String written as
  // a list literal is split into its paths, and a List gives its String items. Paths without a
  // node, like nope.py, add nothing. A changed file that is itself a test is a start and no
  // result: with test_b.py changed, test_far is one step away instead of three.
  return {
      {"a String path; the shorter chain; a text is_test is no test", "affected_tests",
       rule_params_of({{"files", a}}), both, {test_a, test_b, test_far, test_two}, ""},
      {"a list literal", "affected_tests", rule_params_of({{"files", Value::string("['src/b.py', 'nope.py']")}}), both,
       {"test_file=String(\"tests/test_b.py\") depth=Int64(1)", "test_file=String(\"tests/test_far.py\") depth=Int64(2)",
        "test_file=String(\"tests/test_two.py\") depth=Int64(1)"},
       ""},
      {"a List, its other items skipped", "affected_tests",
       rule_params_of({{"files", Value::list({Value::int64(3), a})}, depth(Value::int64(2))}), both,
       {test_a, test_b, test_two}, ""},
      {"depth 2 needs max_depth 2", "affected_tests", rule_params_of({{"files", a}, depth(Value::int64(1))}), both,
       {test_a, test_two}, ""},
      {"max_depth 2.9 is 2", "affected_tests", rule_params_of({{"files", a}, depth(Value::float64(2.9))}), both,
       {test_a, test_b, test_two}, ""},
      {"max_depth 0", "affected_tests", rule_params_of({{"files", a}, depth(Value::int64(0))}), both, {}, ""},
      {"max_depth -3 is 0", "affected_tests", rule_params_of({{"files", a}, depth(Value::int64(-3))}), both, {}, ""},
      {"a String max_depth is 10", "affected_tests", rule_params_of({{"files", a}, depth(Value::string("1"))}), both,
       {test_a, test_b, test_far, test_two}, ""},
      {"a changed test file is not reported", "affected_tests",
       rule_params_of({{"files", texts({"src/a.py", "tests/test_b.py"})}}), both,
       {test_a, "test_file=String(\"tests/test_far.py\") depth=Int64(1)", test_two}, ""},
      {"only the yielded column, aliased", "affected_tests", rule_params_of({{"files", Value::string("src/b.py")}}),
       yields_of({{"depth", "d"}}), {"d=Int64(1)", "d=Int64(2)", "d=Int64(1)"}, ""},
      {"an empty list needs no YIELD", "affected_tests", rule_params_of({{"files", Value::list({})}}), {}, {}, ""},
      {"an empty list literal", "affected_tests", rule_params_of({{"files", Value::string("[]")}}), {}, {}, ""},
      {"no column yielded", "affected_tests", rule_params_of({{"files", a}}), {}, {},
       "CALL affected_tests: must YIELD at least one of 'test_file', 'depth'."},
      {"no files", "affected_tests", {}, both, {},
       "CALL affected_tests: missing required parameter 'files'. Use map syntax \u2014 e.g. CALL "
       "affected_tests({files: ['src/foo.py'], max_depth: 5})."},
      {"files of another kind", "affected_tests", rule_params_of({{"files", Value::int64(1)}}), both, {},
       "CALL affected_tests: parameter 'files' must be a list of file paths (got Int64(1))."},
  };
}

// An entity is placed by whether its revs hold from and to. Going from v1 to v2, m.added has v2
// alone, m.removed v1 alone, and entities with both are compared by their rev_fp entries at the
// same positions. m.changed has x and y and counts as changed; m.same has x twice, and m.short has
// no fingerprint for v2, so neither is reported. m.elsewhere holds neither revision.
std::vector<CodeCase> rev_diff_cases() {
  // A scope in which no node has revs is reported before the revisions are looked up: from v9 with
  // node_type Nope gives the message about the missing property, not the one about v9. The list of
  // available revisions is sorted, holds each once and leaves out the Int64 in m.elsewhere.
  const auto every = yields_of(
      {{"bucket", ""}, {"type", ""}, {"qualified_name", ""}, {"name", ""}, {"file", ""}, {"line", ""}});
  const auto v1 = Value::string("v1");
  const auto v2 = Value::string("v2");
  // Swapping from and to swaps added and removed but keeps changed, as the second case shows. The
  // node with the integer id 3 appears as the String 3, which sorts before m.changed, and its Null
  // title becomes the text NULL, while a missing file or line stays Null.
  return {
      {"added, changed and removed, sorted", "rev_diff", rule_params_of({{"from", v1}, {"to", v2}}),
       yields_of({{"bucket", ""}, {"qualified_name", "q"}}),
       {"bucket=String(\"added\") q=String(\"m.added\")", "bucket=String(\"changed\") q=String(\"3\")",
        "bucket=String(\"changed\") q=String(\"m.changed\")", "bucket=String(\"removed\") q=String(\"m.removed\")"},
       ""},
      {"every column, scoped by a List", "rev_diff",
       rule_params_of({{"from", v2}, {"to", v1}, {"node_type", Value::list({Value::int64(1), Value::string("Fn")})}}),
       every,
       {"bucket=String(\"added\") type=String(\"Fn\") qualified_name=String(\"m.removed\") "
        "name=String(\"t.m.removed\") file=Null line=Null",
        "bucket=String(\"changed\") type=String(\"Fn\") qualified_name=String(\"3\") name=String(\"NULL\") "
        "file=String(\"m.py\") line=Int64(12)",
        "bucket=String(\"changed\") type=String(\"Fn\") qualified_name=String(\"m.changed\") "
        "name=String(\"t.m.changed\") file=Null line=Null",
        "bucket=String(\"removed\") type=String(\"Fn\") qualified_name=String(\"m.added\") "
        "name=String(\"t.m.added\") file=Null line=Null"},
       ""},
      {"nothing yielded gives empty rows", "rev_diff", rule_params_of({{"from", v1}, {"to", v2}}), {}, {"", "", "", ""},
       ""},
      {"an unknown from", "rev_diff", rule_params_of({{"from", Value::string("v9")}, {"to", v2}}), every, {},
       "CALL rev_diff: revision \"v9\" is not present in this graph. Available revs: [v0, v1, v2, v3]."},
      {"an unknown to", "rev_diff", rule_params_of({{"from", v1}, {"to", Value::string("V2")}}), every, {},
       "CALL rev_diff: revision \"V2\" is not present in this graph. Available revs: [v0, v1, v2, v3]."},
      {"a scope without revs", "rev_diff",
       rule_params_of({{"from", v1}, {"to", v2}, {"node_type", Value::string("File")}}), every, {},
       "CALL rev_diff: this graph has no `revs` property \u2014 it is not a multi-rev graph. Build one with a "
       "multi-rev code-graph builder (repomill: build --revs v1,v2)."},
      {"an unknown node_type", "rev_diff",
       rule_params_of({{"from", Value::string("v9")}, {"to", v2}, {"node_type", Value::string("Nope")}}), every, {},
       "CALL rev_diff: this graph has no `revs` property \u2014 it is not a multi-rev graph. Build one with a "
       "multi-rev code-graph builder (repomill: build --revs v1,v2)."},
      {"no from", "rev_diff", rule_params_of({{"to", v2}}), every, {},
       "CALL rev_diff: missing required parameter 'from'. Use map syntax \u2014 e.g. CALL rev_diff({from: 'v1', to: "
       "'v2'})."},
      {"a numeric to", "rev_diff", rule_params_of({{"from", v1}, {"to", Value::int64(2)}}), every, {},
       "CALL rev_diff: parameter 'to' must be a string, got Int64(2)"},
  };
}

// A function is reported when it is no entry point, no test and nothing uses it. main, pkg::main
// and pkg.mod.__init__ are left out by their last name part, while pkg.mainly does not match. An
// incoming CALLS edge keeps pkg.called out, and both ends of the DECORATES edge are left out too.
std::vector<CodeCase> dead_code_cases() {
  const auto node = yields_of({{"node", ""}});
  // A flag takes effect as a Boolean; the String true and the Int64 1 count as false, so they give
  // the default result.
  const auto flag = [](const char* name, bool on) { return std::pair<std::string, Value>(name, Value::boolean(on)); };
  // Nodes 11 and 18 call pkg.called but are not called themselves, and an outgoing call does not
  // count as use. 13 and 14 differ in the spelling of visibility: exclude_public drops pub and
  // leaves Public.
  const std::vector<std::string> unused = {"node=11", "node=12", "node=13", "node=14", "node=18"};
  return {
      {"entry points, tests and used functions left out", "dead_code", {}, node, unused, ""},
      {"exclude_public drops pub, not Public", "dead_code", rule_params_of({flag("exclude_public", true)}), node,
       {"node=11", "node=12", "node=14", "node=18"}, ""},
      {"include_tests keeps tests", "dead_code", rule_params_of({flag("include_tests", true)}),
       yields_of({{"node", "f"}}), {"f=11", "f=12", "f=13", "f=14", "f=18", "f=19"}, ""},
      {"flags of another kind are false", "dead_code",
       rule_params_of({{"exclude_public", Value::string("true")}, {"include_tests", Value::int64(1)}}), node, unused,
       ""},
      {"node not yielded", "dead_code", {}, {}, {}, "CALL dead_code: must YIELD 'node'. Got []."},
  };
}

std::vector<CodeCase> code_cases() {
  std::vector<CodeCase> cases;
  // Each group is copied because the elements of an initializer list are const; the cases are then
  // moved out of the copy.
  for (auto group : {affected_tests_cases(), rev_diff_cases(), dead_code_cases()}) {
    for (CodeCase& c : group) cases.push_back(std::move(c));
  }
  return cases;
}

TEST(CodeGraph, Table) {
  for (const StoredAs storage : {StoredAs::OwnMap, StoredAs::Disk}) {
    SCOPED_TRACE(executor::testing::stored_as_name(storage));
    StoredGraph fixture(storage, kCodeNodes, kCodeEdges, index_code_graph);
    const auto scope = fixture.graph().backend.begin_query();
    for (const CodeCase& c : code_cases()) {
      SCOPED_TRACE(c.name);
      expect_procedure_outcome(
          execute_analysis_procedure(c.procedure, fixture.graph(), c.params, c.yields, RuleGuard{}), c.error, c.rows);
    }
  }
}

// A graph without File or Function nodes is an ordinary empty result for affected_tests and
// dead_code. rev_diff fails instead, because without revs properties there are no revisions to
// compare. The path o is the id of the Other node, so a lookup that ignored the type would find
// it.
TEST(CodeGraph, GraphsWithoutTheVocabularyGiveNoRows) {
  StoredGraph fixture(StoredAs::OwnMap, {{"Other", Value::string("o"), Value::null(), {}}}, {}, index_code_graph);
  const auto node = yields_of({{"node", ""}});
  const auto affected = execute_analysis_procedure(
      "affected_tests", fixture.graph(), rule_params_of({{"files", Value::string("o")}}), yields_of({{"depth", ""}}),
      RuleGuard{});
  ASSERT_TRUE(affected.has_value()) << affected.error();
  EXPECT_TRUE(affected->empty());
  const auto dead = execute_analysis_procedure("dead_code", fixture.graph(), {}, node, RuleGuard{});
  ASSERT_TRUE(dead.has_value()) << dead.error();
  EXPECT_TRUE(dead->empty());
  const auto revs = execute_analysis_procedure(
      "rev_diff", fixture.graph(), rule_params_of({{"from", Value::string("a")}, {"to", Value::string("b")}}), {},
      RuleGuard{});
  ASSERT_FALSE(revs.has_value());
  EXPECT_TRUE(revs.error().starts_with("CALL rev_diff: this graph has no `revs` property")) << revs.error();
}

// The dispatcher expects names that are already lower-cased and stripped of the prefix, which is
// the CALL clause's work. Another name counts as a routing mistake inside the program and not as a
// user's error, hence the wording of the message.
TEST(CodeGraph, NamesAreMatchedExactly) {
  StoredGraph fixture(StoredAs::OwnMap, kCodeNodes, kCodeEdges, index_code_graph);
  for (const char* name : {"Dead_Code", "ombrel.dead_code", "orphan_node"}) {
    const auto rows = execute_analysis_procedure(name, fixture.graph(), {}, yields_of({{"node", ""}}), RuleGuard{});
    ASSERT_FALSE(rows.has_value()) << name;
    EXPECT_EQ(rows.error(),
              std::string("internal error: entered unreachable code: non-analysis procedure routed to analysis "
                          "dispatcher: ") + name);
  }
}

// Recounting replaces the cached connectivity and returns it as rows, sorted by source type, edge
// type and target type. The fixture's eleven edges give seven IMPORTS and one CALLS between files,
// and two CALLS and one DECORATES between functions; the Fn entities have no edges and add no row.
TEST(CodeGraph, RefreshStatsRecountsTheConnectivity) {
  const auto every = yields_of({{"src_type", ""}, {"edge_type", ""}, {"tgt_type", ""}, {"count", ""}});
  StoredGraph empty(StoredAs::OwnMap, {{"Other", Value::string("o"), Value::null(), {}}}, {}, index_code_graph);
  // Plants an entry that matches no edge of the graph, so the empty list found afterwards must
  // come from the recount.
  dir_graph::install_type_connectivity(empty.graph(), {{"Stale", "OLD", "Stale", 9}});
  const auto none = execute_analysis_procedure("refresh_stats", empty.graph(), {}, every, RuleGuard{});
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_TRUE(none->empty());
  const auto cached = dir_graph::get_type_connectivity(empty.graph());
  ASSERT_TRUE(cached.has_value()) << "an empty list is stored";
  EXPECT_TRUE(cached->empty());

  StoredGraph fixture(StoredAs::OwnMap, kCodeNodes, kCodeEdges, index_code_graph);
  const auto rows = execute_analysis_procedure("refresh_stats", fixture.graph(), {}, every, RuleGuard{});
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(procedure_row_texts(*rows),
            (std::vector<std::string>{
                "src_type=String(\"File\") edge_type=String(\"CALLS\") tgt_type=String(\"File\") count=Int64(1)",
                "src_type=String(\"File\") edge_type=String(\"IMPORTS\") tgt_type=String(\"File\") count=Int64(7)",
                "src_type=String(\"Function\") edge_type=String(\"CALLS\") tgt_type=String(\"Function\") "
                "count=Int64(2)",
                "src_type=String(\"Function\") edge_type=String(\"DECORATES\") tgt_type=String(\"Function\") "
                "count=Int64(1)"}));
  EXPECT_EQ(dir_graph::get_type_connectivity(fixture.graph())->size(), 4u);

  // Yielding one column projects the rows without merging equal ones, so both counts of 1 stay.
  const auto counted = execute_analysis_procedure("refresh_stats", fixture.graph(), {}, yields_of({{"count", "n"}}),
                                                  RuleGuard{});
  ASSERT_TRUE(counted.has_value()) << counted.error();
  EXPECT_EQ(procedure_row_texts(*counted),
            (std::vector<std::string>{"n=Int64(1)", "n=Int64(7)", "n=Int64(2)", "n=Int64(1)"}));

  const auto unyielded = execute_analysis_procedure("refresh_stats", fixture.graph(), {}, {}, RuleGuard{});
  ASSERT_FALSE(unyielded.has_value());
  EXPECT_EQ(unyielded.error(),
            "CALL refresh_stats: must YIELD at least one of 'src_type', 'edge_type', 'tgt_type', 'count'.");
}

// The unguarded run proves that each call has rows to give, so the guarded runs stop work that
// would have produced some. The parameter sets are therefore chosen to succeed on this fixture.
TEST(CodeGraph, EveryProcedureStopsBeforeAnyRow) {
  StoredGraph fixture(StoredAs::OwnMap, kCodeNodes, kCodeEdges, index_code_graph);
  const struct {
    const char* procedure;
    CallParams params;
    std::vector<ast::YieldItem> yields;
  } calls[] = {
      {"affected_tests", rule_params_of({{"files", Value::string("src/a.py")}}), yields_of({{"depth", ""}})},
      {"rev_diff", rule_params_of({{"from", Value::string("v1")}, {"to", Value::string("v2")}}), {}},
      {"dead_code", {}, yields_of({{"node", ""}})},
      {"refresh_stats", {}, yields_of({{"count", ""}})},
  };
  const std::atomic<bool> cancelled{true};
  for (const auto& call : calls) {
    SCOPED_TRACE(call.procedure);
    const auto unguarded =
        execute_analysis_procedure(call.procedure, fixture.graph(), call.params, call.yields, RuleGuard{});
    ASSERT_TRUE(unguarded.has_value() && !unguarded->empty()) << "the call has rows";
    for (const rule_procedures::testing::RuleStop& stop : rule_procedures::testing::rule_stops(cancelled)) {
      SCOPED_TRACE(stop.name);
      const auto rows = execute_analysis_procedure(call.procedure, fixture.graph(), call.params, call.yields,
                                                   RuleGuard(stop.interrupt, nullptr, call.procedure));
      ASSERT_FALSE(rows.has_value());
      EXPECT_EQ(rows.error(), stop.expected);
    }
  }
}

// The recount must finish before the cache is replaced. Were the old entries dropped first, a
// timeout would leave the graph without connectivity or with a partial count.
TEST(CodeGraph, RefreshStatsLeavesTheCachesWhenStopped) {
  StoredGraph fixture(StoredAs::OwnMap, kCodeNodes, kCodeEdges, index_code_graph);
  const std::vector<schema::ConnectivityTriple> stale = {{"Stale", "OLD", "Stale", 9}};
  dir_graph::install_type_connectivity(fixture.graph(), stale);
  // A deadline one second in the past has expired by the first check, which makes the timeout
  // independent of the machine's speed.
  const InterruptContext late{std::chrono::steady_clock::now() - std::chrono::seconds(1), nullptr};
  const auto rows = execute_analysis_procedure("refresh_stats", fixture.graph(), {}, yields_of({{"count", ""}}),
                                               RuleGuard(late, nullptr, "refresh_stats"));
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(dir_graph::get_type_connectivity(fixture.graph()), stale);
}

// Covers the small parameter readers without a graph. list_position gives the position of the
// first String equal to the text, counting the items of other kinds: v1 sits at 1 and 3 and gives
// 1. The count matters to rev_diff, since the position in revs selects the entry in rev_fp.
TEST(CodeGraphParams, ReadersOfRevDiffAndDeadCode) {
  const std::vector<Value> list = {Value::int64(1), Value::string("v1"), Value::string("v2"), Value::string("v1")};
  EXPECT_EQ(list_position(list, "v1"), 1u);
  EXPECT_EQ(list_position(list, "v2"), 2u);
  EXPECT_EQ(list_position(list, "1"), std::nullopt) << "an Int64 never matches";
  EXPECT_EQ(list_position({}, "v1"), std::nullopt);

  const CallParams params = rule_params_of(
      {{"on", Value::boolean(true)}, {"off", Value::boolean(false)}, {"text", Value::string("true")}, {"one", Value::int64(1)}});
  // A value other than the Boolean true reads as false, and so does an absent key, so bool_param
  // has no error to report.
  EXPECT_TRUE(bool_param(params, "on"));
  for (const char* key : {"off", "text", "one", "absent"}) EXPECT_FALSE(bool_param(params, key)) << key;

  const auto read = require_string_param(rule_params_of({{"from", Value::string("v1")}}), "from");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, "v1");
  // A Null that was passed counts as a wrong kind and not as a missing parameter.
  const auto null = require_string_param(rule_params_of({{"from", Value::null()}}), "from");
  ASSERT_FALSE(null.has_value());
  EXPECT_EQ(null.error(), "CALL rev_diff: parameter 'from' must be a string, got Null");
}

// The four names reach the procedures through the CALL clause, normalised and checked there.
TEST(CodeGraphCalls, TheClauseRoutesTheFourNames) {
  StoredGraph fixture(StoredAs::OwnMap, kCodeNodes, kCodeEdges, index_code_graph);
  const QueryParams query_params;
  const auto executor = CypherExecutor::with_params(fixture.graph(), query_params, std::nullopt);
  const auto run = [&](const std::string& text) {
    const ast::CypherQuery query = cypher::testing::parsed_query(text);
    return executor.execute_call(std::get<ast::CallClause>(query.clauses.at(0).form), {});
  };
  // The clause strips the prefix and lower-cases the name before the dispatcher sees it;
  // NamesAreMatchedExactly shows that Dead_Code would be refused there.
  const auto dead = run("CALL ombrel.Dead_Code({exclude_public: true}) YIELD node AS f");
  ASSERT_TRUE(dead.has_value()) << dead.error();
  EXPECT_EQ(dead->columns, std::vector<std::string>{"f"});
  EXPECT_EQ(procedure_row_texts(dead->rows), (std::vector<std::string>{"f=11", "f=12", "f=14", "f=18"}));

  // Without a YIELD the clause asks for both columns, whereas the dispatcher itself refuses an
  // empty yield list. At depth 1 from b.py there are test_b and test_two; test_far at 2 is cut
  // off.
  const auto tests = run("CALL affected_tests({files: 'src/b.py', max_depth: 1})");
  ASSERT_TRUE(tests.has_value()) << tests.error();
  EXPECT_EQ(tests->columns, (std::vector<std::string>{"test_file", "depth"}));
  EXPECT_EQ(tests->rows.size(), 2u);

  const auto revs = run("CALL rev_diff({from: 'v1', to: 'v2'}) YIELD bucket");
  ASSERT_TRUE(revs.has_value()) << revs.error();
  EXPECT_EQ(revs->rows.size(), 4u);

  const auto stats = run("CALL REFRESH_STATS() YIELD count");
  ASSERT_TRUE(stats.has_value()) << stats.error();
  EXPECT_EQ(stats->rows.size(), 4u);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::analysis_procedures
