/*
 * Checks compute_description, which turns a set of options into either a text or an error message.
 * A type search, connections, Cypher topics and fluent topics are focused requests: their texts
 * are joined in that order without a root element, and one failure discards what was already
 * written. Without a focused request the answer is a <graph> element, either the inventory for the
 * graph's scale or the details of the requested node types. The tests also pin the scale limits,
 * the caches that a type search fills, and the wording for unknown names.
 */
#include "ombrel/graph/introspection/describe/describe.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/reference/query_reference.hpp"
#include "ombrel/graph/ontology/ontology_store.hpp"
#include "own_map_node.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using dir_graph::DirGraph;

// Lists `count` node types T0000, T0001, ... in the type index, one node each.
void list_numbered_types(DirGraph& graph, std::size_t count) {
  // Only the type index is filled. The graph itself gains no nodes, which is why the inventory of
  // the extreme graph below reports nodes="0" beside 5001 types.
  for (std::uint32_t i = 0; i < count; ++i) graph.type_indices.push_to_type(fmt::format("T{:04}", i), i);
}

// A graph of `count` type names: Person and fillers N000, N001, ...
DirGraph graph_with_person(std::size_t count) {
  // Person is part of `count`: the loop starts at 1, so a count of 3 gives Person, N001 and N002.
  DirGraph graph;
  graph.type_indices.push_to_type("Person", 0);
  for (std::uint32_t i = 1; i < count; ++i) graph.type_indices.push_to_type(fmt::format("N{:03}", i), i);
  return graph;
}

// Sets no focused request, so the call reaches the <graph> output. An empty list asks for the
// inventory instead of single types.
DescribeOptions describe_types(std::vector<std::string> types, HintStyle style = HintStyle::Mcp) {
  DescribeOptions options;
  options.types = std::move(types);
  options.hint_style = style;
  return options;
}

// The message of the Cypher reference for a name that is no topic, with its whole list.
std::string unknown_cypher_topic_message(const std::string& name) {
  // The partial text is thrown away. Reading error() is valid only after a failure, so `name` must
  // not be a real topic. Since the message comes from the reference itself, the tests check that
  // it is passed on unchanged, whatever its wording.
  std::string scratch;
  const std::string topics[] = {name};
  return reference::write_cypher_topics(scratch, topics, HintStyle::Mcp).error();
}

TEST(DescribeEntry, ScaleTiersCountCoreTypes) {
  // The pairs sit on both sides of each limit: 15, 200 and 5000 still belong to the smaller scale,
  // and one type more moves the graph up.
  const std::pair<std::size_t, GraphScale> cases[] = {
      {0, GraphScale::Small},      {15, GraphScale::Small},  {16, GraphScale::Medium},
      {200, GraphScale::Medium},   {201, GraphScale::Large}, {5000, GraphScale::Large},
      {5001, GraphScale::Extreme},
  };
  for (const auto& [count, scale] : cases) {
    DirGraph graph;
    list_numbered_types(graph, count);
    EXPECT_EQ(graph_scale(graph), scale) << count;
  }
  DirGraph graph;
  list_numbered_types(graph, 20);
  // Five of the 20 listed types get a parent, which leaves 15 core types. That is the last count
  // that is still Small; counting all 20 would give Medium.
  for (int i = 0; i < 5; ++i) (*graph.parent_types)[fmt::format("T{:04}", i)] = "T0019";
  (*graph.parent_types)["NotAType"] = "T0019";
  EXPECT_EQ(graph_scale(graph), GraphScale::Small) << "supporting types do not count";
}

TEST(DescribeEntry, FocusedRequestsWriteNoRoot) {
  DirGraph graph = graph_with_person(3);
  DescribeOptions options = describe_types({"Person"});
  // The options are changed step by step from here on, and the connections overview stays
  // requested throughout. Its text is therefore already written when a later topic fails.
  options.connections = Overview{};
  EXPECT_EQ(compute_description(graph, options), "<connections/>\n") << "types beside a focused request are ignored";

  options.cypher = Topics{{"nosuch"}};
  EXPECT_EQ(compute_description(graph, options), std::unexpected(unknown_cypher_topic_message("nosuch")))
      << "no partial text";
  // The Cypher request has to succeed now, otherwise its error would hide the one for the fluent
  // topic.
  options.cypher = Overview{};
  options.fluent = Topics{{"nosuch"}};
  EXPECT_EQ(compute_description(graph, options),
            std::unexpected(std::string("Unknown fluent API topic 'nosuch'. Available: select, where, traverse, compare, "
                                        "spatial, temporal, retrieval, statistics, algorithms, vectors, timeseries, "
                                        "mutation, loading, export, indexes, set_ops, subgraph, schema, transactions")));
  // An empty topic list gives the fluent overview rather than an empty answer.
  options.fluent = Topics{};
  std::string expected = "<connections/>\n";
  // The expected text is built with the reference writers, so a change to the reference pages does
  // not break this test; only the order and the joining are fixed here.
  reference::write_cypher_overview(expected, HintStyle::Mcp);
  reference::write_fluent_overview(expected, HintStyle::Mcp);
  EXPECT_EQ(compute_description(graph, options), expected) << "the Cypher overview, then the fluent one";
}

