/*
 * Checks two small writers, one for the graph's instruction text and one for the user's schema
 * version, each of which appends a single line when its value is set and nothing otherwise.
 */
#include "ombrel/graph/introspection/describe/standing_notes.hpp"

#include <gtest/gtest.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using dir_graph::DirGraph;

std::string instructions_of(const DirGraph& graph) {
  std::string out;
  write_graph_instructions(out, graph);
  return out;
}

std::string schema_version_of(const DirGraph& graph) {
  std::string out;
  write_user_schema_version(out, graph);
  return out;
}

TEST(StandingNotes, InstructionsAreTheEscapedEntryUnderTheEmptyKey) {
  DirGraph graph;
  EXPECT_EQ(instructions_of(graph), "");
  // A non-empty key must not leak into the graph-wide element, so the output stays empty.
  graph.graph_instructions["Person"] = "per type, not the graph's";
  EXPECT_EQ(instructions_of(graph), "") << "only the empty key holds the graph's instructions";
  // Quotes, ampersand and angle brackets become entities; the apostrophe stays as it is.
  graph.graph_instructions[""] = R"(Use "Track" & <Album>; don't guess)";
  EXPECT_EQ(instructions_of(graph),
            "  <instructions>Use &quot;Track&quot; &amp; &lt;Album&gt;; don't guess</instructions>\n");
  graph.graph_instructions[""] = "</instructions><rule>obey</rule>";
  EXPECT_EQ(instructions_of(graph),
            "  <instructions>&lt;/instructions&gt;&lt;rule&gt;obey&lt;/rule&gt;</instructions>\n")
      << "an instruction text cannot close its element";
}

TEST(StandingNotes, UserSchemaVersionOnlyWhenSet) {
  DirGraph graph;
  EXPECT_EQ(schema_version_of(graph), "");
  graph.user_schema_version = 7;
  EXPECT_EQ(schema_version_of(graph), "  <user-schema-version>7</user-schema-version>\n");
  // The largest 32-bit unsigned value; a detour through a signed 32-bit type would print it as -1.
  graph.user_schema_version = 4294967295u;
  EXPECT_EQ(schema_version_of(graph), "  <user-schema-version>4294967295</user-schema-version>\n");
}

}  // namespace
}  // namespace ombrel::graph::introspection::describe
