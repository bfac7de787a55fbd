/*
 * Checks the text that write_connections_detail gives for named connection types: edge count, type
 * pairs at the ends, property statistics and sample edges. detail_of folds text and error into one
 * string, so either can be compared with a literal. Graphs are built edge by edge in memory, on a
 * disk backend filled by hand, or through the bulk mutation calls. The last test loads one library
 * into memory and disk storage, saves and reopens the disk one, and expects the same text from
 * both.
 */
#include "ombrel/graph/introspection/describe/connection_detail.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../connectivity_fixture.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/introspection/connectivity.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/mutation/add_edges.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "own_map_node.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using testing::add_own_map_node;

// Adds one edge straight through the backend. InternedKey::from_name works without the graph, so
// the type and each property name are interned in the graph separately. The ASSERT macros need a
// void function, and a failed one leaves this helper but not the calling test.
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
  // w is given first but sorts last among the listed names, so the expected text shows name order
  // rather than the order given here. The weights likewise arrive as 3, 1, 2 and are expected as
  // 1|2|3.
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
  // The suffix tells whether a failing call had already written something to out; the errors
  // expected below come without it.
  if (!written) return "error: " + written.error() + (out.empty() ? "" : " after text");
  return out;
}

TEST(ConnectionDetail, Table) {
  DirGraph graph = knows_graph();
  EXPECT_EQ(detail_of(graph, {}), "<connections>\n</connections>\n");
  // KNOWS is valid and comes first, yet nothing is written before the error: the names are checked
  // ahead of any output.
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
  // note, nan and updated_at are not listed: a Null, a NaN and the bookkeeping name. The first
  // edge has five listed properties, but its sample stops after four in name order, which leaves
  // out w. The third edge adds to the counts without being one of the two samples.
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
  // With a limit of 0 the one pair is withheld and summed up in the more element: one pair, two
  // edges.
  const std::string truncated = detail_of(graph, {"KNOWS"}, 0);
  EXPECT_NE(truncated.find("    <endpoints total=\"1\" shown=\"0\">\n      <more pairs=\"1\" edges=\"2\"/>\n"),
            std::string::npos)
      << truncated;
  // The two searches differ only if the element occurs more than once; with no occurrence both
  // give npos and the check fails as well.
  const std::string twice = detail_of(graph, {"KNOWS", "KNOWS"});
  EXPECT_NE(twice.find("<KNOWS count"), twice.rfind("<KNOWS count")) << twice;

  // The installed triple matches no edge in the graph, so the 7 can come from the cache alone. It
  // stays on this graph, so checks that expect counted pairs have to come before it.
  dir_graph::install_type_connectivity(graph, {{"Person", "KNOWS", "Song", 7}});
  EXPECT_NE(detail_of(graph, {"KNOWS"}).find("<pair from=\"Person\" to=\"Song\" count=\"7\"/>"), std::string::npos)
      << "cached pairs stand for the walk";
}

TEST(ConnectionDetail, SixteenValuesShowTheLeastAlone) {
  DirGraph graph;
  const std::uint32_t a = add_own_map_node(graph, "N", Value::string("a"), Value::string("a"));
  // The values go in from 20 down to 1. The first sixteen distinct ones are 20 to 5, so the least
  // kept is 5, not 1, and unique stops at 16. non_null goes on to 20, and a single sample takes
  // the place of the vals list.
  for (int i = 20; i > 0; --i) add_edge_with(graph, a, a, "R", {{"v", Value::int64(i)}});
  const std::string text = detail_of(graph, {"R"});
  EXPECT_NE(text.find("<prop name=\"v\" type=\"int\" non_null=\"20\" unique=\"16\" sample=\"5\"/>"), std::string::npos)
      << text;
}

