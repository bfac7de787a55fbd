/*
 * Checks the text assets compiled into the MCP module by parsing them as a client would: the
 * manifest template as YAML, the front matter of each skill, and the environment template line by
 * line. The expected names, counts and closing phrases are spelled out here, so an edit to an
 * asset that changes one of them needs a matching edit in these tests. Nothing is written to disk,
 * and the tests share only the key-listing helper.
 */
#include "cadentia/mcp/assets.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <set>
#include <string>
#include <vector>

namespace cadentia::mcp {
namespace {

std::vector<std::string> keys_of(const YAML::Node& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.first.as<std::string>());
  return keys;
}

TEST(McpAssets, Shape) {
  const YAML::Node manifest = YAML::Load(std::string(manifest_template()));
  // Vectors compare element by element, so the order of the manifest's keys is checked as well as
  // their presence.
  EXPECT_EQ(keys_of(manifest), (std::vector<std::string>{"name", "skills", "source_root", "env_file", "instructions",
                                                          "overview_prefix", "builtins", "extensions", "tools"}));
  EXPECT_EQ(manifest["name"].as<std::string>(), "Cadentia Music Library");
  EXPECT_TRUE(manifest["skills"].as<bool>());
  EXPECT_EQ(manifest["source_root"].as<std::string>(), "./.cadentia-mcp-public");
  EXPECT_EQ(manifest["env_file"].as<std::string>(), "./cadentia_mcp.env");
  EXPECT_FALSE(manifest["builtins"]["save_graph"].as<bool>());
  const auto allowed = manifest["extensions"]["tools_allow"].as<std::vector<std::string>>();
  ASSERT_EQ(allowed.size(), 13U);
  EXPECT_EQ(allowed.front(), "ping");
  EXPECT_EQ(allowed[4], "music_library_profile");
  EXPECT_EQ(allowed.back(), "music_playlist_delete");
  const YAML::Node tools = manifest["tools"];
  ASSERT_EQ(tools.size(), 2U);
  EXPECT_EQ(tools[0]["bundled"].as<std::string>(), "cypher_query");
  EXPECT_EQ(tools[1]["bundled"].as<std::string>(), "graph_overview");
  EXPECT_TRUE(tools[1]["description"].as<std::string>().ends_with("music_* tools to build anything.\n"));
  EXPECT_TRUE(manifest["instructions"].as<std::string>().ends_with("access is read-only here.\n"));
  // The whole template ends with the same words as the second tool's description, so that
  // description must stay the last thing in the manifest.
  EXPECT_TRUE(manifest_template().ends_with("music_* tools to build anything.\n"));
}

TEST(McpAssets, EachSkillHasItsFrontMatterMarkerAndSize) {
  const std::set<std::string> predicates{"tool_registered", "graph_has_property", "graph_has_node_type"};
  ASSERT_EQ(music_skills().size(), 5U);
  for (const SkillText& skill : music_skills()) {
    SCOPED_TRACE(skill.file_name);
    const std::string text(skill.text);
    EXPECT_LT(text.size(), 4096U);
    ASSERT_TRUE(text.starts_with("---\n"));
    // The search starts at index 3, the newline that ends the opening marker, so even an empty
    // front matter block would find its closing marker.
    const std::size_t end = text.find("\n---\n", 3);
    ASSERT_NE(end, std::string::npos);
    // The front matter starts after the four characters of the opening marker, and the length end
    // - 3 keeps its last newline. For "---\na: 1\n---\n", end is 8 and the slice is the five
    // characters "a: 1\n".
    const YAML::Node front = YAML::Load(text.substr(4, end - 3));
    EXPECT_EQ(keys_of(front), (std::vector<std::string>{"name", "description", "references_tools", "applies_when"}));
    EXPECT_EQ(front["name"].as<std::string>() + ".md", skill.file_name);
    EXPECT_TRUE(front["description"].as<std::string>().starts_with("TRIGGER"));
    EXPECT_TRUE(front["references_tools"].IsSequence());
    for (const std::string& key : keys_of(front["applies_when"])) EXPECT_TRUE(predicates.contains(key)) << key;
    EXPECT_EQ(front["applies_when"]["graph_has_property"]["node_type"].as<std::string>(), "Track");
    // The closing marker with both its newlines is five characters long, so end + 5 is where the
    // body begins.
    EXPECT_TRUE(text.substr(end + 5).starts_with("\n<!-- cadentia-curation-contract:v1 -->\n\n# "));
  }
}

TEST(McpAssets, EnvironmentTemplateIsFiveCommentLines) {
  const std::string text(environment_template());
  ASSERT_TRUE(text.ends_with("\n"));
  std::size_t lines = 0;
  // Each step jumps just past the next newline. The check above that the text ends with one is
  // what stops the loop: without it find would return npos, npos + 1 wraps to 0, and the scan
  // would start over for ever.
  for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1, ++lines) EXPECT_EQ(text[at], '#');
  EXPECT_EQ(lines, 5U);
}

}  // namespace
}  // namespace cadentia::mcp
