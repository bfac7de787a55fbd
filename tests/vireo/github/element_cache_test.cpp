/*
 * Fills an ElementCache with JSON element maps for a repository and number, then compares the text
 * that retrieve gives back for whole elements, line ranges and pattern searches. The fill helper
 * builds the thread that the larger tests read, and segment_items feeds both the stored data and
 * the expected pages, so the two must change together. Expected replies are mostly written as JSON
 * and dumped in the same format as the reply. Other tests call grep_lines_internal directly, or
 * follow how store_fetch and update_elements change the list of ids.
 */
#include "vireo/github/element_cache.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vireo::github::element_cache_test {
namespace {

using Json = nlohmann::json;

// Follows the "not found" sentence when a thread holds no elements. A thread that has some gets a
// line starting with "Available:" instead.
constexpr const char* kNoElements =
    "\nNo cached elements. Call github_issues with this number first (without element_id).";

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += fmt::format("{}line {}", i == 1 ? "" : "\n", i);
  return text;
}

// The remainder keeps the day at two characters: index 17 gives 2025-01-07. An index divisible by
// 10 would give day 00.
Json comment(int index, const char* author, Json body) {
  return {{"_index", index},
          {"author", author},
          {"author_association", "NONE"},
          {"body", std::move(body)},
          {"created_at", fmt::format("2025-01-0{}T00:00:00Z", index % 10)}};
}

// Five list items: four comments and one loose text.
Json segment_items() {
  // The bodies exercise the snippets in segment_summary: a line break, a text longer than 80
  // characters, and control characters around "zy". The fourth item lacks body, date and
  // association, and the fifth is no object at all.
  return Json::array({comment(1, "ann", "a\nb"), comment(2, "bo", std::string(100, 'x') + "\xc3\xa9"),
                      comment(3, "cy", "\x01z\xc2\x85y\x7f"), Json{{"author", "dee"}, {"_index", 4}}, "loose"});
}

