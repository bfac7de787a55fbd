/*
 * Compares the XML text that build_type_search_results gives for a pattern with expected text, on
 * small graphs built in memory. The main test searches one graph in three states that must come in
 * this order: without cached connectivity, with the cache filled, and with an empty cache
 * installed over it. One expected text serves the first two states, with a gap for the single
 * element that differs between them. The remaining tests push entries straight into type_indices
 * without adding nodes, since the names and counts they check come from those entries.
 */
#include "ombrel/graph/introspection/describe/type_search.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/connectivity.hpp"
#include "own_map_node.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using testing::add_own_map_node;
using testing::add_plain_edge;

// The static counter runs on across graphs, so the nodes made here differ in their first value
// even when the type is the same.
std::uint32_t add_searched_node(DirGraph& graph, std::string_view type) {
  static int next = 0;
  return add_own_map_node(graph, type, Value::string(fmt::format("s{}", next++)), Value::string("x"));
}

// Person and Persona (two nodes each) know each other and live in Place; a PersonAlias
// (supporting type of Person) names a person; a person sees a Ghost node that no type index
// entry lists; Émile stands alone.
DirGraph people_graph() {
  DirGraph graph;
  const std::uint32_t person = add_searched_node(graph, "Person");
  const std::uint32_t other_person = add_searched_node(graph, "Person");
  const std::uint32_t persona = add_searched_node(graph, "Persona");
  // This second Persona gets no edge, so the type's count of 2 stays apart from its edge counts of
  // 1.
  add_searched_node(graph, "Persona");
  const std::uint32_t place = add_searched_node(graph, "Place");
  const std::uint32_t alias = add_searched_node(graph, "PersonAlias");
  add_searched_node(graph, "Émile");
  // The backend node carries just the key of its type name, so the name is interned by hand.
  // Leaving out the push to type_indices is what gives Ghost its count of 0.
  EXPECT_TRUE(graph.interner.get_or_intern("Ghost"));
  const auto ghost = graph.backend.add_node(
      {Value::string("g"), Value::string("boo"), storage::InternedKey::from_name("Ghost"), storage::PropertyStorage()});
  (*graph.parent_types)["PersonAlias"] = "Person";
  add_plain_edge(graph, person, persona, "KNOWS");
  add_plain_edge(graph, person, place, "LIVES_IN");
  add_plain_edge(graph, persona, place, "LIVES_IN");
  add_plain_edge(graph, alias, other_person, "NAMED");
  // The edges of Person are spread over both of its nodes, so its rows in the result are totals
  // for the type and not for one node.
  add_plain_edge(graph, other_person, ghost.value_or(0), "SEES");
  return graph;
}

// Without a newline find gives npos, and substr then returns the whole text.
std::string search_opening_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The argument lands between Place and PersonAlias, and must bring its own indentation and final
// newline.
std::string people_search(std::string_view ghost_type) {
  return fmt::format(R"(<type_search pattern="PERS" matches="2" depth="1">
  <match name="Person" count="2">
    <out type="KNOWS" target="Persona" count="1"/>
    <out type="LIVES_IN" target="Place" count="1"/>
    <out type="SEES" target="Ghost" count="1"/>
    <in type="NAMED" source="PersonAlias" count="1"/>
  </match>
  <match name="Persona" count="2">
    <out type="LIVES_IN" target="Place" count="1"/>
    <in type="KNOWS" source="Person" count="1"/>
  </match>
  <connected depth="1">
    <type name="Place" count="1">
      <in type="LIVES_IN" source="Person" count="1"/>
      <in type="LIVES_IN" source="Persona" count="1"/>
    </type>
{}    <type name="PersonAlias" count="1">
      <out type="NAMED" target="Person" count="1"/>
    </type>
  </connected>
  <hint>Use ombrel describe GRAPH --types TypeName for properties + samples.</hint>
</type_search>)",
                     ghost_type);
}

