/*
 * Checks the element that write_type_detail writes for one node type: properties, example query,
 * connections, set-up lines and sample nodes. Tests build a small DirGraph, mostly from nodes with
 * their own property maps, and pass it to detail_of, which computes the type's capability flags
 * before calling the writer. One golden test compares a complete element. The others mostly pick
 * out lines with lines_with, so that a change elsewhere in the element does not disturb them.
 */
#include "ombrel/graph/introspection/describe/type_detail.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../storage/temp_dir.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/dir_graph/property_shapes.hpp"
#include "ombrel/graph/introspection/capabilities.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "own_map_node.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using capabilities::TypeCapabilities;
using datatypes::Value;
using dir_graph::DirGraph;
using testing::add_own_map_node;
using testing::add_plain_edge;

// Stores vectors for the node positions from 0 up to `vectors`, whatever type those nodes have.
// The values start at 1, so no vector consists of zeros. Two calls for one type and property leave
// only the second store.
void add_vectors(DirGraph& graph, const std::string& type, const std::string& property, std::size_t dimension,
                 std::uint32_t vectors) {
  auto store = std::make_shared<schema::EmbeddingStore>(schema::EmbeddingStore::with_metric(dimension, "cosine"));
  for (std::uint32_t node = 0; node < vectors; ++node) {
    // A failed assertion returns from this helper only. The store is then never attached, and the
    // calling test runs on.
    ASSERT_TRUE(store->set_embedding(node, std::vector<float>(dimension, 1.0F + static_cast<float>(node))));
  }
  graph.embeddings[{type, property}] = store;
}

// Flags are computed for the requested type alone, and a type absent from the result is written
// with default flags. With `schemas` left null the writer has to find the connections itself.
std::string detail_of(const DirGraph& graph, std::string_view type, std::optional<std::size_t> limit = 40,
                      const NeighborSchemas* schemas = nullptr) {
  const auto flags = capabilities::compute_type_capabilities_for(graph, std::vector{std::string(type)});
  const auto found = flags.find(std::string(type));
  std::string out;
  write_type_detail(out, graph, type, found == flags.end() ? TypeCapabilities{} : found->second, "  ", schemas, limit);
  return out;
}

// The lines of `text` that contain `marker`.
std::vector<std::string> lines_with(const std::string& text, std::string_view marker) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // On a last line without a newline `end` is npos; substr then cuts at the end of the text, and
    // `start` moves to the text's size to end the loop.
    const std::string line = text.substr(start, end - start);
    if (line.find(marker) != std::string::npos) found.push_back(line);
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return found;
}

