/*
 * Checks the description of a graph small enough for each core type to get a full entry. A small
 * music graph is built by hand and its whole description is compared with one golden text, so a
 * change in any section shows up there; shorter tests cover the empty graph and the order of
 * types. A last test runs the scan that counts neighbours per type on a memory and a disk storage,
 * with a deleted node in both. That scan must give equal results on the two, although the deletion
 * leaves different traces in them.
 */
#include "ombrel/graph/introspection/describe/inventory_detailed.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../connectivity_fixture.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/ontology/ontology_store.hpp"
#include "own_map_node.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using testing::add_own_map_node;
using testing::add_plain_edge;

// Uses default options apart from the style. A failed description becomes a test failure and empty
// text, which then differs from whatever the caller expects.
std::string full_text_of(const DirGraph& graph, HintStyle style = HintStyle::Mcp) {
  DescribeOptions options;
  options.hint_style = style;
  const auto text = compute_description(graph, options);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// Two tracks by one artist on one album, each in a genre and a key; a stem under Track; a
// second album deleted with its edge; a key related to itself. Album and Artist, never linked,
// share a bpm value.
DirGraph small_music_graph() {
  DirGraph graph;
  // The ampersand is there to be escaped: the golden text has it as an entity.
  graph.graph_instructions[""] = "Music library & playlists";
  graph.user_schema_version = 3;
  // The store is filled while it can still be changed and then moved into a shared pointer to
  // const, the form in which the graph holds it. Indexing a class name is enough to declare it;
  // the golden text shows such a class with advisory enforcement.
  ontology::OntologyStore store;
  store.classes["Track"];
  store.classes["Artist"];
  store.relationships["BY"].domain = "Track";
  store.relationships["BY"].range = "Artist";
  graph.ontology = std::make_shared<const ontology::OntologyStore>(std::move(store));
  (*graph.node_type_metadata)["Track"] = {{"bpm", "Int64"}};
  (*graph.node_type_metadata)["Artist"] = {{"bpm", "Int64"}};
  (*graph.node_type_metadata)["Album"] = {{"bpm", "Int64"}};
  // This entry alone makes Stem a supporting type. It gets no entry of its own in the golden text
  // and appears as a descriptor under Track.
  graph.parent_types->emplace("Stem", "Track");

  // The value 120 is stored before 90, yet the golden text lists 90 first, so the order of values
  // does not come from insertion. Track shares 90 with Artist and Album but is linked to both,
  // which leaves Album and Artist as the one join candidate.
  const auto t1 = add_own_map_node(graph, "Track", Value::int64(1), Value::string("One"), {{"bpm", Value::int64(120)}});
  const auto t2 = add_own_map_node(graph, "Track", Value::int64(2), Value::string("Two"), {{"bpm", Value::int64(90)}});
  const auto artist = add_own_map_node(graph, "Artist", Value::int64(10), Value::string("Band"), {{"bpm", Value::int64(90)}});
  const auto album = add_own_map_node(graph, "Album", Value::int64(20), Value::string("First"), {{"bpm", Value::int64(90)}});
  // Has to be the last Album added, since its entry is later taken back from the end of that
  // type's list.
  const auto gone = add_own_map_node(graph, "Album", Value::int64(21), Value::string("Gone"));
  const auto genre = add_own_map_node(graph, "Genre", Value::int64(30), Value::string("Jazz"));
  const auto key = add_own_map_node(graph, "Key", Value::int64(40), Value::string("C major"));
  const auto stem = add_own_map_node(graph, "Stem", Value::int64(50), Value::string("Drums"));
  for (const auto track : {t1, t2}) {
    add_plain_edge(graph, track, artist, "BY");
    add_plain_edge(graph, track, album, "ON");
    add_plain_edge(graph, track, genre, "IN_GENRE");
    add_plain_edge(graph, track, key, "IN_KEY");
  }
  // The loop made 8 edges and these four lines bring the total to 12. Removing the album takes
  // this one with it, which leaves the 11 edges and 7 nodes of the golden root line.
  add_plain_edge(graph, t1, gone, "ON");
  // A self-relation must appear in both the outgoing and the incoming list of Key, but just once
  // in the connection map.
  add_plain_edge(graph, key, key, "RELATIVE_OF");
  add_plain_edge(graph, stem, t1, "STEM_OF");
  add_plain_edge(graph, stem, artist, "PLAYED_BY");
  // EXPECT is used because ASSERT returns without a value and does not compile in a function that
  // returns a graph.
  EXPECT_TRUE(graph.backend.remove_node(gone).value());
  // The type index is separate from the storage, so the removed node has to be taken out of it as
  // well. Otherwise Album would still list two nodes in the index.
  graph.type_indices.undo_append("Album", gone);
  return graph;
}

// Root counts are the storage's (the deleted album and its edge gone); types by name; Stem has
// no detail but appears in Artist's and Track's lists; STEM_OF only links Stem to its parent
// and PLAYED_BY has no core source, so neither is in the connection map.
const char* const kSmallGolden = R"golden(<graph ombrel_version="0.17.1" nodes="7" edges="11">
  <instructions>Music library &amp; playlists</instructions>
  <conventions>All nodes have .id and .title</conventions>
  <ontology classes="2" relationships="1" note="declared semantic layer (annotations, not axioms — SKOS in spirit): no-arg rule procedures and CALL ontology_audit() read these declarations; distinct from the parent_types ownership tiering">
    <class name="Artist" count="1" enforcement="advisory"/>
    <class name="Track" count="2" enforcement="advisory"/>
    <relationship name="BY" from="Track" to="Artist" enforcement="advisory"/>
  </ontology>
  <user-schema-version>3</user-schema-version>
  <types>
    <type name="Album" count="1">
      <properties>
        <prop name="bpm" type="Int64" unique="1" vals="90"/>
      </properties>
      <example query="MATCH (n:Album {id: 20}) RETURN n"/>
      <connections>
        <in type="ON" source="Track" count="2"/>
      </connections>
      <samples>
        <node id="20" title="First" bpm="90"/>
      </samples>
    </type>
    <type name="Artist" count="1">
      <properties>
        <prop name="bpm" type="Int64" unique="1" vals="90"/>
      </properties>
      <example query="MATCH (n:Artist {id: 10}) RETURN n"/>
      <connections>
        <in type="BY" source="Track" count="2"/>
        <in type="PLAYED_BY" source="Stem" count="1"/>
      </connections>
      <samples>
        <node id="10" title="Band" bpm="90"/>
      </samples>
    </type>
    <type name="Genre" count="1">
      <example query="MATCH (n:Genre {id: 30}) RETURN n"/>
      <connections>
        <in type="IN_GENRE" source="Track" count="2"/>
      </connections>
      <samples>
        <node id="30" title="Jazz"/>
      </samples>
    </type>
    <type name="Key" count="1">
      <example query="MATCH (n:Key {id: 40}) RETURN n"/>
      <connections>
        <out type="RELATIVE_OF" target="Key" count="1"/>
        <in type="IN_KEY" source="Track" count="2"/>
        <in type="RELATIVE_OF" source="Key" count="1"/>
      </connections>
      <samples>
        <node id="40" title="C major"/>
      </samples>
    </type>
    <type name="Track" count="2">
      <properties>
        <prop name="bpm" type="Int64" unique="2" vals="90|120"/>
      </properties>
      <example query="MATCH (n:Track {id: 1}) RETURN n"/>
      <connections>
        <out type="BY" target="Artist" count="2"/>
        <out type="IN_GENRE" target="Genre" count="2"/>
        <out type="IN_KEY" target="Key" count="2"/>
        <out type="ON" target="Album" count="2"/>
        <in type="STEM_OF" source="Stem" count="1"/>
      </connections>
      <supporting>Stem[vs,vl]</supporting>
      <samples>
        <node id="1" title="One" bpm="120"/>
        <node id="2" title="Two" bpm="90"/>
      </samples>
    </type>
  </types>
  <connections>
    <conn type="BY" count="2" from="Track" to="Artist"/>
    <conn type="IN_GENRE" count="2" from="Track" to="Genre"/>
    <conn type="IN_KEY" count="2" from="Track" to="Key"/>
    <conn type="ON" count="2" from="Track" to="Album"/>
    <conn type="RELATIVE_OF" count="1" from="Key" to="Key"/>
  </connections>
  <extensions>
    <algorithms hint="CALL proc() YIELD node, col — score (pagerank/betweenness/degree/closeness), community (louvain/leiden/label_propagation), component (connected_components), coreness (k_core), coefficient (clustering_coefficient), cluster (cluster), dependency_count (ready_set — nodes whose outgoing-E dependencies all satisfy a `done` predicate). Algorithms take optional {node_type, relationship} scoping."/>
    <rules hint="CALL proc(...) YIELD ... — structural validators. Unary: orphan_node, self_loop, missing_required_edge, missing_inbound_edge, duplicate_title, duplicate_id, null_property. Pair: cycle_2step, inverse_violation, parallel_edges. Schema: type_domain_violation, type_range_violation, edge_property_violation (ontology property checks). Cardinality: cardinality_violation. Triple: transitivity_violation. Projection: outline({root, root_type?, edge}) YIELD node, depth, parent_id, node_type, node_id_type, parent_type, parent_id_type, node_token, parent_token (BFS tree; tokens are result-local identity keys; render via ombrel.outline). Compose with WHERE/RETURN/aggregation as normal Cypher rows."/>
    <cypher hint="Standard openCypher is supported — MATCH/OPTIONAL MATCH/WHERE/WITH/UNWIND/RETURN, ORDER BY/SKIP/LIMIT, DISTINCT, variable-length paths, and the usual aggregates (count/sum/avg/min/max/collect) all work; write ordinary Cypher, not a dialect. The items listed here are Ombrel EXTENSIONS on top of it: ||, =~, coalesce(), CALL ombrel.cluster/ombrel.pagerank/ombrel.louvain/..., distance(), contains(). graph_overview(cypher=True) for reference, graph_overview(cypher=['topic']) for detailed docs."/>
    <fluent_api hint="Method-chaining API: select/where/traverse/collect. graph_overview(fluent=True) for reference, graph_overview(fluent=['topic']) for detailed docs."/>
    <connections hint="graph_overview(connections=True) for all connection types, graph_overview(connections=['TYPE']) for deep-dive with properties and samples."/>
    <temporal hint="valid_at(entity, date, 'from', 'to'), valid_during(entity, start, end, 'from', 'to') — temporal filtering on nodes/edges. NULL = open-ended."/>
    <bug_report hint="bug_report(query, result, expected, description) — file a Cypher bug report to reported_bugs.md."/>
    <indexing hint="Properties annotated indexed='eq' are O(log N) via MATCH (n:T {prop: value}); indexed='eq,prefix' also accelerates WHERE n.prop STARTS WITH 'x' (the sorted disk-backed string index only); indexed='range' accelerates &lt;, &lt;=, &gt;, &gt;= and ORDER BY. Prefer anchored queries over unanchored scans; Python and the MCP server apply a default Cypher deadline of 3 minutes (override per-call with timeout_ms, or globally in Python with set_default_timeout); the CLI and the Bolt server apply none."/>
  </extensions>
  <exploration_hints>
    <join_candidates>
      <candidate left="Album.bpm" left_unique="1" right="Artist.bpm" right_unique="1" overlap="1" hint="Possible name-based link"/>
    </join_candidates>
  </exploration_hints>
</graph>)golden";