// The walk's edge cases, one graph each: a connection type its metadata knows but no edge has;
// a type whose every property value is Null or NaN; an edge whose source was deleted, which
// on disk storage stays stored while the node's slot dies.
TEST(ConnectionDetail, EdgeCasesOfTheWalk) {
  DirGraph empty_type;
  // The type is known through metadata alone. endpoints and samples are still written, empty,
  // while the properties element is left out.
  dir_graph::upsert_connection_type_metadata(empty_type, "EMPTY", "Person", "Song", {});
  EXPECT_EQ(detail_of(empty_type, {"EMPTY"}), R"(<connections>
  <EMPTY count="0">
    <endpoints>
    </endpoints>
    <samples>
    </samples>
  </EMPTY>
</connections>
)");

  DirGraph unset;
  const std::uint32_t ann = add_own_map_node(unset, "Person", Value::string("p1"), Value::string("Ann"));
  const std::uint32_t song = add_own_map_node(unset, "Song", Value::string("s1"), Value::string("Blue"));
  // score is NaN on one edge and Null on the other, so neither supplies a value for it; both edges
  // still count and appear as samples.
  add_edge_with(unset, ann, song, "RATED", {{"score", Value::float64(std::nan(""))}, {"note", Value::null()}});
  add_edge_with(unset, ann, song, "RATED", {{"score", Value::null()}});
  EXPECT_EQ(detail_of(unset, {"RATED"}), R"(<connections>
  <RATED count="2">
    <endpoints>
      <pair from="Person" to="Song" count="2"/>
    </endpoints>
    <samples>
      <edge from="Person:Ann" to="Song:Blue"/>
      <edge from="Person:Ann" to="Song:Blue"/>
    </samples>
  </RATED>
</connections>
)") << "no properties element when nothing but Null and NaN was stored";

  using namespace introspection::testing;
  // Declared before the graph that ends up owning the disk backend, so the directory outlives it:
  // locals are destroyed in reverse order.
  const TempDir dir;
  DirGraph deleted;
  GraphBackend backend = disk_backend(dir);
  intern_names(deleted, {"A", "B", "R"});
  const auto nodes = add_typed_nodes(deleted, backend, {"A", "A", "B"});
  add_fixture_edges(backend, nodes, {{0, 2, "R"}, {1, 2, "R"}});
  build_disk_edges(backend);
  // The slot dies after the edges are built, so both edges into the B node are stored. The second
  // still has a live source and makes the pair count 1, while the first takes a sample place with
  // from empty.
  kill_disk_slot(*backend.disk_mut(), nodes[0]);
  deleted.backend = std::move(backend);
  const std::string text = detail_of(deleted, {"R"});
  // The text searched for runs on to the closing tag, so no further pair may follow this one.
  EXPECT_NE(text.find("      <pair from=\"A\" to=\"B\" count=\"1\"/>\n    </endpoints>"), std::string::npos)
      << "the edge of the deleted source counts no pair: " << text;
  EXPECT_NE(text.find("      <edge from=\"\" to=\"B:\"/>\n"), std::string::npos)
      << "but is a sample, with an empty source: " << text;
}

// A small library: three people who know each other, like songs with a few properties and
// played ten songs with a count each; one LIKES property is declared not null and INTEGER.
// Every edge is given in source-node order, so that the memory walk (edge order) and the disk
// walk (per source node) meet the edges alike.
void load_storage_library(DirGraph& graph) {
  using datatypes::ColumnType;
  using Texts = std::vector<std::optional<std::string>>;
  datatypes::DataFrame people;
  ASSERT_TRUE(people.add_column("pid", ColumnType::String, Texts{"p1", "p2", "p3"}));
  ASSERT_TRUE(people.add_column("name", ColumnType::String, Texts{"Ann", "Bob & Co", "Cy"}));
  ASSERT_TRUE(mutation::add_nodes(graph, std::move(people), "Person", "pid", "name", std::nullopt));
  Texts ids;
  Texts titles;
  for (int i = 0; i < 10; ++i) {
    ids.push_back(fmt::format("s{}", i));
    titles.push_back(fmt::format("Song {}", i));
  }
  datatypes::DataFrame songs;
  ASSERT_TRUE(songs.add_column("sid", ColumnType::String, ids));
  ASSERT_TRUE(songs.add_column("title", ColumnType::String, titles));
  ASSERT_TRUE(mutation::add_nodes(graph, std::move(songs), "Song", "sid", "title", std::nullopt));

  std::vector<mutation::EdgeSpec> specs;
  // Collects specs without touching the graph; add_edges_from_specs inserts them together below.
  // Properties travel in an unordered_map, so the name order in the expected text can't come from
  // here.
  const auto edge = [&](std::string conn, std::string source, std::string target, std::string target_type,
                        std::unordered_map<std::string, Value> properties) {
    specs.push_back({"Person", std::move(target_type), std::move(conn), Value::string(std::move(source)),
                     Value::string(std::move(target)), std::move(properties)});
  };
  edge("KNOWS", "p1", "p2", "Person", {});
  edge("KNOWS", "p2", "p1", "Person", {});
  edge("KNOWS", "p2", "p3", "Person", {});
  edge("LIKES", "p1", "s1", "Song",
       {{"w", Value::int64(3)}, {"note", Value::null()}, {"nan", Value::float64(std::nan(""))},
        {"updated_at", Value::int64(1)}, {"a", Value::string("x")}, {"b", Value::int64(1)}, {"c", Value::int64(2)}});
  edge("LIKES", "p2", "s1", "Song", {{"w", Value::int64(1)}});
  // mood is on the third LIKES edge alone: it shows among the properties but in neither sample, as
  // those are the first two edges.
  edge("LIKES", "p3", "s2", "Song", {{"w", Value::int64(2)}, {"mood", Value::string("calm")}});
  // One counter runs across all three people: p1 gets 1 to 7, p2 8 to 14 and p3 15 to 20. That
  // makes twenty distinct values, over the limit of sixteen, and since they rise the least one
  // kept is 1.
  int played = 0;
  for (const auto& [person, songs_played] : {std::pair{"p1", 7}, {"p2", 7}, {"p3", 6}}) {
    for (int s = 0; s < songs_played; ++s) edge("PLAYED", person, fmt::format("s{}", s), "Song", {{"times", Value::int64(++played)}});
  }
  ASSERT_TRUE(mutation::add_edges_from_specs(graph, std::move(specs)));
  // Every LIKES edge has an integer w, so the data fits both declarations. They must survive the
  // save, since the reopened graph is expected to show them too.
  graph.rel_ddl_not_null_constraints.insert({"LIKES", "w"});
  graph.rel_ddl_property_type_constraints["LIKES"]["w"] = constraints::DeclaredType::Integer;
}

