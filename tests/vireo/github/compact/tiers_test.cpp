/*
 * Checks that compact_discussion_internal applies its nine tiers one at a time and stops at the
 * first that brings the thread within the budget. One fixture gives each tier something to shrink,
 * and a hand-written copy of the tier sequence measures the estimate after each step. For each
 * tier the test then pads the title so that the thread fits only once that tier has run. The step
 * count, the note left in the thread and the stored elements show how far compaction went.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vireo/github/compact/discussion.hpp"
#include "vireo/github/compact/estimate.hpp"
#include "vireo/github/compact/golden_compaction.hpp"
#include "vireo/github/compact/patches.hpp"
#include "vireo/github/compact/reviews.hpp"
#include "vireo/github/compact/text_collapse.hpp"

namespace vireo::github::compact {
namespace {

using nlohmann::json;

std::string lines_of(int count, int width, char fill) {
  std::string text;
  // The newline is added between lines only, so 8 lines of 80 make 8 * 80 + 7 = 647 bytes.
  for (int i = 0; i < count; ++i) text += (i == 0 ? "" : "\n") + std::string(static_cast<std::size_t>(width), fill);
  return text;
}

// A pull request in which every tier has something of its own to shrink, and which fits the
// budget only after compaction.
json tiered_pull_request() {
  // The body of 12,000 bytes is over the limits of both tier 6 (5,000) and tier 9 (2,000), so it
  // shrinks twice.
  json pr = {{"body", std::string(12'000, 'B')}, {"comments", json::array()}, {"files", json::array()},
             {"reviews", json::array()}};
  // Tier 1 cuts the 200 fenced lines to 10 plus a marker, roughly 370 bytes in all. That passes
  // the 500 limit of tier 2 but not the 200 of tier 9, which leaves tier 9 a comment to cut.
  pr["comments"].push_back({{"author", "fence"}, {"body", "```\n" + lines_of(200, 30, 'f') + "\n```"}});
  for (int i = 0; i < 3; ++i) pr["comments"].push_back({{"author", fmt::format("n{}", i)}, {"body", std::string(3'000, 'n')}});
  for (int i = 0; i < 2; ++i) {
    pr["comments"].push_back(
        {{"author", fmt::format("m{}", i)}, {"author_association", "MEMBER"}, {"body", std::string(9'000, 'm')}});
  }
  // The three patches are picked by line count: 200 exceeds the 80 of tier 3, 60 only the 30 of
  // tier 5, and 25 neither, so the small patch stays whole until tier 8 removes all patches.
  pr["files"].push_back({{"filename", "large.cpp"}, {"patch", lines_of(200, 30, 'L')}});
  pr["files"].push_back({{"filename", "medium.cpp"}, {"patch", lines_of(60, 30, 'M')}});
  pr["files"].push_back({{"filename", "small.cpp"}, {"patch", lines_of(25, 30, 'S')}});
  for (int r = 0; r < 2; ++r) {
    json inline_comments = json::array();
    for (int c = 0; c < 3; ++c) {
      inline_comments.push_back({{"body", lines_of(8, 80, 'r')}, {"path", "large.cpp"}, {"line", c}, {"replies", json::array()}});
    }
    pr["reviews"].push_back({{"author", fmt::format("rev{}", r)}, {"inline_comments", inline_comments}});
  }
  return pr;
}

// The thread's estimate after each of the nine tiers, applied here straight from the tier table.
std::vector<std::uint64_t> estimates_after_tiers(json thread) {
  json map = {{"_n", 0}};
  // The limits here must match those of the tiers that compact_discussion_internal runs, in the
  // same order; otherwise the sizes, and the padding made from them, point at the wrong tier.
  // Lambdas without captures convert to the plain function pointers of the vector.
  const std::vector<void (*)(json&, json*)> tiers = {
      [](json& t, json* e) {
        for (auto& c : t["comments"]) c["body"] = collapse_code_blocks_mut(c["body"].get<std::string>(), e);
      },
      [](json& t, json* e) { truncate_non_maintainer_comments(t, 500, e); },
      [](json& t, json* e) { collapse_patches_over(t, 80, 20, e); },
      [](json& t, json* e) { truncate_maintainer_comments(t, 5'000, e); },
      [](json& t, json* e) { collapse_patches_over(t, 30, 15, e); },
      [](json& t, json* e) { truncate_body(t, 5'000, e); },
      [](json& t, json* e) { compact_reviews(t, 3, 300, e); },
      [](json& t, json* e) { remove_inline_patches(t, e); },
      [](json& t, json* e) {
        truncate_body(t, 2'000, e);
        truncate_non_maintainer_comments(t, 200, e);
        truncate_maintainer_comments(t, 200, e);
        compact_reviews(t, 1, 150, e);
      },
  };
  // Index 0 is the size before any tier, so sizes[k] is the size after tier k and the vector has
  // ten entries.
  std::vector<std::uint64_t> sizes = {estimate_json_size(thread)};
  for (const auto& tier : tiers) {
    // The same map serves all tiers, since the ids written into the thread count towards its size
    // and grow with the numbering.
    tier(thread, &map);
    sizes.push_back(estimate_json_size(thread));
  }
  return sizes;
}

TEST(Tiers, Progression) {
  const json base = tiered_pull_request();
  const auto sizes = estimates_after_tiers(base);
  // The padding below subtracts from kBudgetBytes in unsigned arithmetic, so the sizes have to be
  // under the budget. Tier 1 is the largest of them, because each later tier is asserted to be
  // smaller.
  ASSERT_LT(sizes[1], kBudgetBytes);
  // The cost of the key with an empty value; the 2 taken off are the braces of the one-key object,
  // which the thread already has.
  const std::uint64_t title_cost = estimate_json_size(json{{"title", ""}}) - 2;
  for (std::size_t tier = 1; tier <= 9; ++tier) {
    SCOPED_TRACE(tier);
    ASSERT_GT(sizes[tier - 1], sizes[tier]) << "each tier shrinks the fixture";
    json thread = base;
    // The title fills what tier k leaves free. After tier k - 1 the thread is still over the
    // budget by about sizes[k - 1] - sizes[k], so compaction has to go one tier further.
    thread["title"] = std::string(kBudgetBytes - sizes[tier] - title_cost, 't');
    // Runs before the call below, which rewrites thread in place; the golden check needs the
    // uncompacted input.
    EXPECT_TRUE(golden::expect_golden_compaction(thread, fmt::format("tier_{}", tier)));
    json map = {{"_n", 0}};
    const auto steps = compact_discussion_internal(thread, &map);
    ASSERT_EQ(steps.size(), tier);
    EXPECT_TRUE(thread["_compaction"].get<std::string>().starts_with(fmt::format("Budget compaction (tier {}). ", tier)));
    if (tier >= 8) {
      for (const json& file : thread["files"]) {
        EXPECT_FALSE(file.contains("patch") || file.contains("patch_preview")) << file.dump();
        // With the patch gone, patch_id is the way back to it, so it has to lead to an element in
        // the map.
        EXPECT_EQ(map[file["patch_id"].get<std::string>()]["type"], "patch");
      }
    }
    if (tier == 9) {
      for (const json& review : thread["reviews"]) {
        for (const json& compact : review["inline_comments"]) {
          EXPECT_EQ(map[compact["_element_id"].get<std::string>()]["content"], lines_of(8, 80, 'r'));
          // Three lines of 80 are 242 characters, under the 300 limit, so tier 7 cuts by lines.
          // Tier 9 asks for 1 line and 150 characters but leaves this preview alone.
          EXPECT_EQ(compact["preview"], lines_of(3, 80, 'r') + "...") << "the second pass keeps compact entries";
        }
      }
      // Tiers 6 and 9 both cut the body, yet the element holds all 12,000 bytes, not the text left
      // by the first cut.
      EXPECT_EQ(map[thread["_body_element_id"].get<std::string>()]["content"], std::string(12'000, 'B'));
      EXPECT_EQ(thread["_compaction"],
                "Budget compaction (tier 9). code blocks collapsed; non-maintainer comments truncated; large patches "
                "(>80 lines) collapsed; maintainer comments truncated; medium patches (>30 lines) collapsed; PR body "
                "truncated; review comments compacted; all patches removed (use patch_id to drill down); aggressive "
                "compaction applied. Use element_id to drill down.");
    }
  }
}

}  // namespace
}  // namespace vireo::github::compact
