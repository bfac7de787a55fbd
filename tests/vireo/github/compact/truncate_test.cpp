/*
 * Tests the cutting of long text at a byte limit, first on plain strings through compact_text_mut,
 * then on a thread's body and on its comments. Text over the limit has its code blocks collapsed
 * before it is cut, and the full text goes into the element map if there is one. The tests call
 * the functions again with tighter limits on the same thread and map, since the stored copy must
 * stay the complete one.
 */
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vireo/github/compact/text_collapse.hpp"

namespace vireo::github::compact {
namespace {

using nlohmann::json;

std::string fence_of(int inner) {
  std::string text = "```";
  // Each line adds 21 bytes, so fence_of(21) is 3 + 21 * 21 + 4 = 448 bytes and fence_of(60) is
  // 1,267.
  for (int i = 0; i < inner; ++i) text += fmt::format("\ncode line number {:03}", i);
  return text + "\n```";
}

TEST(Truncate, Table) {
  struct Case {
    std::string text;
    std::uint64_t max_len;
    CompactedText expected;
  };
  // The limit counts bytes and the marker comes on top of it. In the 4-byte text a limit of 2
  // falls inside the two-byte character, so the cut moves back to 1 byte; a limit of 3 keeps the
  // character whole. The literal is split before "b" because b is a hex digit and would otherwise
  // join the escape.
  const Case cases[] = {
      {"a\xC3\xA9" "b", 2, {"a…[truncated]", true}},
      {"a\xC3\xA9" "b", 3, {"a\xC3\xA9…[truncated]", true}},
      {"a\xC3\xA9" "b", 4, {"a\xC3\xA9" "b", false}},
      {"abc", 0, {"…[truncated]", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} at {}", c.text, c.max_len));
    const CompactedText out = compact_text_mut(c.text, c.max_len, nullptr);
    EXPECT_EQ(out.text, c.expected.text);
    EXPECT_EQ(out.truncated, c.expected.truncated);
  }
}

TEST(Truncate, Body) {
  const std::string long_body(15'001, 'x');
  json map = {{"_n", 0}};
  json thread = {{"body", long_body}, {"title", "t"}};
  truncate_body(thread, 15'000, &map);
  EXPECT_EQ(thread, json({{"body", std::string(15'000, 'x') + "…[truncated]"},
                          {"title", "t"},
                          {"_body_truncated", true},
                          {"_body_element_id", "body_1"}}));
  const json full = {{"_n", 1}, {"body_1", {{"type", "body"}, {"total_lines", 1}, {"content", long_body}}}};
  EXPECT_EQ(map, full);

  // The body now ends in a marker from the first cut. The second cut leaves a single marker and
  // the same id, and adds no element.
  truncate_body(thread, 5'000, &map);
  EXPECT_EQ(thread["body"], std::string(5'000, 'x') + "…[truncated]");
  EXPECT_EQ(thread["_body_element_id"], "body_1");
  EXPECT_EQ(map, full) << "a tighter cut keeps the first, fuller copy";

  // 21 inner lines are enough to collapse a fence, so an unchanged body shows that the size is
  // tested first.
  json exact = {{"body", fence_of(21)}};
  const std::uint64_t size = exact["body"].get<std::string>().size();
  truncate_body(exact, size, &map);
  EXPECT_EQ(exact, json({{"body", fence_of(21)}})) << "a body of max_len is not even collapsed";

  json no_map = {{"body", long_body}};
  truncate_body(no_map, 15'000, nullptr);
  EXPECT_EQ(no_map, json({{"body", std::string(15'000, 'x') + "…[truncated]"}, {"_body_truncated", true}}));
}

TEST(Truncate, Comments) {
  const std::string long_a(600, 'a');
  const std::string long_b = std::string(300, 'b') + "\n" + std::string(300, 'b');
  json map = {{"_n", 0}};
  json thread = {{"comments",
                  {{{"author", "maint"}, {"author_association", "OWNER"}, {"body", std::string(600, 'm')}},
                   {{"author", "a"}, {"author_association", "Owner"}, {"body", long_a}},
                   "not an object",
                   {{"author", "b"}, {"body", long_b}},
                   {{"author", "c"}, {"body", fence_of(60)}}}}};
  // Only an exact "OWNER" makes the first comment a maintainer's here; "Owner" does not, so that
  // comment is cut. The string entry is passed over without an error.
  truncate_non_maintainer_comments(thread, 500, &map);
  const std::string collapsed_c = collapse_code_blocks_mut(fence_of(60), nullptr);
  // The fence shrinks from 1,267 bytes to 241, so collapsing alone brings it under 500 and the
  // comment is not marked as truncated.
  ASSERT_LE(collapsed_c.size(), 500u);
  const json expected_thread = {
      {"comments",
       {{{"author", "maint"}, {"author_association", "OWNER"}, {"body", std::string(600, 'm')}},
        {{"author", "a"},
         {"author_association", "Owner"},
         {"body", std::string(500, 'a') + "…[truncated]"},
         {"_truncated", true},
         {"_element_id", "comment_trunc_1"}},
        "not an object",
        {{"author", "b"}, {"body", long_b.substr(0, 500) + "…[truncated]"}, {"_truncated", true},
         {"_element_id", "comment_trunc_2"}},
        {{"author", "c"}, {"body", "``` [id:cb_3, 60 lines]" + collapsed_c.substr(3)}}}}};
  EXPECT_EQ(thread, expected_thread);
  EXPECT_EQ(map["comment_trunc_1"], json({{"type", "comment"}, {"author", "a"}, {"total_lines", 1}, {"content", long_a}}));
  EXPECT_EQ(map["comment_trunc_2"], json({{"type", "comment"}, {"author", "b"}, {"total_lines", 2}, {"content", long_b}}));
  EXPECT_EQ(map["cb_3"]["total_lines"], 60);
  // The four keys are _n, the two cut comments and the code block.
  EXPECT_EQ(map.size(), 4u) << "the collapsed comment gets no comment element";

  // With its id the collapsed comment is 261 bytes, over the new limit of 100, and it carries no
  // _truncated mark yet. It takes number 4 from the shared counter; the two comments cut before
  // take none.
  truncate_non_maintainer_comments(thread, 100, &map);
  EXPECT_EQ(thread["comments"][1]["body"], std::string(500, 'a') + "…[truncated]") << "cut at most once";
  EXPECT_EQ(thread["comments"][4]["_element_id"], "comment_trunc_4") << "a comment only collapsed before may be cut";
  EXPECT_EQ(map["_n"], 4);

  truncate_maintainer_comments(thread, 500, &map);
  EXPECT_EQ(thread["comments"][0]["_element_id"], "comment_trunc_5");
  EXPECT_EQ(thread["comments"][0]["body"], std::string(500, 'm') + "…[truncated]");
}

}  // namespace
}  // namespace vireo::github::compact
