/*
 * Checks the shortened type list that a description uses when a graph has too many types for a
 * full entry each. The graphs are filled through the type index alone, so type counts are large
 * while the storage stays empty. The tests take the whole description, cut out the types block and
 * compare it with generated descriptors on both sides of the limit: 200 types are listed in full,
 * 201 are cut to 50. Supporting types are counted separately and stay out of the list.
 */
#include "ombrel/graph/introspection/describe/inventory_capped.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using dir_graph::DirGraph;

// Lists `type` in the type index with `nodes` node indices (no node behind them: the inventory
// reads counts only).
void list_type_of(DirGraph& graph, const std::string& type, std::uint32_t nodes) {
  // The counter is shared by all calls and tests in the process, so an index is never listed
  // twice, under one type or under two.
  static std::uint32_t next = 0;
  for (std::uint32_t i = 0; i < nodes; ++i) graph.type_indices.push_to_type(type, next++);
}

// The range is half open: 0 to 13 gives T000 to T012. Padding to three digits makes byte order
// agree with number order, which the expected lists rely on.
void list_fillers(DirGraph& graph, int first, int last) {
  for (int i = first; i < last; ++i) list_type_of(graph, fmt::format("T{:03}", i), 1);
}

// A failed description is recorded as a test failure and read as empty text, so the caller's
// checks go on without touching a missing value.
std::string described(const DirGraph& graph, HintStyle style = HintStyle::Mcp) {
  DescribeOptions options;
  options.hint_style = style;
  const auto text = compute_description(graph, options);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// The text from "  <types" up to and including "  </types>\n".
std::string types_block(const std::string& text) {
  const std::size_t start = text.find("  <types");
  const std::size_t end = text.find("  </types>\n");
  if (start == std::string::npos || end == std::string::npos) return "";
  // The 11 is the length of the closing line: two spaces, eight characters of tag and the newline.
  return text.substr(start, end + 11 - start);
}

// A filler has one node and no property metadata, which gives the codes vs for its size and vl for
// its properties.
std::string filler_descriptors(int first, int last) {
  std::vector<std::string> names;
  for (int i = first; i < last; ++i) names.push_back(fmt::format("T{:03}[vs,vl]", i));
  return fmt::format("{}", fmt::join(names, ", "));
}

// The last line has no newline after it, so an ends_with check also proves that nothing follows
// the closing tag.
const std::string kMcpClosing =
    "  <hint>Use graph_overview(types=['TypeName']) for properties, samples. Use "
    "graph_overview(connections=['CONN_TYPE']) for edge property stats and samples.</hint>\n</graph>";

TEST(FullDescription, CappedMediumListsEveryCoreType) {
  DirGraph graph;
  // alpha and Beta tie at 3 nodes, so only the name can order them. Adding alpha first shows that
  // insertion order does not decide.
  list_type_of(graph, "alpha", 3);
  list_type_of(graph, "Beta", 3);
  list_type_of(graph, "Big", 12);
  (*graph.node_type_metadata)["Big"] = {{"a", "Int64"}, {"b", "Int64"}, {"c", "Int64"}, {"d", "Int64"}, {"e", "String"}};
  // An empty configuration is enough for the ts mark on Big, for timeseries in the conventions
  // line and for the timeseries hint.
  graph.timeseries_configs["Big"] = {};
  list_fillers(graph, 0, 13);
  graph.user_schema_version = 4;
  const std::string text = described(graph);
  // The root reports 0 nodes although the types add up to 31, because root counts come from the
  // storage and type counts from the index. The 16 types are the three named ones and 13 fillers.
  EXPECT_TRUE(text.starts_with("<graph ombrel_version=\"0.17.1\" nodes=\"0\" edges=\"0\">\n"
                               "  <conventions>All nodes have .id and .title. Some have: timeseries</conventions>\n"
                               "  <user-schema-version>4</user-schema-version>\n"
                               "  <types count=\"16\">\n"))
      << text;
  EXPECT_EQ(types_block(text), "  <types count=\"16\">\n    Big[s,l,ts], Beta[vs,vl], alpha[vs,vl], " +
                                   filler_descriptors(0, 13) + "\n  </types>\n")
      << "most nodes first, Beta before alpha, a type without metadata counts 0 properties";
  EXPECT_NE(text.find("  </types>\n  <connections/>\n  <extensions>\n    <timeseries "), std::string::npos);
  EXPECT_TRUE(text.ends_with("  </extensions>\n" + kMcpClosing)) << "no exploration hints without edges";

  // The largest count that is still listed whole: no shown attribute and no line for the rest.
  DirGraph two_hundred;
  list_fillers(two_hundred, 0, 200);
  EXPECT_EQ(types_block(described(two_hundred)),
            "  <types count=\"200\">\n    " + filler_descriptors(0, 200) + "\n  </types>\n");
}

TEST(FullDescription, CappedLargeShowsFifty) {
  DirGraph graph;
  // One type past the limit cuts the list to 50, which leaves 201 - 50 = 151 for the line that
  // points to the search.
  list_fillers(graph, 0, 201);
  EXPECT_EQ(types_block(described(graph)),
            "  <types count=\"201\" shown=\"50\">\n    " + filler_descriptors(0, 50) +
                "\n    <more count=\"151\" hint=\"graph_overview(type_search='pattern') to find more\"/>\n  </types>\n");
  const std::string cli = described(graph, HintStyle::Cli);
  EXPECT_NE(cli.find("<more count=\"151\" hint=\"ombrel describe GRAPH --type-search pattern to find more\"/>"),
            std::string::npos);
  EXPECT_TRUE(cli.ends_with("  <hint>Use ombrel describe GRAPH --types TypeName for properties, samples. Use ombrel "
                            "describe GRAPH --connection-types CONN_TYPE for edge property stats and samples.</hint>\n"
                            "</graph>"))
      << cli;
  EXPECT_TRUE(described(graph).ends_with(kMcpClosing));
}

TEST(FullDescription, CappedCountsSupportingTypesApart) {
  DirGraph graph;
  // T000 is listed here with 5 nodes and left out of the fillers, so there are 300 core types in
  // total.
  list_type_of(graph, "T000", 5);
  list_fillers(graph, 1, 300);
  for (int i = 0; i < 30; ++i) {
    const std::string child = fmt::format("S{:02}", i);
    list_type_of(graph, child, 20);
    // Three children go to T000, two to T299 and 25 to Ghost, which has no entry in the type
    // index. All 30 must still be counted as supporting.
    graph.parent_types->emplace(child, i < 3 ? "T000" : i < 5 ? "T299" : "Ghost");
  }
  // The +3 after T000 is its number of supporting types. With 20 nodes each, the S types would
  // head the list if they were ranked with the core types.
  const std::string block = types_block(described(graph));
  EXPECT_TRUE(block.starts_with("  <types core=\"300\" supporting=\"30\" shown=\"50\">\n    T000[vs,vl] +3, T001[vs,vl], "))
      << block;
  // The rest is counted over core types alone, 300 - 50 = 250, without the 30 supporting ones.
  EXPECT_NE(block.find("T049[vs,vl]\n    <more count=\"250\" "), std::string::npos) << block;
  EXPECT_EQ(block.find("S0"), std::string::npos) << "supporting types are not listed";
}

}  // namespace
}  // namespace ombrel::graph::introspection::describe
