/*
 * Pins down the text that skill_template returns: its YAML frontmatter, the order of its headings,
 * the literals it must contain and one thing it must not ask for. Most checks work on the text
 * split into lines; the search for literals uses the whole text, so a literal may span a line
 * break. A change to the template's wording usually needs a matching change here.
 */
#include "cadentia/skill/skill_template.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <sstream>
#include <string>
#include <vector>

namespace cadentia::skill {
namespace {

// This text is compared both with the raw line and with the parsed YAML value. It stands unquoted
// in the frontmatter, so it must not contain a colon followed by a space, or a space followed by
// "#", which YAML would read as syntax.
const std::string kDescription =
    "Create and evaluate playlists through Cadentia's deterministic library curation engine — \"make me a work "
    "playlist\", \"a party mix\", \"songs like X but calmer\", \"aggressive music\". The agent translates intent into "
    "a typed preset/brief; Cadentia owns profiling, selection, ordering, audit, explanation, and storage.";

// getline drops the newlines and yields no extra empty line after a final one, so the ending of
// the text has to be checked on the text itself.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SkillTemplate, FrontmatterIsTheFirstFourLinesAndParses) {
  const auto lines = lines_of(skill_template());
  // Stops the test before the indexing below, which reaches lines[4].
  ASSERT_GE(lines.size(), 5U);
  EXPECT_EQ(lines[0], "---");
  EXPECT_EQ(lines[1], "name: cadentia-playlist");
  EXPECT_EQ(lines[2], "description: " + kDescription);
  EXPECT_EQ(lines[3], "---");
  EXPECT_EQ(lines[4], "");
  // Only the two lines between the "---" marks are parsed, so the size of 2 means exactly a name
  // and a description.
  const YAML::Node front = YAML::Load(lines[1] + "\n" + lines[2] + "\n");
  EXPECT_EQ(front.size(), 2U);
  EXPECT_EQ(front["name"].as<std::string>(), "cadentia-playlist");
  EXPECT_EQ(front["description"].as<std::string>(), kDescription);
  EXPECT_TRUE(skill_template().ends_with(".\n"));
}

TEST(SkillTemplate, HeadingMarkerAndSectionsComeInOrder) {
  const std::vector<std::string> expected{
      "# cadentia-playlist",
      "<!-- cadentia-curation-contract:v1 -->",
      "## Library detection (before First-run setup)",
      "## First-run setup (once)",
      "## Fixed locations (this machine)",
      "## First-run Last.fm setup (optional, recommended)",
      "## Workflow",
      "## Rules",
  };
  // Collects the matching lines in text order and compares the whole list, so an added, missing or
  // moved heading fails alike. Headings of level three and deeper are not collected, but any line
  // starting with "# " is, even inside a code block.
  std::vector<std::string> found;
  for (const std::string& line : lines_of(skill_template())) {
    if (line.starts_with("# ") || line.starts_with("## ") || line.starts_with("<!--")) found.push_back(line);
  }
  EXPECT_EQ(found, expected);
}

TEST(SkillTemplate, HoldsTheFixedLiterals) {
  const std::string_view text = skill_template();
  // Each literal must match byte for byte. The one starting with `has_lastfm_match` includes a
  // newline and two spaces, so rewrapping that sentence in the template breaks it.
  for (const char* literal : {
           "cadentia status --format json",
           "graph_current_for_cache",
           "needs_scan",
           "graph_stale",
           "music_curate_playlist",
           "music_curation_policy",
           "music_library_profile",
           "music_playlists_list",
           "music_playlist_show",
           "seed_role",
           "pinned_and_reference",
           "aggression_unknown",
           "brief.unsupported_intents",
           "find \"$HOME/Music\" -iname '*.mp3' | head -20000 | wc -l",
           "cadentia sources add <YOUR_LIBRARY_ROOT>",
           "<path to a built cadentia binary>",
           "<PYTHON> -c 'import json,sys,ombrel; print(json.dumps(ombrel.load(sys.argv[1]).cypher(sys.argv[2])"
           ".to_dicts(), ensure_ascii=False, default=str))' <graph.omb> '<cypher>'",
           "cadentia curate --preset <preset> --tracks <N> --name \"<request-derived name>\" --description \"<the "
           "user's ask>\" --format json",
           "`has_lastfm_match` first, then `recording_quality` (null\n  lowest), then ascending `content_hash`",
           "AGENT-GUIDE.md",
           "LASTFM_API_KEY=<key>",
           "chmod 600",
       }) {
    EXPECT_NE(text.find(literal), std::string_view::npos) << literal;
  }
}

TEST(SkillTemplate, NeverAsksForAKeyToBePasted) {
  for (const std::string& line : lines_of(skill_template())) {
    // The test looks at single lines and not at their meaning: even a warning that has "paste" and
    // "key" on one line would fail.
    if (line.find("paste") == std::string::npos) continue;
    EXPECT_EQ(line.find("key"), std::string::npos) << line;
    EXPECT_EQ(line.find("KEY"), std::string::npos) << line;
  }
  EXPECT_NE(skill_template().find("Never ask for a key or any other credential in the conversation."),
            std::string_view::npos);
}

}  // namespace
}  // namespace cadentia::skill
