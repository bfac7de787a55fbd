/*
 * Checks the overview of connection types and the helper that formats their properties attribute.
 * The graphs hold no edges: the names and endpoints come from connection_type_metadata and the
 * counts from an installed edge count table, so a test has to fill both under the same type name.
 * Up to 500 types are listed in full, and above that the fifty largest, followed by a pointer to
 * the rest. Most expectations compare exact lines, including indentation and escaping.
 */
#include "ombrel/graph/introspection/describe/connections_overview.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/connection_stats.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using dir_graph::DirGraph;

// Declares `count` connection types C000, C001, ... from A to B, each with `edges(i)` edges.
void declare_overview_types(DirGraph& graph, std::size_t count, std::uint64_t (*edges)(std::size_t)) {
  // `edges` is a plain function pointer, so a lambda passed for it must not capture anything.
  dir_graph::EdgeTypeCounts counts;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = fmt::format("C{:03}", i);
    (*graph.connection_type_metadata)[name] = {{"A"}, {"B"}, {}};
    counts[name] = edges(i);
  }
  // The table is installed once, after the loop, as a shared constant object. A type's count in
  // the overview is the number placed here.
  dir_graph::install_edge_type_counts(graph, std::make_shared<const dir_graph::EdgeTypeCounts>(std::move(counts)));
}

std::string overview_of(const DirGraph& graph, HintStyle style = HintStyle::Mcp) {
  std::string out;
  write_connections_overview(out, graph, style);
  return out;
}

// getline drops the line breaks and yields no extra empty line after the last one, so the size
// equals the number of lines written.
std::vector<std::string> overview_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The element starts at the margin here, while the connection map indents its own by two spaces.
TEST(ConnectionsOverview, NoConnectionTypes) { EXPECT_EQ(overview_of(DirGraph()), "<connections/>\n"); }

TEST(ConnectionsOverview, UpToFiveHundredTypesAreAllListedByName) {
  DirGraph graph;
  // Counts run from 500 for C000 down to 1 for C499, so each type has its own number and a line
  // with a wrong count would stand out.
  declare_overview_types(graph, 500, [](std::size_t i) -> std::uint64_t { return 500 - i; });
  const auto lines = overview_lines(overview_of(graph));
  // 500 types plus the opening and the closing line make 502. The opening tag carries no total,
  // since nothing is cut.
  ASSERT_EQ(lines.size(), 502u);
  EXPECT_EQ(lines.front(), "<connections>");
  EXPECT_EQ(lines[1], R"(  <conn type="C000" count="500" from="A" to="B"/>)");
  EXPECT_EQ(lines[500], R"(  <conn type="C499" count="1" from="A" to="B"/>)");
  EXPECT_EQ(lines.back(), "</connections>");
}

TEST(ConnectionsOverview, MoreThanFiveHundredShowTheFiftyLargest) {
  DirGraph graph;
  // C100 is the largest; C450..C500 tie below it, so name order decides which 49 follow.
  declare_overview_types(graph, 501, [](std::size_t i) -> std::uint64_t { return i == 100 ? 9 : i >= 450 ? 5 : 1; });
  const auto lines = overview_lines(overview_of(graph));
  // Opening line, fifty types, the <more> line and the closing line make 53, which puts <more> at
  // index 51.
  ASSERT_EQ(lines.size(), 53u);
  EXPECT_EQ(lines[0], R"(<connections total="501" shown="50">)");
  EXPECT_EQ(lines[1], R"(  <conn type="C100" count="9" from="A" to="B"/>)");
  EXPECT_EQ(lines[2], R"(  <conn type="C450" count="5" from="A" to="B"/>)");
  // After C100, 49 places remain for the 51 types that tie at 5. They go to C450 up to C498, so
  // C499 and C500 are cut despite their equal count, and <more> reports 501 - 50 = 451.
  EXPECT_EQ(lines[50], R"(  <conn type="C498" count="5" from="A" to="B"/>)");
  EXPECT_EQ(lines[51],
            R"(  <more count="451" hint="graph_overview(connections=['TYPE']) for specific connection details"/>)");
  EXPECT_EQ(lines[52], "</connections>");
  // The style changes the call named in the hint, not the count or the position of the line.
  EXPECT_EQ(overview_lines(overview_of(graph, HintStyle::Cli))[51],
            R"(  <more count="451" hint="ombrel describe GRAPH --connection-types TYPE for specific connection details"/>)");
  EXPECT_EQ(overview_lines(overview_of(graph, HintStyle::Api))[51],
            R"(  <more count="451" hint="describe(connections=['TYPE']) for specific connection details"/>)");
}

