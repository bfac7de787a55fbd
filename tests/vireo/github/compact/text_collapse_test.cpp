/*
 * Exercises collapse_code_blocks_mut, which shortens long fenced blocks and details sections in a
 * text and, given a map, stores the hidden content there under a numbered id. The map's "_n" holds
 * the last number used and is shared by both kinds of element. A table fixes the thresholds and
 * marker handling, and runs each result through a second collapse. The remaining tests check that
 * numbering continues from an existing count and that the patterns are compiled at most once, even
 * when eight threads start together.
 */
#include "vireo/github/compact/text_collapse.hpp"

#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vireo/github/regex/regex.hpp"

namespace vireo::github::compact {
namespace {

using nlohmann::json;

// "l1\nl2\n...": `count` numbered lines, each ending in `suffix`, joined by "\n".
std::string numbered(int first, int count, const char* suffix = "") {
  std::string out;
  // The separator goes before each line but the first, so the text has no trailing newline and
  // exactly count lines: numbered(17, 5) is l17 to l21.
  for (int i = first; i < first + count; ++i) out += fmt::format("{}l{}{}", i == first ? "" : "\n", i, suffix);
  return out;
}

TEST(CollapseText, Table) {
  struct Case {
    const char* name;
    std::string text;
    bool with_map;
    std::string expected;
    json elements;  // the map afterwards, when one was given
  };
  const std::string lines21 = numbered(1, 21);
  const std::string lines30 = numbered(1, 30);
  // A collapsed block keeps its first 5 and last 5 lines, so 21 lines hide 21 - 10 = 11 and the
  // tail starts at l17.
  const std::string collapsed21 = "```cpp [id:cb_1, 21 lines]\n" + numbered(1, 5) + "\n  ... (11 lines hidden)\n" +
                                  numbered(17, 5) + "\n```";
  // A fence collapses from 21 inner lines and a details section from 4; the marker lines
  // themselves are not counted, but a summary line is. In the tagged summary case that gives 1 + 4
  // = 5 hidden lines. The language is the word directly after the backticks, so a space before it
  // leaves the language empty while the opening line stays as written. The line that replaces
  // hidden CR LF lines has no CR of its own.
  const Case cases[] = {
      {"20 inner lines stay", "```\n" + numbered(1, 20) + "\n```", true, "```\n" + numbered(1, 20) + "\n```",
       json{{"_n", 0}}},
      {"21 inner lines collapse", "```cpp\n" + lines21 + "\n```", true, collapsed21,
       json{{"_n", 1},
            {"cb_1", {{"type", "code_block"}, {"language", "cpp"}, {"total_lines", 21}, {"content", lines21}}}}},
      {"no map keeps the opening line", "```cpp\n" + lines21 + "\n```", false,
       "```cpp\n" + numbered(1, 5) + "\n  ... (11 lines hidden)\n" + numbered(17, 5) + "\n```", nullptr},
      {"unclosed fence runs to the end", "x\n```\n" + lines30, false,
       "x\n```\n" + numbered(1, 5) + "\n  ... (20 lines hidden)\n" + numbered(26, 5), nullptr},
      {"bare fence has no language", "```\n" + lines21 + "\n```", true,
       "``` [id:cb_1, 21 lines]\n" + numbered(1, 5) + "\n  ... (11 lines hidden)\n" + numbered(17, 5) + "\n```",
       json{{"_n", 1},
            {"cb_1", {{"type", "code_block"}, {"language", ""}, {"total_lines", 21}, {"content", lines21}}}}},
      {"a space before the word gives no language", "``` cpp\n" + lines21 + "\n```", true,
       "``` cpp [id:cb_1, 21 lines]\n" + numbered(1, 5) + "\n  ... (11 lines hidden)\n" + numbered(17, 5) + "\n```",
       json{{"_n", 1},
            {"cb_1", {{"type", "code_block"}, {"language", ""}, {"total_lines", 21}, {"content", lines21}}}}},
      {"details with a tagged summary", "a\n<DETAILS>\n<Summary class=\"x\">Logs</SUMMARY>\n1\n2\n3\n4\n</details>\nb",
       true, "a\n[Logs — 5 lines hidden, id:details_1]\nb",
       json{{"_n", 1},
            {"details_1",
             {{"type", "details"},
              {"summary", "Logs"},
              {"total_lines", 5},
              {"content", "<Summary class=\"x\">Logs</SUMMARY>\n1\n2\n3\n4"}}}}},
      {"details without a map", "<details>\n<summary>S</summary>\n1\n2\n3\n</details>", false,
       "[S — 4 lines hidden]", nullptr},
      {"3 hidden lines stay", "<details>\n1\n2\n3\n</details>", true, "<details>\n1\n2\n3\n</details>",
       json{{"_n", 0}}},
      {"unclosed details runs to the end", "<details>\n1\n2\n3\n4\n5", false, "[collapsed section — 5 lines hidden]",
       nullptr},
      {"summary on the opening line is not seen", "<details><summary>S</summary>\n1\n2\n3\n4\n</details>", false,
       "[collapsed section — 4 lines hidden]", nullptr},
      {"an empty summary does not count", "<details>\n<summary></summary>\n<summary>Two</summary>\n1\n2\n</details>",
       false, "[Two — 4 lines hidden]", nullptr},
      {"fenced lines hide markers", "```\n<details>\n1\n2\n3\n4\n</details>\n```", false,
       "```\n<details>\n1\n2\n3\n4\n</details>\n```", nullptr},
      {"CR LF lines keep their CR", "```\r\n" + numbered(1, 21, "\r") + "\n```\r", false,
       "```\r\n" + numbered(1, 5, "\r") + "\n  ... (11 lines hidden)\n" + numbered(17, 5, "\r") + "\n```\r", nullptr},
      {"empty text", "", true, "", json{{"_n", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh counter, which is why the expected ids begin at 1.
    json map = {{"_n", 0}};
    const std::string out = collapse_code_blocks_mut(c.text, c.with_map ? &map : nullptr);
    EXPECT_EQ(out, c.expected);
    if (c.with_map) {
      EXPECT_EQ(map, c.elements);
    }
    // A collapsed fence has 5 + 1 + 5 = 11 inner lines, under the threshold, and a collapsed
    // section is one plain line. The new map must therefore stay at 0, or repeated compaction
    // would store shortened text as if it were the original.
    json again = {{"_n", 0}};
    EXPECT_EQ(collapse_code_blocks_mut(out, &again), out) << "a second collapse changes nothing";
    EXPECT_EQ(again, json({{"_n", 0}}));
  }
}

TEST(CollapseText, CountersContinueAcrossBlocks) {
  // Starting at 7, the details section takes 8 and the fence takes 9: one sequence for both
  // prefixes, in the order of the text.
  json map = {{"_n", 7}};
  const std::string text = "<details>\n1\n2\n3\n4\n</details>\n```\n" + numbered(1, 21) + "\n```";
  const std::string out = collapse_code_blocks_mut(text, &map);
  EXPECT_EQ(out.substr(0, out.find('\n')), "[collapsed section — 4 lines hidden, id:details_8]");
  EXPECT_NE(out.find("``` [id:cb_9, 21 lines]"), std::string::npos);
  EXPECT_EQ(map["_n"], 9);
}

TEST(Regex, Once) {
  // The text holds a summary and a fence with a language, so one call needs both patterns.
  const std::string text = "<details>\n<summary>S</summary>\n1\n2\n3\n</details>\n```cpp\n" + numbered(1, 21) + "\n```";
  // Other tests may compile the same pattern texts themselves, so only this test's share counts.
  const auto lang_before = regex::Regex::compiles_of(LANG_RE);
  const auto summary_before = regex::Regex::compiles_of(SUMMARY_RE);
  std::vector<std::thread> threads;
  // Sized before the threads start, so that each thread writes its own slot and the vector never
  // reallocates under them.
  std::vector<std::string> outputs(8);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest is
    // captured by reference and outlives them, as they are joined below.
    threads.emplace_back([&, t] {
      json map = {{"_n", 0}};
      outputs[t] = collapse_code_blocks_mut(text, &map);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& out : outputs) EXPECT_EQ(out, outputs.front());
  EXPECT_EQ(outputs.front().substr(0, outputs.front().find('\n')), "[S — 4 lines hidden, id:details_1]");
  EXPECT_NE(outputs.front().find("```cpp [id:cb_2, 21 lines]"), std::string::npos);
  // The bound is at most 1, not exactly 1: an earlier test in the same process may already have
  // compiled the pattern, which leaves a difference of 0.
  EXPECT_LE(regex::Regex::compiles_of(LANG_RE) - lang_before, 1u);
  EXPECT_LE(regex::Regex::compiles_of(SUMMARY_RE) - summary_before, 1u);
  // Once the pattern has been used, a further call must add no compile at all, so the count is
  // read again and compared for equality.
  const auto lang_after = regex::Regex::compiles_of(LANG_RE);
  json again = {{"_n", 0}};
  EXPECT_EQ(collapse_code_blocks_mut(text, &again), outputs.front());
  EXPECT_EQ(regex::Regex::compiles_of(LANG_RE), lang_after);
}

}  // namespace
}  // namespace vireo::github::compact
