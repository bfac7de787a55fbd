#include "ombrel/graph/introspection/describe/connection_detail.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "own_map_node.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using testing::add_own_map_node;

void add_edge_with(DirGraph& graph, std::uint32_t source, std::uint32_t target, std::string_view type,
                   const testing::NamedProperties& properties) {
  ASSERT_TRUE(graph.interner.get_or_intern(type));
  std::vector<storage::KeyValue> pairs;
  for (const auto& [name, value] : properties) {
    ASSERT_TRUE(graph.interner.get_or_intern(name));
    pairs.emplace_back(storage::InternedKey::from_name(name), value);
  }
  ASSERT_TRUE(graph.backend.add_edge(source, target,
                                     {storage::InternedKey::from_name(type), dir_graph::EdgeProperties(std::move(pairs))}));
}

// Ann and Bob (Person) know each other; Ann likes a Song; LIKES carries weights, a Null and a
// NaN note and a bookkeeping name.
DirGraph knows_graph() {
  DirGraph graph;
  const std::uint32_t ann = add_own_map_node(graph, "Person", Value::string("p1"), Value::string("Ann"));
  const std::uint32_t bob = add_own_map_node(graph, "Person", Value::string("p2"), Value::string("Bob & Co"));
  const std::uint32_t song = add_own_map_node(graph, "Song", Value::string("s1"), Value::string("Blue"));
  add_edge_with(graph, ann, bob, "KNOWS", {});
  add_edge_with(graph, bob, ann, "KNOWS", {});
  add_edge_with(graph, ann, song, "LIKES",
                {{"w", Value::int64(3)}, {"note", Value::null()}, {"nan", Value::float64(std::nan(""))},
                 {"updated_at", Value::int64(1)}, {"a", Value::string("x")}, {"b", Value::int64(1)},
                 {"c", Value::int64(2)}, {"d", Value::int64(4)}});
  add_edge_with(graph, bob, song, "LIKES", {{"w", Value::int64(1)}});
  add_edge_with(graph, ann, song, "LIKES", {{"w", Value::int64(2)}});
  return graph;
}

std::string detail_of(const DirGraph& graph, std::vector<std::string> names, std::uint64_t max_pairs = 50) {
  std::string out;
  const auto written = write_connections_detail(out, graph, names, max_pairs, std::nullopt);
  if (!written) return "error: " + written.error() + (out.empty() ? "" : " after text");
  return out;
}

TEST(ConnectionDetail, Table) {
  DirGraph graph = knows_graph();
  EXPECT_EQ(detail_of(graph, {}), "<connections>\n</connections>\n");
  EXPECT_EQ(detail_of(graph, {"KNOWS", "KNWS"}), "error: Connection type 'KNWS' not found. Available: KNOWS, LIKES");
  EXPECT_EQ(detail_of(DirGraph{}, {"KNOWS"}), "error: Connection type 'KNOWS' not found. Available: ");

  EXPECT_EQ(detail_of(graph, {"KNOWS"}), R"(<connections>
  <KNOWS count="2">
    <endpoints>
      <pair from="Person" to="Person" count="2"/>
    </endpoints>
    <samples>
      <edge from="Person:Ann" to="Person:Bob &amp; Co"/>
      <edge from="Person:Bob &amp; Co" to="Person:Ann"/>
    </samples>
  </KNOWS>
</connections>
)");
  EXPECT_EQ(detail_of(graph, {"LIKES"}), R"(<connections>
  <LIKES count="3">
    <endpoints>
      <pair from="Person" to="Song" count="3"/>
    </endpoints>
    <properties>
      <prop name="a" type="str" non_null="1" unique="1" vals="x"/>
      <prop name="b" type="int" non_null="1" unique="1" vals="1"/>
      <prop name="c" type="int" non_null="1" unique="1" vals="2"/>
      <prop name="d" type="int" non_null="1" unique="1" vals="4"/>
      <prop name="w" type="int" non_null="3" unique="3" vals="1|2|3"/>
    </properties>
    <samples>
      <edge from="Person:Ann" to="Song:Blue" a="x" b="1" c="2" d="4"/>
      <edge from="Person:Bob &amp; Co" to="Song:Blue" w="1"/>
    </samples>
  </LIKES>
</connections>
)");
  const std::string truncated = detail_of(graph, {"KNOWS"}, 0);
  EXPECT_NE(truncated.find("    <endpoints total=\"1\" shown=\"0\">\n      <more pairs=\"1\" edges=\"2\"/>\n"),
            std::string::npos)
      << truncated;
  const std::string twice = detail_of(graph, {"KNOWS", "KNOWS"});
  EXPECT_NE(twice.find("<KNOWS count"), twice.rfind("<KNOWS count")) << twice;

  dir_graph::install_type_connectivity(graph, {{"Person", "KNOWS", "Song", 7}});
  EXPECT_NE(detail_of(graph, {"KNOWS"}).find("<pair from=\"Person\" to=\"Song\" count=\"7\"/>"), std::string::npos)
      << "cached pairs stand for the walk";
}

TEST(ConnectionDetail, SixteenValuesShowTheLeastAlone) {
  DirGraph graph;
  const std::uint32_t a = add_own_map_node(graph, "N", Value::string("a"), Value::string("a"));
  for (int i = 20; i > 0; --i) add_edge_with(graph, a, a, "R", {{"v", Value::int64(i)}});
  const std::string text = detail_of(graph, {"R"});
  EXPECT_NE(text.find("<prop name=\"v\" type=\"int\" non_null=\"20\" unique=\"16\" sample=\"5\"/>"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace ombrel::graph::introspection::describe