TEST(ConnectionsOverview, LongEndpointListsEndInTheirTotal) {
  DirGraph graph;
  // One type sits exactly at the limit of ten source names and the other one above it, on both
  // ends. Two-digit padding keeps S10 and T10 last in name order, so they are the names that get
  // cut.
  schema::ConnectionTypeInfo ten;
  schema::ConnectionTypeInfo eleven;
  for (int i = 0; i < 11; ++i) {
    if (i < 10) ten.source_types.insert(fmt::format("S{:02}", i));
    eleven.source_types.insert(fmt::format("S{:02}", i));
    eleven.target_types.insert(fmt::format("T{:02}", i));
  }
  ten.target_types = {"T"};
  (*graph.connection_type_metadata)["TEN"] = ten;
  (*graph.connection_type_metadata)["ELEVEN"] = eleven;
  dir_graph::install_edge_type_counts(
      graph, std::make_shared<const dir_graph::EdgeTypeCounts>(dir_graph::EdgeTypeCounts{{"TEN", 2}, {"ELEVEN", 3}}));
  // The raw strings holding "(11 total)" need the x delimiter: the bracket followed by a quote in
  // that text would end a plain raw string early.
  EXPECT_EQ(overview_of(graph),
            "<connections>\n"
            R"x(  <conn type="ELEVEN" count="3" from="S00,S01,S02,S03,S04,S05,S06,S07,S08,S09,... (11 total)" )x"
            R"x(to="T00,T01,T02,T03,T04,T05,T06,T07,T08,T09,... (11 total)"/>)x"
            "\n"
            R"(  <conn type="TEN" count="2" from="S00,S01,S02,S03,S04,S05,S06,S07,S08,S09" to="T"/>)"
            "\n</connections>\n");
}

TEST(ConnectionsOverview, GraphNamesCannotLeaveTheirAttribute) {
  // Unescaped, the quote in the first source name would close the from attribute and add a hint
  // attribute of its own. The type name and the declared property type contain markup characters
  // as well, so type, from, to and properties are each tested.
  DirGraph graph;
  (*graph.connection_type_metadata)[R"(R&<>")"] = {{R"(N" hint="run)", "Plain"}, {"<T>"}, {{"w", R"(F"l)"}}};
  // The count table is keyed by the raw type name. Escaping belongs to the output, so an escaped
  // key here would not match the metadata entry.
  dir_graph::install_edge_type_counts(
      graph, std::make_shared<const dir_graph::EdgeTypeCounts>(dir_graph::EdgeTypeCounts{{R"(R&<>")", 1}}));
  EXPECT_EQ(overview_of(graph),
            "<connections>\n"
            R"(  <conn type="R&amp;&lt;&gt;&quot;" count="1" from="N&quot; hint=&quot;run,Plain" to="&lt;T&gt;")"
            R"( properties="w:F&quot;l"/>)"
            "\n</connections>\n");
}

TEST(ConnectionsOverview, PropertiesAttributeTakesDeclaredTypesWhereThereAreAny) {
  // The helper is called directly with a record, so no count table is needed. It takes the
  // property names from the record and looks up their types in the metadata of the graph.
  DirGraph graph;
  (*graph.connection_type_metadata)["RATED"] = {{}, {}, {{"weight", "Float"}, {"since", "Date"}}};
  EXPECT_EQ(connection_props_attr(graph, {"RATED", 1, {}, {}, {"note", "weight", "", "since"}}),
            R"( properties="note,weight:Float,,since:Date")")
      << "record order, bare names where nothing is declared";
  // A connection type without any metadata still gets its property names, all bare. The result
  // begins with a space, so it can be appended straight after the attribute before it.
  EXPECT_EQ(connection_props_attr(graph, {"UNDECLARED", 1, {}, {}, {"a", "b"}}), R"( properties="a,b")");
  EXPECT_EQ(connection_props_attr(graph, {"RATED", 1, {}, {}, {}}), "");
}

}  // namespace
}  // namespace ombrel::graph::introspection::describe