// The comparison is exact, down to indentation and the absence of a newline at the end. The two
// counts after it tie the numbers in the root line to the storage.
TEST(FullDescription, SmallGolden) {
  const DirGraph graph = small_music_graph();
  EXPECT_EQ(full_text_of(graph), kSmallGolden);
  EXPECT_EQ(graph.backend.node_count(), 7u);
  EXPECT_EQ(graph.backend.edge_count(), 11u);
}

// With no types the types element is still written as an opening and a closing line, while the
// connection map shrinks to a single empty element.
TEST(FullDescription, SmallEmptyGraph) {
  const DirGraph graph;
  const std::string text = full_text_of(graph, HintStyle::Cli);
  EXPECT_TRUE(text.starts_with("<graph ombrel_version=\"0.17.1\" nodes=\"0\" edges=\"0\">\n"
                               "  <conventions>All nodes have .id and .title</conventions>\n"
                               "  <types>\n  </types>\n  <connections/>\n  <extensions>\n    <algorithms "))
      << text;
  // The text before the closing tag is the end of the indexing hint, so neither exploration hints
  // nor a closing usage hint may follow the extensions.
  EXPECT_TRUE(text.ends_with("none.\"/>\n  </extensions>\n</graph>")) << text;
  // Searches with the attribute name included, because the empty connections element is present
  // and would match a shorter text.
  EXPECT_EQ(text.find("<connections hint"), std::string::npos);
}

