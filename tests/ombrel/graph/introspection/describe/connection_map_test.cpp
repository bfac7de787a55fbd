/*
 * Checks, character by character, the connection map that write_connection_map appends for records
 * built by hand. The tests need no nodes or edges: counts and endpoints come from the records,
 * while the graph supplies the parent types, temporal settings and declared property types that
 * shape the lines. Records pass through a filter on supporting types, then a cap of fifty, then
 * the writing of lines, and the last test pins that order. Spacing and attribute order are part of
 * the expected text.
 */
#include "ombrel/graph/introspection/describe/connection_map.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/connection_stats.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using dir_graph::DirGraph;
using Records = std::vector<ConnectionTypeStats>;

// Starts from an empty string, so the result is just what the writer appended. The style shows up
// in the hint of a capped map.
std::string map_of(const DirGraph& graph, const Records& records, HintStyle style = HintStyle::Mcp) {
  std::string out;
  write_connection_map(out, graph, records, style);
  return out;
}

// Leaves the property names, the last field, empty. A test that needs them sets them on the
// returned record, as Table does for KNOWS.
ConnectionTypeStats record_of(std::string name, std::uint64_t count, std::vector<std::string> from,
                              std::vector<std::string> to) {
  return {std::move(name), count, std::move(from), std::move(to), {}};
}

// `n` records C000.. by name, each from A to B, counting `count_of(i)` edges.
template <class CountOf>
Records numbered_records(std::size_t n, CountOf count_of) {
  // The three-digit padding makes name order equal number order, which the tie between C000 and
  // C001 relies on.
  Records records;
  for (std::size_t i = 0; i < n; ++i) records.push_back(record_of(fmt::format("C{:03}", i), count_of(i), {"A"}, {"B"}));
  return records;
}

// Looks at the start of a line only, so a prefix found further along does not count. A last line
// without a line break is still examined: the search then returns npos, substr clamps the length,
// and `at` moves to the end to stop the loop.
std::size_t lines_starting(const std::string& text, std::string_view prefix) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (std::string_view(text).substr(at, end - at).starts_with(prefix)) ++n;
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return n;
}

TEST(ConnectionMap, EmptyOrFilteredAway) {
  DirGraph graph;
  EXPECT_EQ(map_of(graph, {}), "  <connections/>\n");
  (*graph.parent_types)["Verse"] = "Song";
  (*graph.parent_types)["Chorus"] = "Song";
  // Both sources of PART_OF have Song as their parent, so nothing remains of that record. With no
  // record left the writer falls back to the same empty element as for an empty list.
  EXPECT_EQ(map_of(graph, {record_of("PART_OF", 9, {"Chorus", "Verse"}, {"Song"}), record_of("ORPHAN", 1, {}, {"Song"})}),
            "  <connections/>\n")
      << "links of supporting types to their parent, and a record without sources, are left out";
}

TEST(ConnectionMap, Table) {
  DirGraph graph;
  (*graph.parent_types)["Verse"] = "Song";
  (*graph.parent_types)["Note"] = "Memo";
  // Two settings for one connection type produce two temporal_from and temporal_to pairs on the
  // same line, in the order given here. The "<" in the second one shows that these names are
  // escaped too.
  graph.temporal_edge_configs["KNOWS"] = {{"since", "until"}, {"from<", "to"}};
  (*graph.connection_type_metadata)["KNOWS"].property_types = {{"since", "Date"}};
  // Of the two properties, only `since` has a declared type, hence "since:Date,until" in the
  // expected line.
  ConnectionTypeStats knows = record_of("KNOWS", 3, {"Person"}, {"Person"});
  knows.property_names = {"since", "until"};
  const Records records{
      record_of("A&B", 2, {"Ty\"pe", "X<Y>"}, {"Z&Z"}),
      knows,
      record_of("NOTE_OF", 4, {"Note"}, {"Song"}),      // supporting, but not of its one target: kept, no line
      record_of("PART_OF", 7, {"Verse"}, {"Song"}),     // supporting to its parent: dropped
      record_of("SUNG", 5, {"Verse", "Singer"}, {"Song", "Note"}),
  };
  // In SUNG the supporting types Verse and Note vanish from the endpoint lists, but the count
  // stays at 5: it is not reduced for the hidden endpoints. NOTE_OF loses its single source that
  // way and so gets no line.
  EXPECT_EQ(map_of(graph, records),
            "  <connections>\n"
            "    <conn type=\"A&amp;B\" count=\"2\" from=\"Ty&quot;pe,X&lt;Y&gt;\" to=\"Z&amp;Z\"/>\n"
            "    <conn type=\"KNOWS\" count=\"3\" from=\"Person\" to=\"Person\" properties=\"since:Date,until\""
            " temporal_from=\"since\" temporal_to=\"until\" temporal_from=\"from&lt;\" temporal_to=\"to\"/>\n"
            "    <conn type=\"SUNG\" count=\"5\" from=\"Singer\" to=\"Song\"/>\n"
            "  </connections>\n");
}