TEST(TypeSearch, WarmUp) {
  DescribeOptions options;
  options.type_search = "t0000";
  // Warming starts where the graph becomes Large: at 200 core types both caches stay empty, at 201
  // both are filled as a side effect of the search. Each round needs a new graph because a filled
  // cache would carry over.
  for (const auto& [types, warmed] : {std::pair{200, false}, std::pair{201, true}}) {
    DirGraph graph;
    list_numbered_types(graph, types);
    const auto text = compute_description(graph, options);
    ASSERT_TRUE(text.has_value());
    // The lower-case pattern finds T0000, so the search ignores case, and the four digits make it
    // the only match.
    EXPECT_TRUE(text->starts_with("<type_search pattern=\"t0000\" matches=\"1\" depth=\"1\">\n")) << *text;
    EXPECT_EQ(dir_graph::has_type_connectivity_cache(graph), warmed) << types;
    EXPECT_EQ(dir_graph::has_edge_type_counts_cache(graph), warmed) << types;
  }
  DirGraph counted;
  list_numbered_types(counted, 201);
  // KEPT is no connection type of this graph, so counting again could not reproduce the entry.
  const auto kept = std::make_shared<const dir_graph::EdgeTypeCounts>(dir_graph::EdgeTypeCounts{{"KEPT", 7}});
  dir_graph::install_edge_type_counts(counted, kept);
  ASSERT_TRUE(compute_description(counted, options).has_value());
  EXPECT_TRUE(dir_graph::has_type_connectivity_cache(counted));
  // Compares the pointers, not the contents: even an equal table built anew would fail. The
  // missing connectivity cache is still filled beside it.
  EXPECT_EQ(dir_graph::get_edge_type_counts(counted), kept) << "counts already there stay";

  options.connections = Overview{};
  options.cypher = Topics{{"nosuch"}};
  EXPECT_EQ(compute_description(counted, options), std::unexpected(unknown_cypher_topic_message("nosuch")))
      << "the search written before is dropped";
}

TEST(DescribeEntry, ConnectionTopicsFailWithoutText) {
  DirGraph graph = graph_with_person(3);
  DescribeOptions options;
  options.type_search = "person";
  options.connections = Topics{{"KNOWS"}};
  // The graph has no connection types, so the list after "Available:" stays blank.
  EXPECT_EQ(compute_description(graph, options),
            std::unexpected(std::string("Connection type 'KNOWS' not found. Available: ")))
      << "the search written before is dropped";
  // An empty topic list is no error but yields an empty element. It follows </type_search>
  // directly because the search text does not end in a line break.
  options.connections = Topics{};
  const auto text = compute_description(graph, options);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->ends_with("</type_search><connections>\n</connections>\n")) << *text;
}

TEST(DescribeEntry, ExtremeGraphsGetTheExtremeInventory) {
  DirGraph extreme;
  // 5001 is the first count above the limit for Large.
  list_numbered_types(extreme, 5001);
  extreme.graph_instructions[""] = "big";
  const auto text = compute_description(extreme, describe_types({}, HintStyle::Cli));
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with("<graph ombrel_version=\"0.17.1\" nodes=\"0\" edges=\"0\" types=\"5001\" "
                                "connection_types=\"0\">\n  <instructions>big</instructions>\n"))
      << *text;
  // The hints use the command-line form because of the Cli style, and the text ends at </graph>
  // without a line break.
  EXPECT_TRUE(text->ends_with("ombrel describe GRAPH --connection-types P31        — connection detail: per-pair "
                              "counts, properties, samples</search_hint>\n</graph>"));
}

TEST(DescribeEntry, NotFoundListsUpToAHundredNamesByBytes) {
  // Person and 99 fillers make exactly 100 names, the largest number that is still listed in full.
  DirGraph graph = graph_with_person(100);
  // The expected list is in byte order, so the fillers come before Person although Person was
  // added first.
  std::string available = "N001";
  for (int i = 2; i < 100; ++i) available += fmt::format(", N{:03}", i);
  available += ", Person";
  // Person exists and is passed over, so the message concerns Persn. One missing name fails the
  // whole request, with no description of the types that were found.
  EXPECT_EQ(compute_description(graph, describe_types({"Person", "Persn"})),
            std::unexpected("Node type 'Persn' not found. Did you mean 'Person'? Available: " + available));
  // Both types are missing here. The first 26 characters are enough to tell which one is reported,
  // and the swapped request below gives the other name.
  EXPECT_EQ(compute_description(graph, describe_types({"Persn", "Ghost"})).error().substr(0, 26),
            "Node type 'Persn' not foun")
      << "the first missing name in request order";
  EXPECT_EQ(compute_description(graph, describe_types({"Ghost", "Persn"})).error().substr(0, 29),
            "Node type 'Ghost' not found. ");
}