TEST(TypeSearch, Table) {
  DirGraph graph = people_graph();
  EXPECT_EQ(build_type_search_results(graph, "PERS", HintStyle::Cli),
            people_search("    <type name=\"Ghost\" count=\"0\"/>\n"))
      << "walked: a type the index does not hold has no schema and no count";

  // Case is folded for ASCII letters but not for É: "émile" misses "Émile", while "MILE" finds it
  // through its ASCII tail.
  const std::string no_match = build_type_search_results(graph, "émile", HintStyle::Mcp);
  EXPECT_TRUE(no_match.starts_with("<type_search pattern=\"émile\" matches=\"0\" depth=\"1\">\n  <no_matches/>\n"))
      << no_match;
  EXPECT_TRUE(build_type_search_results(graph, "MILE", HintStyle::Mcp).starts_with(
      "<type_search pattern=\"MILE\" matches=\"1\" depth=\"1\">\n  <match name=\"Émile\" count=\"1\">\n"));
  EXPECT_TRUE(build_type_search_results(graph, "alias", HintStyle::Mcp).starts_with(
      "<type_search pattern=\"alias\" matches=\"0\" depth=\"1\">\n  <no_matches/>\n"))
      << "a supporting type never matches";

  (void)get_or_compute_type_connectivity(graph);
  // The call above has filled the cache, so the same search now also shows the SEES row under
  // Ghost, whose count stays 0.
  EXPECT_EQ(build_type_search_results(graph, "PERS", HintStyle::Cli),
            people_search("    <type name=\"Ghost\" count=\"0\">\n      <in type=\"SEES\" source=\"Person\" "
                          "count=\"1\"/>\n    </type>\n"))
      << "cached: every type of a row has a schema";
  // Persona still has its edges in the graph, yet neither edge rows nor a connected block appear,
  // because the installed empty connectivity is taken as the answer.
  dir_graph::install_type_connectivity(graph, {});
  EXPECT_EQ(build_type_search_results(graph, "persona", HintStyle::Api),
            "<type_search pattern=\"persona\" matches=\"1\" depth=\"1\">\n  <match name=\"Persona\" count=\"2\">\n"
            "  </match>\n  <hint>Use describe(types=['TypeName']) for properties + samples.</hint>\n</type_search>")
      << "an empty cache is a source: no walk";
}

TEST(TypeSearch, SuggestionsAndCaps) {
  DirGraph graph;
  std::uint32_t next = 0;
  for (int i = 0; i < 12; ++i) {
    // Type number i gets i + 1 entries, so T00 has 1 and T11 has 12.
    for (int n = 0; n <= i; ++n) graph.type_indices.push_to_type(fmt::format("T{:02}", i), next++);
  }
  std::string expected = "<type_search pattern=\"&lt;&quot;&amp;\" matches=\"0\" depth=\"1\">\n  <no_matches/>\n"
                         "  <suggestion>No types match. Largest types in graph:\n";
  // The list stops at ten types: i runs from 11 down to 2, giving "T11 (12)" to "T02 (3)", and T01
  // and T00 are left out.
  for (int i = 11; i > 1; --i) expected += fmt::format("    T{:02} ({})\n", i, i + 1);
  expected += "  </suggestion>\n</type_search>";
  EXPECT_EQ(build_type_search_results(graph, "<\"&", HintStyle::Mcp), expected);
  EXPECT_EQ(build_type_search_results(DirGraph{}, "x", HintStyle::Mcp),
            "<type_search pattern=\"x\" matches=\"0\" depth=\"1\">\n  <no_matches/>\n</type_search>");

  // An empty pattern matches every type. With 60 matches 50 are shown and with 201 just 20, while
  // 12 fit whole and the shown attribute is absent.
  const std::pair<int, std::string> tiers[] = {
      {60, R"(<type_search pattern="" matches="60" shown="50" depth="1">)"},
      {201, R"(<type_search pattern="" matches="201" shown="20" depth="1">)"},
      {12, R"(<type_search pattern="" matches="12" depth="1">)"},
  };
  for (const auto& [types, line] : tiers) {
    DirGraph tiered;
    for (int i = 0; i < types; ++i) tiered.type_indices.push_to_type(fmt::format("T{:03}", i), i);
    EXPECT_EQ(search_opening_line(build_type_search_results(tiered, "", HintStyle::Mcp)), line) << types;
  }
}

TEST(TypeSearch, EqualCountsComeInNameOrder) {
  DirGraph graph;
  // Names go in out of order, so neither insertion order nor its reverse gives the expected text.
  // Mid leads with two entries; the rest tie at one and sort by name, Alp before the longer Alpha.
  for (const char* type : {"Zeta", "Alpha", "Alp", "Mid"}) graph.type_indices.push_to_type(type, 0);
  graph.type_indices.push_to_type("Mid", 1);
  EXPECT_EQ(build_type_search_results(graph, "", HintStyle::Mcp),
            R"(<type_search pattern="" matches="4" depth="1">
  <match name="Mid" count="2">
  </match>
  <match name="Alp" count="1">
  </match>
  <match name="Alpha" count="1">
  </match>
  <match name="Zeta" count="1">
  </match>
  <hint>Use graph_overview(types=['TypeName']) for properties + samples.</hint>
</type_search>)");
}

}  // namespace
}  // namespace ombrel::graph::introspection::describe