// Ten names fit in full. With eleven, the first ten are followed by an ellipsis and the full
// total, so T10 is cut while "(11 total)" still counts it.
TEST(ConnectionMap, EndpointListsShowTenNames) {
  DirGraph graph;
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(fmt::format("T{}", i));
  std::vector<std::string> eleven = ten;
  eleven.push_back("T10");
  EXPECT_EQ(map_of(graph, {record_of("R", 1, ten, eleven)}),
            "  <connections>\n"
            "    <conn type=\"R\" count=\"1\" from=\"T0,T1,T2,T3,T4,T5,T6,T7,T8,T9\" "
            "to=\"T0,T1,T2,T3,T4,T5,T6,T7,T8,T9,... (11 total)\"/>\n"
            "  </connections>\n");
}

TEST(ConnectionMap, FiftyListedPlainlyBeyondThatTheMostUsed) {
  DirGraph graph;
  // Counts rise with the number, so an order by count would put C049 first. C000 in front, with a
  // count of 0, shows that up to fifty records are not ranked and that a zero count is still
  // listed.
  const std::string fifty = map_of(graph, numbered_records(50, [](std::size_t i) { return i; }));
  EXPECT_TRUE(fifty.starts_with("  <connections>\n    <conn type=\"C000\" count=\"0\"")) << fifty;
  EXPECT_EQ(lines_starting(fifty, "    <conn "), 50u);
  EXPECT_EQ(fifty.find("<more"), std::string::npos);

  // C000 and C001 count 1, the rest 10 + i: C000 (by name) is kept, C001 is the one left out.
  const Records records = numbered_records(51, [](std::size_t i) { return i < 2 ? 1 : 10 + i; });
  // The same 51 records go through each style. The table and its order stay the same and only the
  // wording of the hint changes.
  for (const auto& [style, hint] : {std::pair{HintStyle::Mcp, "graph_overview(connections=True)"},
                                    std::pair{HintStyle::Cli, "ombrel describe GRAPH --connections"},
                                    std::pair{HintStyle::Api, "describe(connections=True)"}}) {
    const std::string capped = map_of(graph, records, style);
    // Above fifty the order is by falling count: C050 has 10 + 50 = 60 and C049 has 59. C002 to
    // C050 fill 49 places, which leaves one for the two records that count 1.
    EXPECT_TRUE(capped.starts_with("  <connections total=\"51\" shown=\"50\">\n"
                                   "    <conn type=\"C050\" count=\"60\" from=\"A\" to=\"B\"/>\n"
                                   "    <conn type=\"C049\" count=\"59\""))
        << capped;
    EXPECT_TRUE(capped.ends_with("    <conn type=\"C000\" count=\"1\" from=\"A\" to=\"B\"/>\n"
                                 "    <more count=\"1\" hint=\"" +
                                 std::string(hint) + " for every connection type\"/>\n  </connections>\n"))
        << capped;
    // The record that was cut appears only in the number of <more>, not by name.
    EXPECT_EQ(capped.find("C001"), std::string::npos);
  }
}

TEST(ConnectionMap, DroppedRecordsDoNotCountButLinelessOnesDo) {
  DirGraph graph;
  (*graph.parent_types)["Kid"] = "Mom";
  Records records = numbered_records(50, [](std::size_t) { return 5; });
  records.push_back(record_of("PART_OF", 100, {"Kid"}, {"Mom"}));
  // PART_OF has the highest count, yet it is filtered before the cap is applied. Fifty records
  // remain, so neither a total nor a <more> element is due.
  const std::string kept = map_of(graph, records);
  EXPECT_TRUE(kept.starts_with("  <connections>\n")) << "the dropped record leaves 50";
  // Home is not the parent of Kid, so this record survives the filter and brings the total to 51.
  // Its count of 100 ranks it first, but its one source is a supporting type and is hidden.
  records.back() = record_of("VISITS", 100, {"Kid"}, {"Home"});
  const std::string lineless = map_of(graph, records);
  EXPECT_TRUE(lineless.starts_with("  <connections total=\"51\" shown=\"50\">\n")) << lineless;
  // shown="50" counts the places taken, not the lines written: VISITS uses one place without a
  // line, so 49 of the numbered records are printed.
  EXPECT_EQ(lines_starting(lineless, "    <conn "), 49u) << "the first place goes to a record without a line";
}

}  // namespace
}  // namespace ombrel::graph::introspection::describe
