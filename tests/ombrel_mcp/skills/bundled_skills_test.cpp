/*
 * Checks the skills compiled into the binary by parsing every text that bundled_skills() returns
 * and comparing the result with a hand-kept table. The first test walks the list and the table
 * side by side, so order matters as much as content: a new, removed or moved skill needs the same
 * change in the rows. sections_of and clause_label turn the parsed body and condition into plain
 * strings that the table can state. The other two tests cover the list without a recipe catalog
 * and the declared versions.
 */
#include "ombrel_mcp/skills/install.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vireo/server/skills/skill.hpp"

namespace ombrel_mcp::skills {
namespace {

namespace vs = vireo::server::skills;

struct BundledRow {
  const char* key;
  const char* applies_when;  // the one clause, as the suppression log writes it; "" for none
  // Compared as a vector, so the declaration order in the frontmatter counts too.
  std::vector<std::string> tools;
  const char* title;
  // Heading texts without the leading marks. An empty list is a real expectation:
  // code_graph_analysis must have no second-level heading at all.
  std::vector<std::string> sections;
};

// The compiled-in skills in their order, with what each must declare and the outline of its body.
const std::vector<BundledRow>& bundled_rows() {
  static const std::vector<BundledRow> rows = {
      {"cypher_query", "", {"cypher_query"}, "`cypher_query` methodology",
       {"Overview", "Quick Reference", "Returning rows, not whole nodes", "`FORMAT CSV` for larger result sets",
        "Property shape", "Common Pitfalls", "When `cypher_query` is the wrong tool", "Format quirks"}},
      {"graph_overview", "", {"graph_overview"}, "`graph_overview` methodology",
       {"Overview", "Quick Reference", "Reading the output", "Drill-down patterns", "Common Pitfalls",
        "Behaviour notes", "When `graph_overview` is the wrong tool"}},
      {"save_graph", "tool_registered: save_graph", {"save_graph"}, "`save_graph` methodology",
       {"Overview", "Quick Reference", "When the tool isn't registered", "What gets saved",
        "When not to publish mutations", "Common Pitfalls", "Sharing the file with other servers", "Error modes",
        "When `save_graph` is the wrong tool"}},
      {"read_code_source", "graph_has_node_type: [\"Function\", \"Class\"]", {"read_code_source"},
       "`read_code_source` methodology",
       {"Overview", "Quick Reference", "Qualified-name resolution", "When to prefer this over `read_source`",
        "Common Pitfalls", "When `read_code_source` is the wrong tool", "Behaviour notes"}},
      {"explore", "graph_has_node_type: [\"Function\", \"Class\"]", {"explore"}, "`explore` methodology",
       {"Overview", "Quick Reference", "Writing good queries", "When NOT to use", "Tuning knobs",
        "Source-budget cap"}},
      {"code_graph_analysis", "graph_has_node_type: [\"Function\", \"Class\"]",
       {"cypher_query", "graph_overview", "explore", "grep", "read_source"},
       "Code-graph analysis: the sequencing strategy", {}},
      {"code_graph_views", "graph_has_node_type: [\"Function\", \"Class\"]", {"cypher_query"},
       "Code-graph views: provenance filters & structured fields",
       {"Library-only views", "Scope graph algorithms to a subgraph",
        "Query structured fields (parameters / fields)", "Identifiers"}},
      {"recipe_queries", "tool_registered: run_recipe_query", {"list_recipe_queries", "run_recipe_query", "cypher_query"},
       "Named Cypher recipe methodology", {"Choose the shortest correct path", "Exact-match boundary"}},
      {"grep", "", {"grep"}, "`grep` methodology",
       {"Overview", "Quick Reference", "Choosing a good pattern", "Scoping with `glob`", "Reading results",
        "Common Pitfalls", "When `grep` is the wrong tool", "Size limits"}},
      {"read_source", "", {"read_source"}, "`read_source` methodology",
       {"Overview", "Quick Reference", "Path semantics", "Slicing", "In-file filtering with `grep`",
        "Reading a past revision with `rev`", "Output sizing", "Common Pitfalls",
        "When `read_source` is the wrong tool", "Common patterns"}},
      {"list_source", "", {"list_source"}, "`list_source` methodology",
       {"Overview", "Quick Reference", "When to reach for `list_source`", "Depth control", "Reading the tree output",
        "Common Pitfalls", "When `list_source` is the wrong tool", "Common patterns"}},
      {"github_issues", "tool_registered: github_issues", {"github_issues"}, "`github_issues` methodology",
       {"Overview", "Quick Reference", "Mode dispatch — decision tree", "Mode dispatch — what triggers what",
        "FETCH compaction and `element_id` drill-down", "SEARCH efficiency", "Common Pitfalls",
        "When `github_issues` is the wrong tool", "Common patterns", "Authorisation"}},
      {"repo_management", "tool_registered: repo_management", {"repo_management", "set_root_dir"},
       "`repo_management` methodology",
       {"Overview", "Quick Reference", "Workspace types: github vs. local", "SHA-gating and the post-activate hook",
        "Loading multiple revisions (`revs`)", "TTL cleanup", "Common patterns", "Common Pitfalls",
        "When `repo_management` is the wrong tool"}},
  };
  return rows;
}

// The texts of the body's "## " headings, in order.
std::vector<std::string> sections_of(const std::string& body) {
  std::vector<std::string> sections;
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);) {
    // The space in the prefix keeps deeper headings out: "### Slicing" has a third '#' where the
    // space is expected. "## Slicing" passes and loses its first three characters, giving
    // "Slicing". Any line that begins this way counts, also one inside a code block.
    if (line.starts_with("## ")) sections.push_back(line.substr(3));
  }
  return sections;
}

