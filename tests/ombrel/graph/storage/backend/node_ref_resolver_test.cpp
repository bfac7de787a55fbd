/*
 * Tests how references to nodes inside values are replaced by the titles of those nodes. A
 * resolver walks a value through lists, maps, nodes and paths, follows titles that refer on, and
 * gives Null for a node that is gone or a chain that loops. It returns nothing when there is
 * nothing to replace, so unchanged values can stay shared. The helpers that work in place, on
 * result rows or on a single value, are checked for the same results, and a last test covers very
 * deep nesting.
 */
#include "ombrel/graph/storage/backend/node_ref_resolver.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/tree_builders.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"

namespace ombrel::graph::storage::backend::resolver_test {
namespace {

using datatypes::Kind;
using datatypes::NodeValue;
using datatypes::PathValue;
using datatypes::PropMap;
using datatypes::RelValue;
using datatypes::Value;
using dir_graph::DirGraph;

// Adds a node whose title is the value under test and returns its index. The ids are all 0, which
// does no harm because references go by index.
std::uint32_t titled(DirGraph& graph, Value title) {
  const auto type = *graph.interner.get_or_intern("T");
  const auto node = graph.backend.add_node(dir_graph::NodeData{Value::int64(0), std::move(title), type, {}});
  EXPECT_TRUE(node);
  return *node;
}

Value list(std::vector<Value> items) { return Value::list(std::move(items)); }

TEST(Resolver, ReplacesReferencesByTitlesAndKeepsTheOuterKind) {
  DirGraph graph;
  const auto alpha = titled(graph, Value::string("Alpha"));
  const auto beta = titled(graph, Value::node_ref(alpha));  // a title that refers on
  const auto gone = titled(graph, Value::string("Gone"));
  // The reference made from this index stays usable as a value after the removal but no longer
  // leads to a node.
  ASSERT_TRUE(graph.backend.remove_node(gone).value());
  const Value nested_map = Value::map(PropMap::from_borrowed({{"who", Value::node_ref(beta)}, {"n", Value::int64(1)}}));
  // Node 9 is not in the graph. A node value is resolved through the properties it carries, so its
  // id, labels and kind have to come out unchanged.
  datatypes::NodeValue node{9, {"L"}, PropMap::from_borrowed({{"p", Value::node_ref(alpha)}})};
  struct Case {
    const char* name;
    Value input;
    Value expected;
  };
  const Case cases[] = {
      {"bare reference", Value::node_ref(alpha), Value::string("Alpha")},
      {"title referring on", Value::node_ref(beta), Value::string("Alpha")},
      {"missing node", Value::node_ref(gone), Value::null()},
      {"unknown index", Value::node_ref(12345), Value::null()},
      {"list", list({Value::node_ref(alpha), Value::int64(2)}), list({Value::string("Alpha"), Value::int64(2)})},
      {"nested map in list", list({nested_map}),
       list({Value::map(PropMap::from_borrowed({{"who", Value::string("Alpha")}, {"n", Value::int64(1)}}))})},
      {"node value", Value::node(node),
       Value::node({9, {"L"}, PropMap::from_borrowed({{"p", Value::string("Alpha")}})})},
  };
  const auto scope = graph.backend.begin_query();
  for (const Case& c : cases) {
    // A new resolver for each case keeps one case from depending on what another has resolved.
    Resolver resolver(graph.backend);
    const auto out = resolver.value(c.input);
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_EQ(out->kind(), c.expected.kind()) << c.name;
    EXPECT_EQ(datatypes::to_string(*out), datatypes::to_string(c.expected)) << c.name;
  }
}

TEST(Resolver, ValuesWithoutReferencesGiveNone) {
  DirGraph graph;
  Resolver resolver(graph.backend);
  // No result means that the input can be used as it is. Nested containers and a stored null count
  // as free of references too.
  for (const Value& value : {Value::int64(3), Value::string("x"), list({list({Value::int64(1)})}),
                             Value::map(PropMap::from_borrowed({{"a", Value::null()}}))}) {
    EXPECT_FALSE(resolver.value(value).has_value()) << datatypes::to_string(value);
  }
}

TEST(Resolver, CyclesGiveNull) {
  DirGraph graph;
  // The cycle takes two steps: a must exist before b can refer to it, so the title of a is set
  // afterwards.
  const auto a = titled(graph, Value::null());
  const auto b = titled(graph, Value::node_ref(a));
  graph.backend.set_node_title(a, Value::node_ref(b));
  const auto self = titled(graph, Value::null());
  graph.backend.set_node_title(self, list({Value::node_ref(self), Value::string("s")}));
  Resolver resolver(graph.backend);
  // The result is present and holds Null, which differs from the empty result for a value without
  // references. Both entry points into the cycle must give the same answer.
  EXPECT_TRUE(resolver.value(Value::node_ref(a))->is_null());
  EXPECT_TRUE(resolver.value(Value::node_ref(b))->is_null());
  // The self-referring list resolves its own reference to Null, keeping the other element.
  EXPECT_EQ(datatypes::to_string(*resolver.value(Value::node_ref(self))), datatypes::to_string(list({Value::null(), Value::string("s")})));
}

PropMap props(std::string_view name, Value value) { return PropMap::from_borrowed({{name, std::move(value)}}); }

// The resolved cell, resolved the way a result row is.
Value resolved_cell(const DirGraph& graph, const Value& value) {
  // A single row with a single cell is enough, as the rows are changed in place. The caller's
  // value is passed by const reference and can be compared with the result afterwards.
  std::vector<std::vector<Value>> rows = {{value}};
  resolve_noderefs(graph.backend, rows);
  return rows[0][0];
}

TEST(NodeRefs, Table) {
  DirGraph graph;
  const auto alpha = titled(graph, Value::string("Alpha"));
  const auto gone = titled(graph, Value::string("Gone"));
  ASSERT_TRUE(graph.backend.remove_node(gone).value());
  const auto a = titled(graph, Value::null());
  const auto b = titled(graph, Value::node_ref(a));
  graph.backend.set_node_title(a, Value::node_ref(b));

  const Value ints = Value::list({Value::int64(1), Value::int64(2), Value::int64(3)});
  const Value inner = Value::list({Value::string("kept")});
  // Puts the reference third, after a nested list that needs no change, so the test can see
  // whether the elements before it are kept or rebuilt.
  const Value third_ref = Value::list({inner, Value::int64(2), Value::node_ref(alpha), Value::int64(4)});
  // Just the second node holds a reference. The first node and the relationship must therefore
  // keep sharing their property lists with the input.
  const PathValue path{{NodeValue{1, {"T"}, props("p", Value::int64(1))}, NodeValue{2, {"T"}, props("p", Value::node_ref(alpha))}},
                       {RelValue{7, 1, 2, "R", props("w", Value::int64(5))}}};
  const Value path_value = Value::path(path);

  struct Case {
    const char* name;
    Value input;
    std::optional<Value> expected;  // none: the sharing check says it all
    // What must be shared with the input, checked on the resolved cell.
    std::function<void(const Value&)> sharing;
  };
  const std::vector<Case> cases = {
      {"a reference becomes the title", Value::node_ref(alpha), Value::string("Alpha"), nullptr},
      {"a missing node gives Null", Value::node_ref(gone), Value::null(), nullptr},
      {"A to B to A gives Null", Value::node_ref(a), Value::null(), nullptr},
      {"a list of integers is the same list", ints, ints,
       [&](const Value& out) { EXPECT_EQ(out.as_list().data(), ints.as_list().data()); }},
      {"a list with a reference third is copied with only that element changed", third_ref,
       Value::list({inner, Value::int64(2), Value::string("Alpha"), Value::int64(4)}),
       [&](const Value& out) {
         // Different storage for the outer list proves that it was copied before the title was
         // written into it. The inner list has the same address in both, so the copy is one level
         // deep.
         EXPECT_NE(out.as_list().data(), third_ref.as_list().data());
         EXPECT_EQ(out.as_list()[0].as_list().data(), inner.as_list().data()) << "unchanged elements stay shared";
         EXPECT_EQ(third_ref.as_list()[2].kind(), Kind::NodeRef) << "the input itself is never written";
       }},
      {"a path whose second node holds a reference", path_value, std::nullopt,
       [&](const Value& out) {
         const PathValue& changed = out.as_path();
         ASSERT_EQ(changed.nodes.size(), 2u);
         EXPECT_TRUE(changed.nodes[0].properties.shares_list_with(path.nodes[0].properties));
         EXPECT_EQ(*changed.nodes[1].properties.get("p"), Value::string("Alpha"));
         EXPECT_EQ(changed.nodes[1].id, 2u);
         // Asserted before the first relationship is read, so that a lost one fails the test
         // instead of reading past the end.
         ASSERT_EQ(changed.rels.size(), 1u);
         EXPECT_TRUE(changed.rels[0].properties.shares_list_with(path.rels[0].properties));
         EXPECT_EQ(changed.rels[0].id, 7u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value out = resolved_cell(graph, c.input);
    if (c.expected) {
      EXPECT_EQ(out, *c.expected) << datatypes::to_string(out);
    }
    if (c.sharing) c.sharing(out);
  }
  Resolver resolver(graph.backend);
  // The table sees only the finished cell. Asking the resolver directly shows that nothing was
  // built for a value without references.
  EXPECT_FALSE(resolver.value(ints)) << "no reference: unchanged, nothing made";
  EXPECT_FALSE(resolver.value(Value::node(NodeValue{1, {"T"}, props("p", ints)})));
}

// The column-store storages keep titles out of the node records: a reference to such a node
// reads its store's title column.
TEST(NodeRefs, ANullRecordTitleFallsBackToTheColumnStoreTitle) {
  const std::vector<languages::cypher::executor::testing::FixtureNode> nodes = {{"Track", Value::int64(1), Value::string("Stored"), {{"n", Value::int64(1)}}}};
  // The same node is stored in each of the listed ways, and the answer must not depend on where
  // the title is kept.
  for (const languages::cypher::executor::testing::StoredAs storage : languages::cypher::executor::testing::kEveryStorage) {
    SCOPED_TRACE(languages::cypher::executor::testing::stored_as_name(storage));
    languages::cypher::executor::testing::StoredGraph stored(storage, nodes, {}, [](DirGraph&) {});
    // The only node has index 0. Its reference sits inside a list, so the call below has to
    // descend into the value and change it in place.
    Value cell = Value::list({Value::node_ref(0)});
    snapshot_property_values(stored.graph().backend, cell);
    EXPECT_EQ(cell, Value::list({Value::string("Stored")})) << datatypes::to_string(cell);
  }
}

// Each turn wraps the value in one more list, so a depth of 2 makes x into [[x]]. The loop keeps
// building from using stack in proportion to the depth.
Value nested_list(Value innermost, std::size_t depth) {
  Value value = std::move(innermost);
  for (std::size_t i = 0; i < depth; ++i) value = Value::list({std::move(value)});
  return value;
}

// Nesting of any depth resolves on a small stack; the values are built and freed on the
// calling thread, whose stack is large.
TEST(NodeRefs, DeepNestingResolvesOnASmallStack) {
  constexpr std::size_t kDepth = 20'000;
  DirGraph graph;
  const auto alpha = titled(graph, Value::string("Alpha"));
  const Value with_reference = nested_list(Value::node_ref(alpha), kDepth);
  const Value without = nested_list(Value::int64(1), kDepth);
  // Each flag starts at the opposite of what is expected, so a body that never ran would fail the
  // checks.
  bool needs_with = false;
  bool needs_without = true;
  bool unchanged = false;
  // Declared out here so that the deep result outlives the small stack and is freed on the calling
  // thread.
  std::optional<Value> resolved;
  languages::cypher::ast::testing::run_on_small_stack([&] {
    needs_with = property_value_needs_snapshot(with_reference);
    needs_without = property_value_needs_snapshot(without);
    Resolver resolver(graph.backend);
    unchanged = !resolver.value(without).has_value();
    resolved = resolver.value(with_reference);
  });
  EXPECT_TRUE(needs_with);
  EXPECT_FALSE(needs_without);
  EXPECT_TRUE(unchanged);
  ASSERT_TRUE(resolved.has_value());
  const Value* level = &*resolved;
  std::size_t depth = 0;
  // Walks down in a loop, since recursion would need a frame for each level. Counting the levels
  // shows that resolving neither dropped nor added a list around the title.
  while (level->is(Kind::List)) {
    ASSERT_EQ(level->as_list().size(), 1u);
    level = &level->as_list()[0];
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(*level, Value::string("Alpha"));
}

}  // namespace
}  // namespace ombrel::graph::storage::backend::resolver_test