// Undoes only the quote entity, which is enough for the queries of ExampleQuery, since none of
// them contains another one.
std::string with_quotes_unescaped(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i).starts_with("&quot;")) {
      plain += '"';
      // The entity has six characters: five are skipped here and the sixth by the loop's own step.
      i += 5;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// Gives an empty string unless there is exactly one example line, so a missing and a repeated
// example both fail the comparison.
std::string example_line(const DirGraph& graph, std::string_view type) {
  const auto lines = lines_with(detail_of(graph, type), "<example ");
  return lines.size() == 1 ? lines[0] : "";
}

// The Track type of the golden text: 1,000 nodes with aliases, a temporal set-up, every kind
// of set-up and property the element shows, two supporting types, and 25 outgoing and 3
// incoming connections to Peer nodes.
DirGraph golden_track_graph() {
  DirGraph graph;
  const std::string long_id_a = "https://example.org/catalogue/tracks/original/alpha";
  const std::string long_id_b = "https://example.org/catalogue/tracks/original/beta";
  std::vector<std::uint32_t> tracks;
  for (int i = 0; i < 1000; ++i) {
    // The remainders fix the number of distinct values: two genres, four years, three tempos. The
    // isrc and catalog values differ on each node, so they pass the listing range and appear as
    // "16+" with one sample. The flag that is false everywhere and git_sha are expected to be
    // absent from the properties.
    testing::NamedProperties properties{
        {"explicit", Value::boolean(false)},
        {"isrc", Value::string(fmt::format("ISRC{}", i))},
        {"catalog", Value::int64(i)},
        {"label_name", Value::string(fmt::format("L{}", i % 2))},
        {"year", Value::int64(2000 + i % 4)},
        {"genre", Value::string(i % 2 == 0 ? "rock" : "pop")},
        {"credits", Value::list({Value::string("Ann"), Value::string("Bo")})},
        {"matrix", Value::list({Value::list({Value::int64(1), Value::int64(2)})})},
        {"blurb", Value::string(fmt::format("The quick brown fox jumps over the lazy dog {}", i % 2 == 0 ? "A" : "B"))},
        {"track_id", Value::string(i % 2 == 0 ? long_id_a : long_id_b)},
        {"git_sha", Value::string("abc123")},
    };
    // Node 0 goes without, so 999 of 1000 nodes have a value. That is 99.9 percent and must print
    // as 99%, not be rounded up to full coverage. The values are expected in numeric order, 90
    // before 100, which text order would reverse.
    if (i != 0) properties.emplace_back("bpm", Value::int64(90 + 10 * (i % 3)));
    // Nine of 1000 nodes is 0.9 percent, which prints as below 1% instead of 0%. The value also
    // needs escaping in the attribute.
    if (i < 9) properties.emplace_back("rare", Value::string("<r&d>"));
    tracks.push_back(add_own_map_node(graph, "Track", Value::string(fmt::format("t{:04}", i)),
                                     Value::string(fmt::format("Song {}", i)), properties));
  }
  (*graph.id_field_aliases)["Track"] = "track_id";
  (*graph.title_field_aliases)["Track"] = "song_title";
  graph.temporal_node_configs["Track"] = {"released", "retired"};
  graph.timeseries_configs["Track"] = {"month", {"plays", "skips"}, {{"plays", "count"}, {"skips", "count"}}, {}};
  graph.spatial_configs["Track"].location = {"lat", "lon"};
  graph.spatial_configs["Track"].geometry = "area_wkt";
  // The expected text column is "summary": the _emb ending is dropped, while a name without it,
  // such as lyrics, is shown unchanged.
  add_vectors(graph, "Track", "summary_emb", 3, 2);
  add_vectors(graph, "Track", "lyrics", 2, 1);

  // The index kinds must stay apart in the output: this one shows as "eq" on genre, the next as
  // "range" on year.
  EXPECT_TRUE(dir_graph::create_index(graph, "Track", "genre"));
  EXPECT_TRUE(dir_graph::create_range_index(graph, "Track", "year"));
  // An entry without content is enough to mark the property as unique. Together with the required
  // fields below this covers the three constraint labels: isrc is unique and required, hence
  // node_key; catalog is only unique; label_name is only required, hence not_null.
  graph.unique_indices[{"Track", {"isrc"}}];
  graph.unique_indices[{"Track", {"catalog"}}];
  graph.schema_definition.emplace().node_schemas["Track"].required_fields = {"isrc", "label_name"};
  graph.ddl_property_type_constraints["Track"]["year"] = constraints::DeclaredType::Integer;
  // Declares the shape of credits. The matrix property has no such entry, so its shape is worked
  // out from the values and marked shape_inferred.
  graph.property_shapes[dir_graph::property_shape_key("Track", "credits")] =
      tables::PropertyShape::list(tables::PropertyShape::scalar(tables::ScalarShape::String));

  // Both types get Track as their parent below, which moves them into its supporting line.
  for (int i = 0; i < 3; ++i) add_own_map_node(graph, "TrackStem", Value::int64(i), Value::null());
  for (int i = 0; i < 5; ++i) add_own_map_node(graph, "TrackCue", Value::int64(i), Value::null());
  (*graph.parent_types)["TrackStem"] = "Track";
  (*graph.parent_types)["TrackCue"] = "Track";
  (*graph.node_type_metadata)["TrackCue"] = {{"at", "Float64"}, {"label", "String"}};
  // This set-up is what gives TrackStem the additional ts mark; TrackCue has none and is listed
  // without it.
  graph.timeseries_configs["TrackStem"] = {"day", {}, {}, {}};

  const std::uint32_t peer = add_own_map_node(graph, "Peer", Value::int64(0), Value::string("peer"));
  // Each edge has its own type, so there are 25 outgoing rows with count 1. Twenty are written and
  // the other five are counted in the closing "more" line. Padding the number to two digits makes
  // name order equal to number order.
  for (int c = 0; c < 25; ++c) add_plain_edge(graph, tracks[c % 2], peer, fmt::format("OUT_{:02}", c));
  // Three rows fit without a cut, so the "more" line reports 0 for this direction.
  for (int c = 0; c < 3; ++c) add_plain_edge(graph, peer, tracks[0], fmt::format("IN_{}", c));
  return graph;
}

TEST(TypeDetail, Golden) {
  const DirGraph graph = golden_track_graph();
  // The two blurb values differ only at their end. Cut to 37 characters and three dots they look
  // alike, so the text appears once although unique is 2. The track_id values are longer than that
  // and still stay whole. A sample node shows at most four properties by name and passes over the
  // false flag: node 0 has no bpm, so it reaches genre, while node 1 stops at credits.
  EXPECT_EQ(detail_of(graph, "Track"), R"txt(  <type name="Track" count="1000" id_alias="track_id" title_alias="song_title" temporal_from="released" temporal_to="retired">
    <properties>
      <prop name="blurb" type="str" unique="2" vals="The quick brown fox jumps over the la..."/>
      <prop name="bpm" type="int" unique="3" coverage="99%" vals="90|100|110"/>
      <prop name="catalog" type="int" unique="16+" approx="true" constraint="unique" sample="0"/>
      <prop name="credits" type="list" unique="1" shape="list&lt;string&gt;" vals="[&quot;Ann&quot;, &quot;Bo&quot;]"/>
      <prop name="genre" type="str" unique="2" indexed="eq" vals="pop|rock"/>
      <prop name="isrc" type="str" unique="16+" approx="true" constraint="node_key" sample="ISRC0"/>
      <prop name="label_name" type="str" unique="2" constraint="not_null" vals="L0|L1"/>
      <prop name="matrix" type="list" unique="1" shape="list&lt;list&lt;integer&gt;&gt;" shape_inferred="true" vals="[[1, 2]]"/>
      <prop name="rare" type="str" unique="1" coverage="&lt;1%" vals="&lt;r&amp;d&gt;"/>
      <prop name="track_id" type="str" unique="2" vals="https://example.org/catalogue/tracks/original/alpha|https://example.org/catalogue/tracks/original/beta"/>
      <prop name="year" type="int" unique="4" indexed="range" declared_type="INTEGER" vals="2000|2001|2002|2003"/>
    </properties>
    <example query="MATCH (n:Track {track_id: 't0000'}) RETURN n"/>
    <connections>
      <out type="OUT_00" target="Peer" count="1"/>
      <out type="OUT_01" target="Peer" count="1"/>
      <out type="OUT_02" target="Peer" count="1"/>
      <out type="OUT_03" target="Peer" count="1"/>
      <out type="OUT_04" target="Peer" count="1"/>
      <out type="OUT_05" target="Peer" count="1"/>
      <out type="OUT_06" target="Peer" count="1"/>
      <out type="OUT_07" target="Peer" count="1"/>
      <out type="OUT_08" target="Peer" count="1"/>
      <out type="OUT_09" target="Peer" count="1"/>
      <out type="OUT_10" target="Peer" count="1"/>
      <out type="OUT_11" target="Peer" count="1"/>
      <out type="OUT_12" target="Peer" count="1"/>
      <out type="OUT_13" target="Peer" count="1"/>
      <out type="OUT_14" target="Peer" count="1"/>
      <out type="OUT_15" target="Peer" count="1"/>
      <out type="OUT_16" target="Peer" count="1"/>
      <out type="OUT_17" target="Peer" count="1"/>
      <out type="OUT_18" target="Peer" count="1"/>
      <out type="OUT_19" target="Peer" count="1"/>
      <in type="IN_0" source="Peer" count="1"/>
      <in type="IN_1" source="Peer" count="1"/>
      <in type="IN_2" source="Peer" count="1"/>
      <more out="5" in="0"/>
    </connections>
    <timeseries resolution="month" channels="plays,skips" units="plays=count,skips=count"/>
    <spatial location="lat,lon" geometry="area_wkt"/>
    <embeddings text_col="lyrics" dim="2" count="1"/>
    <embeddings text_col="summary" dim="3" count="2"/>
    <supporting>TrackCue[vs,vl], TrackStem[vs,vl,ts]</supporting>
    <samples>
      <node id="t0000" title="Song 0" blurb="The quick brown fox jumps over the la..." catalog="0" credits="[&quot;Ann&quot;, &quot;Bo&quot;]" genre="rock"/>
      <node id="t0001" title="Song 1" blurb="The quick brown fox jumps over the la..." bpm="100" catalog="1" credits="[&quot;Ann&quot;, &quot;Bo&quot;]"/>
    </samples>
  </type>
)txt");
}

// A type listing `positions` node positions that cycle over seven nodes (so evenly spaced
// samples meet them all), each with a mood of three values, and 60 listable property names (and the excluded ones) in its metadata.
DirGraph graph_of_positions(std::size_t positions) {
  // Lists the same seven nodes over and over, so a type of a million positions costs only seven
  // stored nodes.
  DirGraph graph;
  std::vector<std::uint32_t> nodes;
  for (int i = 0; i < 7; ++i) {
    nodes.push_back(add_own_map_node(graph, "Big", Value::int64(i), Value::string("b"),
                                    {{"mood", Value::string(fmt::format("m{}", i % 3))}}));
  }
  // Adding the nodes has already listed each of them once. The list is cleared first so that its
  // length ends up exactly `positions`.
  std::vector<std::uint32_t>& listed = graph.type_indices.entry_or_default("Big");
  listed.clear();
  // Position 7 is node 0 again, position 8 node 1, and so on. The moods run m0, m1, m2 across the
  // seven nodes.
  for (std::size_t i = 0; i < positions; ++i) listed.push_back(nodes[i % nodes.size()]);
  auto& metadata = (*graph.node_type_metadata)["Big"];
  for (int i = 0; i < 60; ++i) metadata[fmt::format("p{:02}", i)] = "Int64";
  // These nine names must not be counted or listed: the hint expects 60 properties, not 69.
  for (const char* excluded : {"id", "type", "title", "git_sha", "updated_at", "modified_by", "nid", "label",
                               "description"}) {
    metadata[excluded] = "String";
  }
  return graph;
}

TEST(TypeDetail, Cases) {
  {
    SCOPED_TRACE("a million nodes: sampled statistics");
    const std::string text = detail_of(graph_of_positions(1'000'000), "Big");
    // The statistics come from a sample, so the three moods are reported as "3+" and approximate.
    // The p names exist only in the metadata, without a value on any node, and get no line.
    EXPECT_EQ(lines_with(text, "<prop "),
              std::vector<std::string>{
                  R"(      <prop name="mood" type="str" unique="3+" approx="true" vals="m0|m1|m2"/>)"});
    EXPECT_EQ(lines_with(text, "<example "),
              std::vector<std::string>{R"(    <example query="MATCH (n:Big {id: 0}) RETURN n"/>)"});
  }
  {
    SCOPED_TRACE("above a million nodes: the names only");
    std::string names = "p00";
    // The hint names the first 30 of the 60 properties, p00 to p29, and ends with dots.
    for (int i = 1; i < 30; ++i) names += fmt::format(", p{:02}", i);
    // A single position more than in the case before changes the form: no line per property and no
    // example query, but the samples are still written.
    EXPECT_EQ(detail_of(graph_of_positions(1'000'001), "Big"),
              "  <type name=\"Big\" count=\"1000001\">\n"
              "    <properties count=\"60\" hint=\"" + names + ", ...\"/>\n"
              "    <samples>\n"
              "      <node id=\"0\" title=\"b\" mood=\"m0\"/>\n"
              "      <node id=\"1\" title=\"b\" mood=\"m1\"/>\n"
              "    </samples>\n"
              "  </type>\n");
  }
  {
    SCOPED_TRACE("only id, title and a flag false everywhere");
    DirGraph graph;
    add_own_map_node(graph, "Flag", Value::int64(1), Value::string("a"), {{"on", Value::boolean(false)}});
    add_own_map_node(graph, "Flag", Value::int64(2), Value::string("b"), {{"on", Value::boolean(false)}});
    // With nothing left to list, the properties element is omitted as a whole instead of being
    // written empty, and the samples leave the flag out too.
    EXPECT_EQ(detail_of(graph, "Flag"),
              "  <type name=\"Flag\" count=\"2\">\n"
              "    <example query=\"MATCH (n:Flag {id: 1}) RETURN n\"/>\n"
              "    <samples>\n"
              "      <node id=\"1\" title=\"a\"/>\n"
              "      <node id=\"2\" title=\"b\"/>\n"
              "    </samples>\n"
              "  </type>\n");
  }
  {
    SCOPED_TRACE("an unknown type");
    // An unknown type is not an error: it gets the bare element with count 0.
    EXPECT_EQ(detail_of(DirGraph(), "Ghost"), "  <type name=\"Ghost\" count=\"0\">\n  </type>\n");
  }
}

TEST(TypeDetail, IndexKindsOnDiskStorageUnderRecordingLayers) {
  // Declared before the graph, so it is destroyed after it and the directory outlives the storage
  // that uses it.
  const storage::testing::TempDir dir;
  auto graph = DirGraph::new_disk(dir / "graph");
  ASSERT_TRUE(graph.has_value()) << graph.error();
  using Names = std::vector<std::optional<std::string>>;
  datatypes::DataFrame places;
  ASSERT_TRUE(places.add_column("id", datatypes::ColumnType::Int64, std::vector<std::optional<std::int64_t>>{1, 2}));
  ASSERT_TRUE(places.add_column("town", datatypes::ColumnType::String, Names{"Oslo", "Lima"}));
  ASSERT_TRUE(places.add_column("region", datatypes::ColumnType::String, Names{"North", "South"}));
  ASSERT_TRUE(mutation::add_nodes(*graph, std::move(places), "Place", "id", std::nullopt, std::nullopt));
  // The call can succeed without making a persistent index, so the second member is checked as
  // well. Town is expected to show "eq,prefix", where the plain index on genre in the golden text
  // shows only "eq".
  const auto persistent = dir_graph::create_property_index_routed(*graph, "Place", "town");
  ASSERT_TRUE(persistent && persistent->second) << "a persistent index";
  ASSERT_TRUE(dir_graph::create_range_index(*graph, "Place", "region"));
  const std::vector<std::string> expected{
      R"(      <prop name="region" type="String" unique="2" indexed="range" vals="North|South"/>)",
      R"(      <prop name="town" type="String" unique="2" indexed="eq,prefix" vals="Lima|Oslo"/>)"};
  EXPECT_EQ(lines_with(detail_of(*graph, "Place"), "<prop "), expected);
  for (int layer = 0; layer < 2; ++layer) {
    // Each turn moves the current backend into a new recording layer and puts that in its place,
    // so two layers end up nested. The index kinds must still be found beneath both.
    graph->backend = storage::backend::GraphBackend::recording(std::move(graph->backend), false, false);
  }
  EXPECT_EQ(lines_with(detail_of(*graph, "Place"), "<prop "), expected) << "two recording layers";
}

TEST(TypeDetail, ConnectionsComeFromTheFirstSourceThatApplies) {
  DirGraph graph;
  const std::uint32_t a = add_own_map_node(graph, "A", Value::int64(1), Value::null());
  const std::uint32_t b = add_own_map_node(graph, "B", Value::int64(2), Value::null());
  add_plain_edge(graph, a, b, "X");
  // An edge from a node to itself belongs to both directions, so it is expected once under out and
  // once under in.
  add_plain_edge(graph, a, a, "SELF");
  {
    SCOPED_TRACE("a bounded walk");
    // The marker is four spaces and a bracket, which also matches deeper lines, so this covers
    // everything inside the type element. With equal counts SELF comes before X by name, although
    // X was added first.
    EXPECT_EQ(lines_with(detail_of(graph, "A"), "    <"),
              (std::vector<std::string>{R"(    <example query="MATCH (n:A {id: 1}) RETURN n"/>)",
                                        R"(    <connections>)", R"(      <out type="SELF" target="A" count="1"/>)",
                                        R"(      <out type="X" target="B" count="1"/>)",
                                        R"(      <in type="SELF" source="A" count="1"/>)", R"(    </connections>)",
                                        R"(    <samples>)",
                                        R"(      <node id="1" title=""/>)", R"(    </samples>)"}));
  }
  {
    SCOPED_TRACE("the caller's schemas, without an entry for the type");
    // A map passed by the caller is final: without an entry for A the connections are left out,
    // and the edges in the graph are not walked instead.
    const NeighborSchemas schemas{{"B", NeighborsSchema{}}};
    EXPECT_TRUE(lines_with(detail_of(graph, "A", 40, &schemas), "connections").empty());
  }
  {
    SCOPED_TRACE("the validated cache: by count, equal counts in row order");
    // The rows differ from the real edges on purpose: Y and Z do not exist in the graph, so seeing
    // them proves that the cache was read. X now precedes SELF because equal counts keep the row
    // order.
    dir_graph::install_type_connectivity(graph, {{"A", "X", "B", 1}, {"A", "SELF", "A", 1}, {"A", "Y", "B", 0},
                                                 {"B", "Z", "A", 3}});
    // The counts repeat the total of each connection type in the rows above: 1, 1, 0 and 3.
    dir_graph::install_edge_type_counts(
        graph, std::make_shared<const dir_graph::EdgeTypeCounts>(dir_graph::EdgeTypeCounts{
                   {"X", 1}, {"SELF", 1}, {"Y", 0}, {"Z", 3}}));
    EXPECT_EQ(lines_with(detail_of(graph, "A"), "      <o"),
              (std::vector<std::string>{R"(      <out type="X" target="B" count="1"/>)",
                                        R"(      <out type="SELF" target="A" count="1"/>)",
                                        R"(      <out type="Y" target="B" count="0"/>)"}));
    EXPECT_EQ(lines_with(detail_of(graph, "A"), "      <in"),
              (std::vector<std::string>{R"(      <in type="Z" source="B" count="3"/>)",
                                        R"(      <in type="SELF" source="A" count="1"/>)"}));
  }
}

TEST(TypeDetail, SamplesSkipAPositionWithoutANodeAndTryNoThird) {
  DirGraph graph;
  add_own_map_node(graph, "S", Value::int64(1), Value::string("one"));
  add_own_map_node(graph, "S", Value::int64(2), Value::string("two"));
  std::vector<std::uint32_t>& listed = graph.type_indices.entry_or_default("S");
  // Position 77 has no node behind it and now comes first. It uses up one of the two sample
  // places, so only node 1 is written and node 2 does not move up.
  listed.insert(listed.begin(), 77);
  EXPECT_EQ(lines_with(detail_of(graph, "S"), "<node "),
            std::vector<std::string>{R"(      <node id="1" title="one"/>)"});
}

TEST(TypeDetail, SampleNodesWriteStoredIdAndTitleOnce) {
  DirGraph graph;
  // The property map repeats the id and title that the node already has as fields. Each must
  // appear once in the sample, with year as the only extra attribute.
  add_own_map_node(graph, "Album", Value::int64(1000), Value::string("Album 0"),
                   {{"title", Value::string("Album 0")}, {"id", Value::int64(1000)}, {"year", Value::int64(1999)}});
  EXPECT_EQ(lines_with(detail_of(graph, "Album"), "<node "),
            std::vector<std::string>{R"(      <node id="1000" title="Album 0" year="1999"/>)"});
}

// Each case is checked twice: as the escaped text in the attribute, and as a query that the Cypher
// parser must accept with the expected number of clauses.
TEST(TypeDetail, ExampleQuery) {
  struct Case {
    const char* name;
    std::string type;
    std::optional<std::string> id_alias;
    Value id;
    std::string query;  // as the attribute holds it
    // MATCH and RETURN make two; the query for a node without an id adds LIMIT as a third.
    std::size_t clauses;
  };
  // String ids get a backslash before an apostrophe and a doubled backslash. A list id is written
  // as a quoted string of its text, so it needs the Cypher escape and the quote entities together.
  // Names that are not plain identifiers go between backticks, and a backtick inside is doubled:
  // a`b becomes `a``b`.
  const Case cases[] = {
      {"string id", "Person", std::nullopt, Value::string("O'Brien\\1"),
       R"(MATCH (n:Person {id: 'O\'Brien\\1'}) RETURN n)", 2},
      {"integer id", "Person", std::nullopt, Value::int64(42), "MATCH (n:Person {id: 42}) RETURN n", 2},
      {"float id", "Person", std::nullopt, Value::float64(2.5), "MATCH (n:Person {id: 2.5}) RETURN n", 2},
      {"list id", "Person", std::nullopt, Value::list({Value::string("it's")}),
       R"(MATCH (n:Person {id: '[&quot;it\'s&quot;]'}) RETURN n)", 2},
      {"no id", "Person", std::nullopt, Value::null(), "MATCH (n:Person) RETURN n LIMIT 25", 3},
      {"quoted names", "My Type", "track id", Value::int64(7), "MATCH (n:`My Type` {`track id`: 7}) RETURN n", 2},
      {"crafted label", "T) MATCH (m) DETACH DELETE m //", std::nullopt, Value::int64(1),
       "MATCH (n:`T) MATCH (m) DETACH DELETE m //` {id: 1}) RETURN n", 2},
      {"backtick", "a`b", std::nullopt, Value::int64(1), "MATCH (n:`a``b` {id: 1}) RETURN n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirGraph graph;
    add_own_map_node(graph, c.type, c.id, Value::null());
    // Set only where the case has one; otherwise the query matches on "id".
    if (c.id_alias) (*graph.id_field_aliases)[c.type] = *c.id_alias;
    EXPECT_EQ(example_line(graph, c.type), fmt::format("    <example query=\"{}\"/>", c.query));
    // The parser must see what a reader of the attribute gets, so the entities are turned back
    // first.
    const auto parsed = languages::cypher::parser::parse_cypher(with_quotes_unescaped(c.query));
    // Ends the whole test at the first query that does not parse, because the next line reads the
    // parsed result.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    // If the label with MATCH and DELETE in it ended its quoting early, the parser would find more
    // than the two clauses.
    EXPECT_EQ(parsed->clauses.size(), c.clauses) << "the query stays the one MATCH it reads as";
  }
}

}  // namespace
}  // namespace ombrel::graph::introspection::describe
