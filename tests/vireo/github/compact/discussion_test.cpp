/*
 * Exercises discussion compaction in two ways: in place on json values through
 * compact_discussion_internal, and on JSON text through compact_discussion. The builders give
 * threads with predictable sizes and dates, so expected ids, counts and previews can be worked out
 * by hand. The in-place call rewrites its thread and fills the element map, whose _n counter
 * numbers new elements. Exact ids therefore depend on the map a test starts with and on what
 * earlier calls stored in it.
 */
#include "vireo/github/compact/discussion.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vireo/github/compact/estimate.hpp"
#include "vireo/github/compact/golden_compaction.hpp"

namespace vireo::github::compact {
namespace {

using nlohmann::json;

// Days cycle from 1 to 28, so dates do not keep rising with the index: comment 27 is dated
// 2024-01-28, comment 28 is dated 2024-01-01.
json comment_at(int i, const char* association = "NONE") {
  return {{"author", fmt::format("user{}", i)},
          {"author_association", association},
          {"body", fmt::format("comment {}", i)},
          {"created_at", fmt::format("2024-01-{:02}", i % 28 + 1)}};
}

json thread_of(int comments, const char* association = "NONE") {
  json thread = {{"body", "b"}, {"comments", json::array()}};
  for (int i = 0; i < comments; ++i) thread["comments"].push_back(comment_at(i, association));
  return thread;
}

// The argument counts only the lines between the fences, which is also what the element map
// reports as total_lines.
std::string fenced(int inner) {
  std::string text = "```";
  for (int i = 0; i < inner; ++i) text += fmt::format("\nfenced line {:04}", i);
  return text + "\n```";
}

TEST(Estimate, Table) {
  // Strings count UTF-8 bytes plus two quotes, so a lone é is 4. A container costs 2, an array
  // element its size plus 1, an object member its key bytes plus its value plus 4. The estimate
  // can exceed the real dump: [1] counts 4 but prints as 3 bytes. In the last row [1,"x"] gives 2
  // + 2 + 4 = 8, and the whole value 2 + 21 + 9 = 32.
  const std::pair<json, std::uint64_t> cases[] = {
      {nullptr, 4},     {true, 4},          {false, 5},   {12, 2},          {-1.5, 4},
      {"\xC3\xA9", 4},  {json::array(), 2}, {{1}, 4},     {json::object(), 2},
      {{{"a", 1}}, 8},  {{{"a", {{"bc", {1, "x"}}}}, {"d", nullptr}}, 2 + (1 + (2 + (2 + 8 + 4)) + 4) + (1 + 4 + 4)},
  };
  for (const auto& [value, size] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(estimate_json_size(value), size);
  }
}

TEST(Estimate, BudgetEdge) {
  for (const std::uint64_t target : {kBudgetBytes, kBudgetBytes + 1}) {
    SCOPED_TRACE(target);
    json thread = {{"comments", {{{"body", fenced(30)}}}}, {"title", ""}};
    // One ASCII character adds one byte to the estimate, so padding the empty title by the
    // shortfall lands exactly on the target.
    thread["title"] = std::string(target - estimate_json_size(thread), 'x');
    ASSERT_EQ(estimate_json_size(thread), target);
    json map = {{"_n", 0}};
    const auto steps = compact_discussion_internal(thread, &map);
    // The budget is inclusive: at exactly kBudgetBytes even a 30-line block in a comment stays,
    // and one more byte starts tier 1.
    if (target == kBudgetBytes) {
      EXPECT_TRUE(steps.empty());
      EXPECT_FALSE(thread.contains("_compaction"));
      EXPECT_EQ(thread["comments"][0]["body"], fenced(30));
    } else {
      EXPECT_EQ(thread["_compaction"], "Budget compaction (tier 1). code blocks collapsed. Use element_id to drill down.");
      EXPECT_EQ(map["cb_1"]["total_lines"], 30);
    }
  }
}

TEST(Digest, Cases) {
  json fifty = thread_of(50);
  const json fifty_before = fifty;
  json map = {{"_n", 0}};
  EXPECT_TRUE(compact_discussion_internal(fifty, &map).empty());
  EXPECT_EQ(fifty, fifty_before);

  json thread = thread_of(51);
  map = {{"_n", 0}};
  const auto steps = compact_discussion_internal(thread, &map);
  json expected_comments = json::array();
  json middle = json::array();
  // _n stays 0 because digested comments are named by their index, not by the counter.
  json expected_map = {{"_n", 0}};
  for (int i = 0; i < 5; ++i) expected_comments.push_back(comment_at(i));
  // The first and last five comments stay, leaving indexes 5 to 45 omitted. The range comes from
  // the two ends of that stretch, 5 % 28 + 1 = 6 and 45 % 28 + 1 = 18, although comment 27 in
  // between carries a later date.
  expected_comments.push_back(
      {{"author", "[system]"},
       {"body", "--- 41 comments omitted (0 from maintainers). Date range: 2024-01-06 to 2024-01-18. Use "
                "element_id='comments_middle' with grep='pattern' to search. ---"}});
  for (int i = 46; i < 51; ++i) expected_comments.push_back(comment_at(i));
  // An omitted comment is stored twice, under its own id and inside the segment, so it can be
  // fetched singly or searched with the others.
  for (int i = 5; i < 46; ++i) {
    json entry = comment_at(i);
    entry["_index"] = i;
    middle.push_back(entry);
    expected_map[fmt::format("comment_{}", i)] = {{"type", "comment"}, {"content", entry}};
  }
  expected_map["comments_middle"] = {
      {"type", "comment_segment"}, {"label", "middle"}, {"comment_count", 41}, {"content", middle}};
  EXPECT_EQ(thread, json({{"body", "b"},
                          {"comments", expected_comments},
                          {"_compaction",
                           "thread digest (51 total comments, 10 shown inline, 0 maintainer highlights). Use "
                           "element_id to drill down."}}));
  EXPECT_EQ(map, expected_map);
  EXPECT_EQ(steps.size(), 1u);

  EXPECT_TRUE(golden::expect_golden_compaction(thread_of(50), "digest_50"));
  EXPECT_TRUE(golden::expect_golden_compaction(thread_of(51), "digest_51"));
}

TEST(Digest, Highlights) {
  json thread = thread_of(60);
  for (int i = 10; i < 30; ++i) thread["comments"][i]["author_association"] = i % 2 ? "MEMBER" : "COLLABORATOR";
  // The é occupies bytes 299 and 300 counting from zero, so a cut after 300 bytes would split it;
  // the excerpt must end before it to stay valid UTF-8.
  thread["comments"][10]["body"] = std::string(299, 'a') + "\xC3\xA9" + std::string(99, 'b');
  // Comment 5 is the first omitted one, so the range has no start date and shows a question mark.
  thread["comments"][5].erase("created_at");
  // This field overrides the array length in the reported total, 75 instead of 60, but not in the
  // count of omitted comments.
  thread["comment_count"] = 75;
  EXPECT_FALSE(golden::expect_golden_compaction(thread, "digest_highlights", "not json"));
  const auto result = compact_discussion(thread.dump(), "not json");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->second.has_value());
  const json out = json::parse(result->first);
  const json& comments = out["comments"];
  // The marker counts all 20 maintainer comments, but highlights stop at 15, so indexes 25 to 29
  // are not shown.
  ASSERT_EQ(comments.size(), 5u + 1 + 15 + 1 + 5);
  EXPECT_EQ(comments[5]["body"],
            "--- 50 comments omitted (20 from maintainers). Date range: ? to 2024-01-27. Use "
            "element_id='comments_middle' with grep='pattern' to search. ---");
  for (int h = 0; h < 15; ++h) {
    SCOPED_TRACE(h);
    EXPECT_EQ(comments[6 + h]["_index"], 10 + h);
    EXPECT_EQ(comments[6 + h]["_element_id"], fmt::format("comment_{}", 10 + h));
  }
  EXPECT_EQ(comments[6]["body"], std::string(299, 'a') + "…");
  EXPECT_EQ(comments[21], json({{"author", "[system]"}, {"body", "--- end maintainer highlights, recent comments follow ---"}}));
  EXPECT_EQ(out["_compaction"],
            "thread digest (75 total comments, 10 shown inline, 15 maintainer highlights). Use element_id to drill "
            "down.");
}

TEST(Digest, Ids) {
  json thread = thread_of(60);
  thread["comments"][0]["body"] = std::string(16'000, 'z');
  // This must precede the in-place call: it compacts a dump of the thread, while
  // compact_discussion_internal changes the thread itself.
  EXPECT_TRUE(golden::expect_golden_compaction(thread, "digest_ids"));
  json map = {{"_n", 0}};
  compact_discussion_internal(thread, &map);
  // A truncated comment is numbered from _n and a digested one by its index; the different
  // prefixes keep the two kinds of id apart.
  EXPECT_EQ(thread["comments"][0]["_element_id"], "comment_trunc_1");
  EXPECT_EQ(map["comment_trunc_1"]["content"], std::string(16'000, 'z'));
  for (int i = 5; i < 55; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(map[fmt::format("comment_{}", i)]["content"]["body"], fmt::format("comment {}", i));
  }
  for (const json& omitted : map["comments_middle"]["content"]) {
    const std::string grep_id = fmt::format("comment_{}", omitted["_index"].get<int>());
    EXPECT_EQ(map[grep_id]["content"], omitted);
  }
  EXPECT_EQ(map.size(), 1u + 1 + 50 + 1);
}

TEST(Steps, Order) {
  json thread = thread_of(51);
  for (auto& comment : thread["comments"]) comment["body"] = std::string(6'000, 'q');
  // The bots come last, so a digest that ran before the filter would give them three of its five
  // closing places and report 54 comments instead of 51.
  for (const char* bot : {"ci[bot]", "dependabot[bot]", "[bot]"}) {
    thread["comments"].push_back({{"author", bot}, {"body", "beep"}});
  }
  EXPECT_TRUE(golden::expect_golden_compaction(thread, "steps_order"));
  json map = {{"_n", 0}};
  compact_discussion_internal(thread, &map);
  // After the digest, ten inline bodies still hold 60,000 bytes, and compaction goes on to tier 2.
  // The code block step is listed although no body here has a fence.
  EXPECT_EQ(thread["_compaction"],
            "Budget compaction (tier 2). 3 bot comments filtered; thread digest (51 total comments, 10 shown inline, "
            "0 maintainer highlights); code blocks collapsed; non-maintainer comments truncated. Use element_id to "
            "drill down.");
  EXPECT_EQ(thread["_bot_comments_hidden"], 3);
}

// A line is 17 bytes, plus a newline before all but the first. The final cut makes the size exact
// and can shorten the last line: 15,001 bytes take 834 lines, the last one cut to 7 bytes.
std::string patch_bytes(std::size_t bytes) {
  std::string patch;
  for (int i = 0; patch.size() < bytes; ++i) patch += fmt::format("{}+patch line {:05}", i == 0 ? "" : "\n", i);
  return patch.substr(0, bytes);
}

TEST(Limits, Table) {
  const std::string body15000(15'000, 'b');
  json exact = {{"body", body15000}};
  json map = {{"_n", 0}};
  // A body of exactly 15,000 bytes is within the limit and leaves _n at 0, so the next call on the
  // same map hands out body_1.
  compact_discussion_internal(exact, &map);
  EXPECT_EQ(exact, json({{"body", body15000}}));

  json over = {{"body", body15000 + "b"}};
  compact_discussion_internal(over, &map);
  EXPECT_EQ(over, json({{"body", body15000 + "…[truncated]"},
                        {"_body_truncated", true},
                        {"_body_element_id", "body_1"},
                        {"_compaction", "body truncated (over per-item limit). Use element_id to drill down."}}));

  const std::string big = patch_bytes(15'001);
  json patches = {{"files", {{{"filename", "a"}, {"patch", big}}, {{"filename", "b"}, {"patch", big}}}}};
  map = {{"_n", 0}};
  compact_discussion_internal(patches, &map);
  // Twenty lines of 18 bytes, less the final newline, make a 359-byte preview; 834 - 20 = 814
  // lines are reported as remaining.
  const std::string preview = patch_bytes(15'001).substr(0, 20 * 18 - 1) + fmt::format(
      "\n\n... [{} more lines]", std::count(big.begin(), big.end(), '\n') + 1 - 20);
  EXPECT_EQ(patches, json({{"files",
                            {{{"filename", "a"}, {"patch_preview", preview}, {"patch_id", "patch_1"}},
                             {{"filename", "b"}, {"patch_preview", preview}, {"patch_id", "patch_2"}}}},
                           {"_compaction",
                            "2 large patch(es) collapsed (over per-item limit). Use element_id to drill down."}}));
  EXPECT_EQ(map["patch_2"]["content"], big);
}

TEST(Limits, SmallThreads) {
  json small = {{"body", fenced(21)}, {"files", {{{"filename", "a"}, {"patch", "+x"}}, {{"filename", "b"}}}}};
  json map = {{"_n", 0}};
  // Even a small thread gets its body's code block collapsed and its patch cached, without a
  // _compaction note. Both draw on one counter: the block takes cb_1, so the patch becomes patch_2
  // and stays inline.
  compact_discussion_internal(small, &map);
  EXPECT_EQ(small["body"].get<std::string>().substr(0, small["body"].get<std::string>().find('\n')),
            "``` [id:cb_1, 21 lines]");
  EXPECT_EQ(small["files"], json({{{"filename", "a"}, {"patch", "+x"}, {"patch_id", "patch_2"}}, {{"filename", "b"}}}));
  EXPECT_FALSE(small.contains("_compaction"));

  json bots = {{"comments",
                {{{"author", "a[bot]"}, {"body", "x"}},
                 {{"author", "robot"}, {"body", "x"}},
                 {{"author", "x-bot"}, {"body", "x"}},
                 {{"author", "b[bot]"}, {"body", "x"}},
                 {{"author", "bot]"}, {"body", "x"}}}}};
  // Bots are filtered even from a tiny thread and without a map. The removed names end in the
  // complete [bot]; the other three lack it and stay.
  compact_discussion_internal(bots, nullptr);
  EXPECT_EQ(bots, json({{"comments",
                         {{{"author", "robot"}, {"body", "x"}},
                          {{"author", "x-bot"}, {"body", "x"}},
                          {{"author", "bot]"}, {"body", "x"}}}},
                        {"_bot_comments_hidden", 2},
                        {"_compaction", "2 bot comments filtered. Use element_id to drill down."}}));
}

TEST(Shapes, Table) {
  const auto array = compact_discussion("[1, 2]", R"({"_n": 0})");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->first, "[\n  1,\n  2\n]");
  EXPECT_EQ(array->second, R"({"_n":0})");

  // Fields of an unexpected type are left alone. Keys come out sorted because nlohmann::json keeps
  // objects in a std::map by default. The map text [] parses but is not an object, so no map comes
  // back.
  const auto odd = compact_discussion(R"({"z": 1, "comments": "text", "files": 3, "_fetch_errors": ["x"],
                                          "a": {"y": 1, "b": 2}})",
                                      "[]");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->first,
            "{\n  \"_fetch_errors\": [\n    \"x\"\n  ],\n  \"a\": {\n    \"b\": 2,\n    \"y\": 1\n  },\n"
            "  \"comments\": \"text\",\n  \"files\": 3,\n  \"z\": 1\n}");
  EXPECT_FALSE(odd->second.has_value());

  // Malformed thread text yields an error value, not an exception.
  const auto bad = compact_discussion("{", "{}");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("Invalid JSON: [json.exception.parse_error.101]")) << bad.error();
}

}  // namespace
}  // namespace vireo::github::compact