// The single clause of `when` in the suppression log's form; "" without one.
std::string clause_label(const std::optional<vs::AppliesWhen>& when) {
  if (!when) return "";
  // The first clause set wins, so a condition with both a tool and node types would be labelled by
  // its tool alone.
  if (when->tool_registered) return "tool_registered: " + *when->tool_registered;
  if (when->graph_has_node_type) {
    std::string label = "graph_has_node_type: [";
    for (std::size_t i = 0; i < when->graph_has_node_type->size(); ++i) {
      // The separator depends on the index: for Function and Class the first pass adds "Function"
      // in quotes, the second a comma, a space and "Class" in quotes, which gives
      // graph_has_node_type: ["Function", "Class"]. An empty list gives [].
      label += (i == 0 ? "\"" : ", \"") + (*when->graph_has_node_type)[i] + "\"";
    }
    return label + "]";
  }
  // Matches no row, so a skill that moves to a clause not handled here fails the comparison
  // instead of passing as unconditional.
  return "(another clause)";
}

TEST(BundledSkills, EachParsesUnderItsKeyWithItsClauseToolsAndOutline) {
  const auto bundled = bundled_skills(true);
  const auto& rows = bundled_rows();
  // Has to stop the test: the loop below indexes both lists with one counter and would read past
  // the end of a shorter bundled list.
  ASSERT_EQ(bundled.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const BundledRow& row = rows[i];
    SCOPED_TRACE(row.key);
    EXPECT_EQ(bundled[i].first, row.key);
    auto skill = vs::parse_skill(bundled[i].second, std::string("<bundled:") + row.key + ">");
    // Stops at the first text that does not parse, since the checks after it dereference the
    // result; the rows behind it are then not looked at.
    ASSERT_TRUE(skill.has_value()) << skill.error().message();
    EXPECT_EQ(skill->frontmatter.name, row.key);
    EXPECT_TRUE(skill->frontmatter.auto_inject_hint);
    EXPECT_EQ(clause_label(skill->frontmatter.applies_when), row.applies_when);
    EXPECT_EQ(skill->frontmatter.references_tools, row.tools);
    // The newline after the title rules out a longer title with the same beginning, and the body
    // has to start with it directly, without a blank line.
    EXPECT_TRUE(skill->body.starts_with(std::string("# ") + row.title + "\n")) << skill->body.substr(0, 80);
    EXPECT_EQ(sections_of(skill->body), row.sections);
    // Both bounds are inclusive and count bytes, not characters: an em dash in a heading takes
    // three in UTF-8.
    EXPECT_GE(skill->body.size(), 2700U);
    EXPECT_LE(skill->body.size(), 8200U);
  }
}

TEST(BundledSkills, RecipeSkillOnlyWithACatalog) {
  std::vector<std::string> without;
  for (const auto& [key, text] : bundled_skills(false)) without.push_back(key);
  // Only recipe_queries drops out, from its place between code_graph_views and grep; the other
  // twelve keep their order.
  EXPECT_EQ(without, (std::vector<std::string>{"cypher_query", "graph_overview", "save_graph", "read_code_source",
                                               "explore", "code_graph_analysis", "code_graph_views", "grep",
                                               "read_source", "list_source", "github_issues", "repo_management"}));
}

// The versions the skills were written against are carried as declared.
TEST(BundledSkills, AppliesToDeclaresTheComponentVersions) {
  // Ranges are compared as text and not evaluated. A skill missing here is not held to a version
  // by this map.
  const std::map<std::string, std::map<std::string, std::string>> expected = {
      {"cypher_query", {{"vireo", ">=0.3.36"}, {"ombrel_mcp_server", ">=0.9.31"}}},
      {"explore", {{"vireo", ">=0.3.36"}, {"ombrel_mcp_server", ">=0.9.34"}}},
      {"grep", {{"vireo", ">=0.3.35"}}},
      {"repo_management", {{"vireo", ">=0.3.35"}}},
  };
  for (const auto& [key, text] : bundled_skills(true)) {
    SCOPED_TRACE(key);
    const auto skill = vs::parse_skill(text, key);
    ASSERT_TRUE(skill.has_value());
    if (const auto found = expected.find(key); found != expected.end()) {
      // An absent applies_to fails here as well, because an empty optional never equals a map.
      EXPECT_EQ(skill->frontmatter.applies_to, found->second);
    }
    if (key == "read_code_source") {
      EXPECT_EQ(skill->frontmatter.references_properties, (std::vector<std::string>{"Function.id", "Class.id"}));
    }
    // These three must leave the key out altogether; an empty map would still count as a value.
    if (key == "code_graph_analysis" || key == "code_graph_views" || key == "recipe_queries") {
      EXPECT_FALSE(skill->frontmatter.applies_to.has_value());
    }
  }
}

}  // namespace
}  // namespace ombrel_mcp::skills