const std::vector<std::string> kStorageLibraryTypes = {"KNOWS", "LIKES", "PLAYED"};

TEST(ConnectionDetail, MemoryAndDiskStorageGiveTheSameText) {
  DirGraph memory;
  load_storage_library(memory);
  const introspection::testing::TempDir dir;
  const auto root = dir / "library";
  auto made = DirGraph::new_disk(root);
  ASSERT_TRUE(made.has_value()) << made.error();
  auto disk = std::make_shared<DirGraph>(std::move(*made));
  load_storage_library(*disk);
  const auto saved = io::save_graph_with(disk, root);
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  auto reopened = io::load_file_with(root, {});
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  // Without a disk backend here the comparison would set memory storage against itself.
  ASSERT_NE((*reopened)->backend.disk(), nullptr);

  const std::string expected = R"(<connections>
  <KNOWS count="3">
    <endpoints>
      <pair from="Person" to="Person" count="3"/>
    </endpoints>
    <samples>
      <edge from="Person:Ann" to="Person:Bob &amp; Co"/>
      <edge from="Person:Bob &amp; Co" to="Person:Ann"/>
    </samples>
  </KNOWS>
  <LIKES count="3">
    <endpoints>
      <pair from="Person" to="Song" count="3"/>
    </endpoints>
    <properties>
      <prop name="a" type="str" non_null="1" unique="1" vals="x"/>
      <prop name="b" type="int" non_null="1" unique="1" vals="1"/>
      <prop name="c" type="int" non_null="1" unique="1" vals="2"/>
      <prop name="mood" type="str" non_null="1" unique="1" vals="calm"/>
      <prop name="w" type="int" non_null="3" unique="3" vals="1|2|3" constraint="not_null" declared_type="INTEGER"/>
    </properties>
    <samples>
      <edge from="Person:Ann" to="Song:Song 1" a="x" b="1" c="2" w="3"/>
      <edge from="Person:Bob &amp; Co" to="Song:Song 1" w="1"/>
    </samples>
  </LIKES>
  <PLAYED count="20">
    <endpoints>
      <pair from="Person" to="Song" count="20"/>
    </endpoints>
    <properties>
      <prop name="times" type="int" non_null="20" unique="16" sample="1"/>
    </properties>
    <samples>
      <edge from="Person:Ann" to="Song:Song 0" times="1"/>
      <edge from="Person:Ann" to="Song:Song 1" times="2"/>
    </samples>
  </PLAYED>
</connections>
)";
  EXPECT_EQ(detail_of(memory, kStorageLibraryTypes), expected);
  EXPECT_EQ(detail_of(**reopened, kStorageLibraryTypes), expected);

  // From here on the pairs come from a cache computed from each graph's own edges. It stays on
  // both graphs, so the checks against the literal run before it is installed.
  for (const DirGraph* graph : {&memory, reopened->get()}) {
    dir_graph::install_type_connectivity(*graph, compute_type_connectivity(*graph));
  }
  EXPECT_EQ(detail_of(**reopened, kStorageLibraryTypes), detail_of(memory, kStorageLibraryTypes))
      << "the cached pairs, and the walk that stops at the second sample";
}

}  // namespace
}  // namespace ombrel::graph::introspection::describe
