/*
 * Checks SET items whose target lies inside a property, such as n.m.x or n.tags[0], on the
 * storages whose nodes can hold lists and maps. The table goes through run_set_cases and
 * execute_mut; the last test calls execute_set directly to see what the clause itself leaves
 * behind on failure. Expected values are built as real maps and lists and turned into debug text,
 * the form in which stored_field reports what it reads.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ombrel/datatypes/prop_map.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/graph_picture.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/write/set_clause.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "set_graph.hpp"

namespace ombrel::graph::session::set_paths_test {
namespace {

namespace ast = languages::cypher::ast;
namespace executor = languages::cypher::executor;
using datatypes::PropMap;
using datatypes::Value;
using testing::kAnn;
using testing::kKnows;
using testing::SetCase;

// Formats through the same debug_string that stored_field uses, so the tests do not depend on how
// a map is printed.
std::string debug_of_map(std::initializer_list<std::pair<std::string_view, Value>> pairs) {
  return datatypes::debug_string(Value::map(PropMap::from_borrowed(pairs)));
}

std::string debug_of_strings(std::vector<std::string> texts) {
  std::vector<Value> items;
  for (const std::string& text : texts) items.push_back(Value::string(text));
  return datatypes::debug_string(Value::list(std::move(items)));
}

// Missing maps along a path are created, so n.meta.a.b = 1 on Bob builds {a: {b: 1}}, but a
// missing list is an error. Writing one key keeps its siblings, as m {y: 1} becomes {x: 2, y: 1}.
// A null at the end of a path is stored under its key and does not delete it.
TEST(SetPaths, NestedPositionsOverEveryStorage) {
  const std::string bob = "MATCH (n:Person {id: 2}) ";
  // The label repeats the path with its index as evaluated, including the sign. The 2 entries are
  // Ann's tags, the list both callers index into.
  const auto out_of_bounds = [](std::string_view label) {
    return std::string(label) + ": index out of bounds (list has 2 entries)";
  };
  // A negative index counts from the end: with 2 tags, -1 means position 1, while -3 would be
  // position -1 and is out of bounds, as is 2. The index is an expression, evaluated before use,
  // so an unset $i is reported as such. It must also be an integer, and 1.0 is refused despite its
  // whole value.
  const std::vector<SetCase> cases = {
      {.text = bob + "SET n.meta.a.b = 1", .error = "", .set = 1, .removed = 0,
       .fields = {{"n1.meta", debug_of_map({{"a", Value::map(PropMap::from_borrowed({{"b", Value::int64(1)}}))}})}}},
      {.text = kAnn + "SET n.m.x = 2", .error = "", .set = 1, .removed = 0,
       .fields = {{"n0.m", debug_of_map({{"x", Value::int64(2)}, {"y", Value::int64(1)}})}}},
      {.text = kAnn + "SET n.m.y = 3", .error = "", .set = 1, .removed = 0,
       .fields = {{"n0.m", debug_of_map({{"y", Value::int64(3)}})}}},
      {.text = bob + "SET n.meta.a = null", .error = "", .set = 1, .removed = 0,
       .fields = {{"n1.meta", debug_of_map({{"a", Value::null()}})}}},
      {.text = kAnn + "SET n.tags[-1] = 'z'", .error = "", .set = 1, .removed = 0,
       .fields = {{"n0.tags", debug_of_strings({"x", "z"})}}},
      {.text = kAnn + "SET n.tags[0] = 'w', n.tags[1] = 'v'", .error = "", .set = 2, .removed = 0,
       .fields = {{"n0.tags", debug_of_strings({"w", "v"})}}},
      {.text = kAnn + "SET n.tags[$i - 1] = 'z'", .error = "Missing parameter: $i", .set = 0, .removed = 0,
       .fields = {}},
      {.text = kAnn + "SET n.tags[2] = 'z'", .error = out_of_bounds("tags[2]"), .set = 0, .removed = 0, .fields = {}},
      {.text = kAnn + "SET n.tags[-3] = 'z'", .error = out_of_bounds("tags[-3]"), .set = 0, .removed = 0, .fields = {}},
      {.text = bob + "SET n.tags[0] = 'z'", .error = "tags: expected a list to index into, found Null", .set = 0,
       .removed = 0, .fields = {}},
      {.text = kAnn + "SET n.name.first = 'A'", .error = "name: expected a map for '.first', found String", .set = 0,
       .removed = 0, .fields = {}},
      {.text = kAnn + "SET n.tags[0].x = 1", .error = "tags[0]: expected a map for '.x', found String", .set = 0,
       .removed = 0, .fields = {}},
      {.text = kAnn + "SET n.m.y[0] = 1", .error = "m.y: expected a list to index into, found Int64", .set = 0,
       .removed = 0, .fields = {}},
      {.text = kAnn + "SET n.m[1.0] = 2", .error = "SET path index must be an integer, got Float64", .set = 0,
       .removed = 0, .fields = {}},
      {.text = kAnn + "SET n.m['k'] = 2", .error = "SET path index must be an integer, got String", .set = 0,
       .removed = 0, .fields = {}},
      {.text = kKnows + "SET r.a.b = 1",
       .error = "Nested SET paths are supported on node properties only; 'r' is a relationship", .set = 0, .removed = 0,
       .fields = {}},
  };
  testing::run_set_cases(cases, testing::kSetStorages);
}

// The path breaks at its second step: tags[1] exists but holds the string "y", which has no key x.
// Going straight to execute_set shows that the clause itself writes nothing in this case, without
// relying on execute_mut.
TEST(SetPaths, AFailingPathWritesNothing) {
  for (const auto storage : testing::kSetStorages) {
    SCOPED_TRACE(executor::testing::stored_as_name(storage));
    auto stored = testing::set_graph(storage);
    const auto before = dir_graph::testing::picture(stored.graph());
    executor::ResultRow row;
    row.nodes.insert("n", 0);
    const ast::CypherQuery query = languages::cypher::testing::parsed_query("MATCH (n) SET n.tags[1].x = 1");
    const auto& items = std::get<ast::SetClause>(query.clauses.back().form).items;
    executor::MutationStats stats;
    const param::QueryValueMap params;
    const auto budget = std::make_shared<executor::budget::ExecutionBudget>();
    const auto refused =
        executor::write::execute_set(stored.graph(), items, std::vector{row}, params, stats, {}, budget);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "tags[1]: expected a map for '.x', found String");
    EXPECT_EQ(dir_graph::testing::picture(stored.graph()), before);
    // The counts must stay at zero as well, or a refused item would be reported as a change.
    EXPECT_EQ(stats, executor::MutationStats{});
  }
}

}  // namespace
}  // namespace ombrel::graph::session::set_paths_test