TEST(DescribeEntry, NotFoundPointsToTheTypeSearchAboveAHundredNames) {
  DirGraph graph = graph_with_person(250);
  // With 250 names the list gives way to a hint for the type search. The suggestion of a similar
  // name stays.
  EXPECT_EQ(compute_description(graph, describe_types({"Persn"})),
            std::unexpected(std::string("Node type 'Persn' not found. Did you mean 'Person'? 250 types in graph — use "
                                        "graph_overview(type_search='persn') to search.")));
  EXPECT_EQ(compute_description(graph, describe_types({"Persn"}, HintStyle::Cli)),
            std::unexpected(std::string("Node type 'Persn' not found. Did you mean 'Person'? 250 types in graph — use "
                                        "ombrel describe GRAPH --type-search persn to search.")));
  // Lower-casing covers letters beyond ASCII, as Å becomes å. The angle brackets stay as they are
  // because the message is plain text, not markup, and no name is close enough for a suggestion.
  EXPECT_EQ(compute_description(graph, describe_types({"ÅSA<x>"}, HintStyle::Api)),
            std::unexpected(std::string("Node type 'ÅSA<x>' not found. 250 types in graph — use "
                                        "describe(type_search='åsa<x>') to search.")))
      << "the name is inserted unchanged, lower-cased only in the hint";
}

// Two tracks by one artist, an ontology over both types and a genre, instructions and a user
// schema version.
DirGraph type_focused_music_graph() {
  using datatypes::Value;
  using testing::add_own_map_node;
  DirGraph graph;
  // Both tracks have a bpm but only this one has a genre, which gives genre its 50% coverage. The
  // ampersand in the title checks the escaping in the samples.
  const std::uint32_t first = add_own_map_node(graph, "Track", Value::string("t1"), Value::string("Blue & Green"),
                                               {{"bpm", Value::int64(120)}, {"genre", Value::string("jazz")}});
  const std::uint32_t second =
      add_own_map_node(graph, "Track", Value::string("t2"), Value::string("Red"), {{"bpm", Value::int64(96)}});
  const std::uint32_t artist = add_own_map_node(graph, "Artist", Value::string("a1"), Value::string("Ann"));
  for (const std::uint32_t track : {first, second}) testing::add_plain_edge(graph, track, artist, "BY");
  ontology::OntologyStore store;
  // Naming a class through the index operator is enough to declare it, so Artist and Genre exist
  // with default settings.
  store.classes["Track"].required_properties = {"bpm"};
  store.classes["Artist"];
  store.classes["Genre"];
  store.relationships["BY"].domain = "Track";
  store.relationships["BY"].range = "Artist";
  store.relationships["IN_GENRE"].range = "Genre";
  // The store is filled first and then moved into a shared constant object, so later changes have
  // to go through a new store.
  graph.ontology = std::make_shared<const ontology::OntologyStore>(std::move(store));
  graph.graph_instructions[""] = "Tracks <by> artists & genres";
  graph.user_schema_version = 3;
  return graph;
}

TEST(TypeFocused, Golden) {
  const DirGraph graph = type_focused_music_graph();
  // Track is requested twice on purpose: repeated names are not merged, and the expected text
  // contains the same block twice.
  DescribeOptions options = describe_types({"Track", "Track"});
  options.value_len_limit = 40;
  // The bpm values appear as 96 and then 120, although 120 was added first and would also come
  // first as text, so numbers are ordered by value.
  const std::string track =
      R"(  <type name="Track" count="2">
    <properties>
      <prop name="bpm" type="int" unique="2" vals="96|120"/>
      <prop name="genre" type="str" unique="1" coverage="50%" vals="jazz"/>
    </properties>
    <example query="MATCH (n:Track {id: 't1'}) RETURN n"/>
    <connections>
      <out type="BY" target="Artist" count="2"/>
    </connections>
    <samples>
      <node id="t1" title="Blue &amp; Green" bpm="120" genre="jazz"/>
      <node id="t2" title="Red" bpm="96"/>
    </samples>
  </type>
)";
  // The ontology element counts what the store declares, 3 classes and 2 relationships, but lists
  // just what concerns Track. Artist, Genre and IN_GENRE are therefore missing, while BY stays
  // because Track is its domain. Unlike the inventory, this root has no node or edge counts.
  EXPECT_EQ(compute_description(graph, options),
            R"(<graph ombrel_version="0.17.1">
  <instructions>Tracks &lt;by&gt; artists &amp; genres</instructions>
  <ontology classes="3" relationships="2" note="declared semantic layer (annotations, not axioms — SKOS in spirit): )"
            R"(no-arg rule procedures and CALL ontology_audit() read these declarations; distinct from the parent_types )"
            R"(ownership tiering">
    <class name="Track" count="2" required_properties="bpm" enforcement="advisory"/>
    <relationship name="BY" from="Track" to="Artist" enforcement="advisory"/>
  </ontology>
  <user-schema-version>3</user-schema-version>
)" + track + track + "</graph>");
}

}  // namespace
}  // namespace ombrel::graph::introspection::describe