// a/b#5 holding cb_2, comments_middle, details_1 and two more; A/B#5 holding one element.
void fill(ElementCache& cache) {
  // `_n` is no element and does not show up among the available ids. The long run of "a" in `big`
  // is there for the pattern (a*)*b, which can take a backtracking matcher enormous time when no
  // "b" follows; RE2 stays linear in the text length.
  const Json elements = {
      {"_n", 5},
      {"ab_1", {{"type", "details"}, {"content", "a\nb\n"}}},
      {"big", {{"type", "overflow"}, {"content", std::string(100'000, 'a')}}},
      {"cb_2", {{"type", "code_block"}, {"lang", "py"}, {"content", "print(1)"}}},
      {"comments_middle", {{"type", "comment_segment"}, {"content", segment_items()}}},
      {"details_1", {{"type", "details"}, {"summary", "Logs"}, {"content", numbered_lines(45)}}},
      {"short_1", {{"type", "details"}, {"content", numbered_lines(10)}}}};
  cache.store_fetch("a/b", 5, elements.dump());
  // The same number under a name that differs only in case. Reading cb_2 from A/B must give
  // "upper", and reading it from a/b must still give "print(1)".
  cache.store_fetch("A/B", 5, R"({"cb_2": {"type": "code_block", "content": "upper"}})");
}

// Objects in nlohmann::json sort their keys, so the order in which an expected object is written
// here has no effect on the compared text.
std::string pretty(const Json& value) { return value.dump(2); }

// Fits elements whose only other key is the type. Those with a summary or a language keep these
// keys in a page, so their cases spell the object out.
Json line_page(const char* type, std::string content, const char* shown) {
  return {{"type", type}, {"content", std::move(content)}, {"lines_shown", shown}};
}

// The total of 5 is the length of segment_items and stays the same whichever items the page shows.
Json item_page(Json items, const char* shown) {
  return {{"type", "comment_segment"}, {"content", std::move(items)}, {"items_shown", shown}, {"total_items", 5}};
}

Json segment_summary() {
  // The parameters are Json rather than strings so that a missing field can be given as null.
  const auto summary = [](Json index, Json author, Json date, Json association, const std::string& snippet) {
    return Json{{"_index", index}, {"author", author}, {"author_association", association},
                {"created_at", date}, {"snippet", snippet}};
  };
  // Control characters are dropped, not replaced: "a\nb" becomes "ab", and "zy" loses the three
  // around it. The long body is cut to 80 characters. An item that is no object still gets an
  // entry, with nulls and an empty snippet, so the count stays 5.
  return {{"comments", Json::array({summary(1, "ann", "2025-01-01T00:00:00Z", "NONE", "ab"),
                                    summary(2, "bo", "2025-01-02T00:00:00Z", "NONE", std::string(80, 'x')),
                                    summary(3, "cy", "2025-01-03T00:00:00Z", "NONE", "zy"),
                                    summary(4, "dee", nullptr, nullptr, ""),
                                    summary(nullptr, nullptr, nullptr, nullptr, "")})},
          {"element_id", "comments_middle"},
          {"hint", "Use lines='1-20' to paginate, or grep='pattern' to search."},
          {"total_comments", 5},
          {"type", "comment_segment"}};
}

TEST(CacheRetrieve, Table) {
  ElementCache cache;
  fill(cache);
  const std::optional<std::string> none;
  const auto items = segment_items();
  // Ranges count from 1 and the end is cut to the length: "40-60" over 45 lines gives six lines,
  // shown as "40-45". The start is reported as asked, so "0-3" stays "0-3", and "50-60" over 10
  // lines gives empty content with "50-10". An end too large for 64 bits is cut the same way. A
  // start written with a non-ASCII digit is accepted but counts as 1. Spaces, a missing end or a
  // trailing newline make the range invalid.
  const struct {
    const char* name;
    const char* repo;
    std::uint64_t number;
    const char* id;
    std::optional<std::string> lines;
    std::optional<std::string> grep;
    std::string reply;
  } cases[] = {
      {"unknown id", "a/b", 5, "cb_9", none, none,
       "Element 'cb_9' not found for a/b#5.\nAvailable: ab_1, big, cb_2, comments_middle, details_1, short_1"},
      {"uncached thread", "a/b", 6, "cb_2", none, none,
       std::string("Element 'cb_2' not found for a/b#6.") + kNoElements},
      {"repository case", "A/B", 5, "cb_2", none, none, pretty({{"type", "code_block"}, {"content", "upper"}})},
      {"whole element", "a/b", 5, "cb_2", none, none,
       "{\n  \"content\": \"print(1)\",\n  \"lang\": \"py\",\n  \"type\": \"code_block\"\n}"},
      {"page past the end", "a/b", 5, "details_1", "40-60", none,
       pretty({{"type", "details"},
               {"summary", "Logs"},
               {"content", "line 40\nline 41\nline 42\nline 43\nline 44\nline 45"},
               {"lines_shown", "40-45"}})},
      {"start 0", "a/b", 5, "short_1", "0-3", none, pretty(line_page("details", "line 1\nline 2\nline 3", "0-3"))},
      {"final line break", "a/b", 5, "ab_1", "1-5", none, pretty(line_page("details", "a\nb\n", "1-3"))},
      {"twenty-digit end", "a/b", 5, "short_1", "9-99999999999999999999", none,
       pretty(line_page("details", "line 9\nline 10", "9-10"))},
      {"Unicode digit start", "a/b", 5, "short_1", "\xd9\xa4-2", none,
       pretty(line_page("details", "line 1\nline 2", "1-2"))},
      {"items", "a/b", 5, "comments_middle", "2-3", none, pretty(item_page(Json::array({items[1], items[2]}), "2-3"))},
      {"start past the end", "a/b", 5, "short_1", "50-60", none, pretty(line_page("details", "", "50-10"))},
      {"start after end", "a/b", 5, "short_1", "7-3", none, pretty(line_page("details", "", "7-3"))},
      {"items past the end", "a/b", 5, "comments_middle", "7-9", none, pretty(item_page(Json::array(), "7-5"))},
      {"spaces", "a/b", 5, "short_1", "40 - 60", none,
       "Invalid lines format: '40 - 60'. Use 'start-end', e.g. '40-60'."},
      {"open end", "a/b", 5, "short_1", "40-", none, "Invalid lines format: '40-'. Use 'start-end', e.g. '40-60'."},
      {"final newline", "a/b", 5, "short_1", "4-6\n", none,
       "Invalid lines format: '4-6\n'. Use 'start-end', e.g. '40-60'."},
      {"grep wins over lines", "a/b", 5, "short_1", "1-2", "line 1[0]",
       pretty({{"type", "details"},
               {"grep", "line 1[0]"},
               {"matches", Json::array({{{"content", "line 7\nline 8\nline 9\nline 10"}, {"context_end", 10},
                                         {"context_start", 7}, {"lines", {10}}}})}})},
      {"no hit", "a/b", 5, "cb_2", none, "absent", pretty({{"type", "code_block"}, {"lang", "py"}, {"grep", "absent"},
                                                           {"matches", Json::array()}})},
      {"invalid pattern", "a/b", 5, "cb_2", none, "(", "Invalid grep pattern: missing ): ("},
      {"nested quantifier", "a/b", 5, "big", none, "(a*)*b", pretty({{"type", "overflow"}, {"grep", "(a*)*b"},
                                                                    {"matches", Json::array()}})},
      {"segment summary", "a/b", 5, "comments_middle", none, none, pretty(segment_summary())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cache.retrieve(c.repo, c.number, c.id, c.lines, c.grep, 3), c.reply);
  }
}

// Missing content pages as an empty text, which still has one line, hence "1-1" for a request of
// "1-4". An element that is no object comes back as its plain JSON.
TEST(CacheRetrieve, ElementsWithoutTextContent) {
  ElementCache cache;
  cache.store_fetch("a/b", 1, R"({"bare": {"type": "x"}, "loose": 7, "tree": {"content": {"k": "v1\nv2"}}})");
  EXPECT_EQ(cache.retrieve("a/b", 1, "bare", "1-4", std::nullopt, 3),
            pretty({{"type", "x"}, {"content", ""}, {"lines_shown", "1-1"}}));
  EXPECT_EQ(cache.retrieve("a/b", 1, "loose", std::nullopt, std::nullopt, 3), "7");
  // A structured content pages over its pretty JSON and greps with paths.
  EXPECT_EQ(cache.retrieve("a/b", 1, "tree", "2-2", std::nullopt, 3),
            pretty({{"content", "  \"k\": \"v1\\nv2\""}, {"lines_shown", "2-2"}}));
  EXPECT_EQ(cache.retrieve("a/b", 1, "tree", std::nullopt, "v2", 0),
            pretty({{"element_id", "tree"}, {"grep", "v2"}, {"type", "unknown"},
                    {"matches", Json::array({{{"content", "v2"}, {"context_end", 2}, {"context_start", 2},
                                              {"field", "k"}, {"lines", {2}}}})}}));
}

// Runs a good pattern, a broken one, then the good one again; the error must not affect the later
// search.
TEST(CacheRetrieve, AFailedPatternKeepsTheCompiledOne) {
  ElementCache cache;
  fill(cache);
  const auto first = cache.retrieve("a/b", 5, "cb_2", std::nullopt, "print", 0);
  EXPECT_EQ(cache.retrieve("a/b", 5, "cb_2", std::nullopt, "[", 0), "Invalid grep pattern: missing ]: [");
  EXPECT_EQ(cache.retrieve("a/b", 5, "cb_2", std::nullopt, "print", 0), first);
  EXPECT_NE(first.find("\"lines\": [\n        1\n      ]"), std::string::npos) << first;
}

// The views point into `lines`, which must outlive the result. The caller passes vectors held in
// its case table.
std::vector<std::string_view> marked_lines(const std::vector<std::string>& lines) {
  return std::vector<std::string_view>(lines.begin(), lines.end());
}

TEST(CacheGrep, LineGroups) {
  const RE2 hit("!");
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::uint64_t context;
    Json groups;
  } cases[] = {
      {"touching windows", {"1", "2", "3!", "4!", "5"}, 0,
       Json::array({{{"content", "3!\n4!"}, {"context_end", 4}, {"context_start", 3}, {"lines", {3, 4}}}})},
      {"apart", {"1!", "2", "3", "4", "5!"}, 1,
       Json::array({{{"content", "1!\n2"}, {"context_end", 2}, {"context_start", 1}, {"lines", {1}}},
                    {{"content", "4\n5!"}, {"context_end", 5}, {"context_start", 4}, {"lines", {5}}}})},
      {"windows meet", {"1!", "2", "3", "4!", "5"}, 1,
       Json::array({{{"content", "1!\n2\n3\n4!\n5"}, {"context_end", 5}, {"context_start", 1}, {"lines", {1, 4}}}})},
      {"first line", {"1!", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, 3,
       Json::array({{{"content", "1!\n2\n3\n4"}, {"context_end", 4}, {"context_start", 1}, {"lines", {1}}}})},
      {"largest context", {"1", "2!", "3"}, std::numeric_limits<std::uint64_t>::max(),
       Json::array({{{"content", "1\n2!\n3"}, {"context_end", 3}, {"context_start", 1}, {"lines", {2}}}})},
      {"no hit", {"1", "2"}, 3, Json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(grep_lines_internal(marked_lines(c.lines), hit, c.context), c.groups);
  }
}

TEST(CacheGrep, SegmentHitsCarryTheirComment) {
  ElementCache cache;
  Json third = comment(17, "cy", "first\r\nneedle");
  third["author_association"] = "MEMBER";
  // The outer comment has a text as its index and neither date nor association. A hit in its reply
  // therefore shows the outer author and index, the reply's date and association, and comment_0 as
  // the element id.
  const Json outer = {{"_index", "x"}, {"author", "out"}, {"body", "b"},
                      {"replies", Json::array({comment(5, "in", "needle")})}};
  const Json segment = {{"type", "comment_segment"},
                        {"content", Json::array({comment(3, "ann", "hello"), outer, std::move(third)})}};
  cache.store_fetch("a/b", 5, Json{{"comments_middle", segment}}.dump());
  // The second alternative matches a whole author name, which shows that fields other than the
  // body are searched too.
  const Json reply = Json::parse(cache.retrieve("a/b", 5, "comments_middle", std::nullopt, "needle|^cy$", 3));
  const Json expected = Json::array(
      {{{"author", "out"}, {"comment_index", "x"}, {"content", "needle"}, {"context_end", 1}, {"context_start", 1},
        {"created_at", "2025-01-05T00:00:00Z"}, {"element_id", "comment_0"}, {"field", "[1].replies[0].body"},
        {"lines", {1}}, {"author_association", "NONE"}},
       {{"author", "cy"}, {"author_association", "MEMBER"}, {"comment_index", 17}, {"content", "cy"},
        {"context_end", 1}, {"context_start", 1}, {"created_at", "2025-01-07T00:00:00Z"},
        {"element_id", "comment_17"}, {"field", "[2].author"}, {"lines", {1}}},
       {{"author", "cy"}, {"author_association", "MEMBER"}, {"comment_index", 17}, {"content", "first\nneedle"},
        {"context_end", 2}, {"context_start", 1}, {"created_at", "2025-01-07T00:00:00Z"},
        {"element_id", "comment_17"}, {"field", "[2].body"}, {"lines", {2}}}});
  EXPECT_EQ(reply["matches"], expected);
  EXPECT_EQ(reply["element_id"], "comments_middle");
  EXPECT_EQ(reply["type"], "comment_segment");
}

TEST(CacheUpdate, Cases) {
  ElementCache cache;
  cache.store_fetch("a/b", 5, R"({"_n": 2, "cb_1": {"type": "code_block", "content": "x"}})");
  EXPECT_EQ(cache.element_ids("a/b", 5), (std::vector<std::string>{"cb_1"}));
  // An update adds to the stored map, so cb_1 stays; a later store_fetch would drop it.
  cache.update_elements("a/b", 5, R"({"_n": 3, "overflow": {"type": "overflow", "content": "y"}})");
  EXPECT_EQ(cache.element_ids("a/b", 5), (std::vector<std::string>{"cb_1", "overflow"}));
  // Broken JSON, a list, a plain string and an empty text are ignored by both calls. What is
  // stored for number 5 stays as it was, and number 6 gains no elements.
  for (const char* unreadable : {"{", "[1]", "\"text\"", ""}) {
    SCOPED_TRACE(unreadable);
    cache.update_elements("a/b", 5, unreadable);
    cache.store_fetch("a/b", 5, unreadable);
    cache.update_elements("a/b", 6, unreadable);
    EXPECT_EQ(cache.element_ids("a/b", 5), (std::vector<std::string>{"cb_1", "overflow"}));
    EXPECT_TRUE(cache.element_ids("a/b", 6).empty());
  }
  // An id that already exists takes the new content. The next update goes to a thread never
  // fetched, which creates it.
  cache.update_elements("a/b", 5, R"({"overflow": {"type": "overflow", "content": "z"}})");
  EXPECT_EQ(Json::parse(cache.retrieve("a/b", 5, "overflow", std::nullopt, std::nullopt, 3))["content"], "z");
  cache.update_elements("c/d", 1, R"({"overflow": {"type": "overflow", "content": "new"}})");
  EXPECT_EQ(cache.element_ids("c/d", 1), (std::vector<std::string>{"overflow"}));
  // A later fetch replaces the whole map, also by an empty one.
  cache.store_fetch("a/b", 5, R"({"cb_7": {"type": "code_block", "content": "w"}})");
  EXPECT_EQ(cache.element_ids("a/b", 5), (std::vector<std::string>{"cb_7"}));
  // A map without elements still replaces the old one, and a lookup then gives the same reply as
  // for a thread that was never cached.
  cache.store_fetch("a/b", 5, R"({"_n": 0})");
  EXPECT_TRUE(cache.element_ids("a/b", 5).empty());
  EXPECT_EQ(cache.retrieve("a/b", 5, "cb_7", std::nullopt, std::nullopt, 3),
            std::string("Element 'cb_7' not found for a/b#5.") + kNoElements);
}

}  // namespace
}  // namespace vireo::github::element_cache_test