// The <type name=...> values of `text`, in order.
std::vector<std::string> described_type_names(const std::string& text) {
  // Reads the names from the description itself, so the order checked is the order of output.
  // Names are returned as written, with any escaping left in.
  std::vector<std::string> names;
  const std::string marker = "    <type name=\"";
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    const std::size_t start = at + marker.size();
    names.push_back(text.substr(start, text.find('"', start) - start));
  }
  return names;
}

TEST(FullDescription, SmallTypesInByteOrder) {
  DirGraph graph;
  // Added in an order that is neither the expected one nor its reverse. In byte order capitals
  // come before small letters, so Zebra precedes apple; an order that ignores case would put it
  // last.
  for (const char* type : {"apple", "Zebra", "Apple"}) add_own_map_node(graph, type, Value::int64(1), Value::null());
  EXPECT_EQ(described_type_names(full_text_of(graph)), (std::vector<std::string>{"Apple", "Zebra", "apple"}));
}

using Neighbors = std::vector<NeighborConnection>;

// a (A), b1 and b2 (B), c and d (C): a -> a of SELF, a -> b1 of Y and X, a -> c of X, a -> d of
// X, b2 -> a of Y; then d is deleted (on disk only its slot dies).
void build_scan_fixture(DirGraph& graph, introspection::testing::GraphBackend backend) {
  using namespace introspection::testing;
  // Names are registered with the graph first, while the storage is filled on its own and moved
  // into the graph at the end.
  intern_names(graph, {"A", "B", "C", "SELF", "X", "Y"});
  const auto nodes = add_typed_nodes(graph, backend, {"A", "B", "B", "C", "C"});
  // Each triple holds two positions in the node list, source and target, and the connection type:
  // {0, 3, "X"} is a -> c. Y is added before X so that sorted output differs from insertion order.
  add_fixture_edges(backend, nodes, {{0, 0, "SELF"}, {0, 1, "Y"}, {0, 1, "X"}, {0, 3, "X"}, {0, 4, "X"}, {2, 0, "Y"}});
  // disk_mut gives a null pointer for the memory storage, which then takes the ordinary removal.
  // On disk the edge from a to d outlives its target, so the scan itself has to leave it out.
  if (DiskGraph* disk = backend.disk_mut()) {
    kill_disk_slot(*disk, nodes[4]);
  } else {
    // ASSERT works here because the function returns nothing, but it leaves just this function:
    // the calling test would go on with a graph whose storage was not set.
    ASSERT_TRUE(backend.remove_node(nodes[4]).value());
  }
  graph.backend = std::move(backend);
}

