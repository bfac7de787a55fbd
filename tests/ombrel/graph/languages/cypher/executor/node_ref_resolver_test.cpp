/*
 * Checks how Resolver swaps node references inside a value for the titles of the nodes they point
 * at. Nodes are made with titled, whose returned index the references carry, and the result of
 * value is compared by kind and text. The cases cover references at the top and inside lists, maps
 * and node values, titles that refer on, missing nodes, cycles and nesting past kMaxDepth.
 */
#include "ombrel/graph/languages/cypher/executor/node_ref_resolver.hpp"

#include <gtest/gtest.h>

#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::PropMap;
using datatypes::Value;
using dir_graph::DirGraph;

// Id and type are the same for each node made here, because the tests tell nodes apart by the
// returned index. The check is an EXPECT since an ASSERT returns void and would not compile in a
// function with a result.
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
  // The index stays in gone after the removal, which gives a reference to a node that no longer
  // exists.
  ASSERT_TRUE(graph.backend.remove_node(gone).value());
  const Value nested_map = Value::map(PropMap::from_borrowed({{"who", Value::node_ref(beta)}, {"n", Value::int64(1)}}));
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
    Resolver resolver(graph.backend);
    const auto out = resolver.value(c.input);
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_EQ(out->kind(), c.expected.kind()) << c.name;
    EXPECT_EQ(datatypes::to_string(*out), datatypes::to_string(c.expected)) << c.name;
  }
}

// An empty optional means that no reference was found, unlike the Null value that a reference to a
// missing node turns into.
TEST(Resolver, ValuesWithoutReferencesGiveNone) {
  DirGraph graph;
  Resolver resolver(graph.backend);
  for (const Value& value : {Value::int64(3), Value::string("x"), list({list({Value::int64(1)})}),
                             Value::map(PropMap::from_borrowed({{"a", Value::null()}}))}) {
    EXPECT_FALSE(resolver.value(value).has_value()) << datatypes::to_string(value);
  }
}

TEST(Resolver, CyclesAndDeepNestingGiveNull) {
  DirGraph graph;
  const auto a = titled(graph, Value::null());
  const auto b = titled(graph, Value::node_ref(a));
  // The cycle needs two steps: b's title needs a's index, so a starts with a Null title and gets
  // its reference to b afterwards.
  graph.backend.set_node_title(a, Value::node_ref(b));
  const auto self = titled(graph, Value::null());
  graph.backend.set_node_title(self, list({Value::node_ref(self), Value::string("s")}));
  Resolver resolver(graph.backend);
  EXPECT_TRUE(resolver.value(Value::node_ref(a))->is_null());
  EXPECT_TRUE(resolver.value(Value::node_ref(b))->is_null());
  // The self-referring list resolves its own reference to Null, keeping the other element.
  EXPECT_EQ(datatypes::to_string(*resolver.value(Value::node_ref(self))), datatypes::to_string(list({Value::null(), Value::string("s")})));

  Value deep = Value::node_ref(a);
  // Puts the reference more levels down than kMaxDepth, so the walk has to stop before it gets
  // there.
  for (std::size_t i = 0; i < Resolver::kMaxDepth + 10; ++i) deep = list({deep});
  const auto out = resolver.value(deep);  // no stack exhaustion; the innermost part is cut off
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->is(datatypes::Kind::List));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