TEST(FullDescription, SmallNeighbourScanOnEveryStorage) {
  using introspection::testing::GraphBackend;
  // Declared before the storages so that it is destroyed after them; the disk storage keeps its
  // files in this directory.
  const introspection::testing::TempDir dir;
  struct Storage {
    const char* name;
    GraphBackend backend;
  } storages[] = {{"memory", GraphBackend::memory(storage::StableGraph())},
                  {"disk", introspection::testing::disk_backend(dir)}};
  // The reference is not const because the storage is moved out into the graph, so a storage
  // serves for one pass. The trace adds its name to any failure in the loop body.
  for (Storage& storage : storages) {
    SCOPED_TRACE(storage.name);
    DirGraph graph;
    build_scan_fixture(graph, std::move(storage.backend));
    const NeighborSchemas schemas = count_all_neighbor_schemas(graph);
    // Stops the test on a wrong number of types, before the lookups below, which throw on a
    // missing key.
    ASSERT_EQ(schemas.size(), 3u);
    // a has two X edges into type C, to c and to d. The expected count of 1 is what remains once d
    // is deleted; counting the dead end would give 2.
    EXPECT_EQ(schemas.at("A").outgoing, (Neighbors{{"SELF", "A", 1}, {"X", "B", 1}, {"X", "C", 1}, {"Y", "B", 1}}))
        << "by connection type, then peer; the edge to the deleted C is not counted";
    // The self edge is counted once in each direction. The Y entry comes from b2.
    EXPECT_EQ(schemas.at("A").incoming, (Neighbors{{"SELF", "A", 1}, {"Y", "B", 1}}));
    // Entries are per type, not per node: the outgoing Y belongs to b2 and the two incoming edges
    // to b1.
    EXPECT_EQ(schemas.at("B"), (NeighborsSchema{{{"Y", "A", 1}}, {{"X", "A", 1}, {"Y", "A", 1}}}));
    EXPECT_EQ(schemas.at("C"), (NeighborsSchema{{}, {{"X", "A", 1}}}));
  }
}

}  // namespace
}  // namespace ombrel::graph::introspection::describe
