/*
 * Shrinks a fetched thread, held as one JSON object, towards the size budget. The text entry point
 * parses the thread and the element map, hands both to the in-place pass and writes them back.
 * That pass first runs fixed steps: bot comments go, code blocks in the body collapse, a long
 * comment list is digested and oversized items are cut. A thread still over budget then goes
 * through the tiers, one after another, until it fits or they run out. The texts of the applied
 * steps end up joined in `_compaction`.
 */
#include "vireo/github/compact/discussion.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vireo/github/compact/digest.hpp"
#include "vireo/github/compact/estimate.hpp"
#include "vireo/github/compact/patches.hpp"
#include "vireo/github/compact/reviews.hpp"
#include "vireo/github/compact/text_collapse.hpp"

namespace vireo::github::compact {
namespace {

using Steps = std::vector<std::string>;

// Compared with `size()`, so this is bytes, not characters; a text of exactly 15,000 bytes is left
// alone.
constexpr std::uint64_t kItemLimit = 15'000;
constexpr std::uint64_t kItemPreviewLines = 20;

bool is_bot(const nlohmann::json& comment) {
  if (!comment.is_object()) return false;
  const auto author = comment.find("author");
  if (author == comment.end() || !author->is_string()) return false;
  const auto& login = author->get_ref<const std::string&>();
  return login.size() >= 5 && login.ends_with("[bot]");
}

nlohmann::json* comments_of(nlohmann::json& thread) {
  const auto comments = thread.find("comments");
  return comments != thread.end() && comments->is_array() ? &*comments : nullptr;
}

void filter_bots(nlohmann::json& thread, Steps& steps) {
  nlohmann::json* comments = comments_of(thread);
  if (comments == nullptr) return;
  nlohmann::json kept = nlohmann::json::array();
  for (auto& comment : *comments) {
    if (!is_bot(comment)) kept.push_back(std::move(comment));
  }
  // Moving entries out leaves the old array at its length, so the count works only before the
  // assignment: 12 comments with 9 kept give 3.
  const std::size_t removed = comments->size() - kept.size();
  *comments = std::move(kept);
  if (removed == 0) return;
  thread["_bot_comments_hidden"] = removed;
  steps.push_back(fmt::format("{} bot comments filtered", removed));
}

void collapse_body(nlohmann::json& thread, nlohmann::json* elements) {
  const auto body = thread.find("body");
  if (body != thread.end() && body->is_string()) *body = collapse_code_blocks_mut(body->get<std::string>(), elements);
}

// Limits patches by bytes, which catches one with few but huge lines that the line-based tiers
// would pass over. A collapsed entry loses `patch`, so later steps that read it skip the entry.
std::size_t collapse_large_patches(nlohmann::json& thread, nlohmann::json* elements) {
  const auto files = thread.find("files");
  if (files == thread.end() || !files->is_array()) return 0;
  std::size_t collapsed = 0;
  for (auto& file : *files) {
    const auto patch = read_file_patch(file);
    if (!patch || patch->patch.size() <= kItemLimit) continue;
    const auto id = ensure_patch_cached(file, *patch, elements);
    file.erase("patch");
    file["patch_preview"] = patch_preview(patch->patch, kItemPreviewLines);
    if (id) file["patch_id"] = *id;
    ++collapsed;
  }
  return collapsed;
}

void apply_item_limits(nlohmann::json& thread, nlohmann::json* elements, Steps& steps) {
  const auto body = thread.find("body");
  if (body != thread.end() && body->is_string() && body->get_ref<const std::string&>().size() > kItemLimit) {
    truncate_body(thread, kItemLimit, elements);
    steps.emplace_back("body truncated (over per-item limit)");
  }
  if (const std::size_t patches = collapse_large_patches(thread, elements); patches > 0) {
    steps.push_back(fmt::format("{} large patch(es) collapsed (over per-item limit)", patches));
  }
  if (nlohmann::json* comments = comments_of(thread)) {
    for (auto& comment : *comments) truncate_comment(comment, kItemLimit, elements);
  }
}

void collapse_comment_blocks(nlohmann::json& thread, nlohmann::json* elements) {
  nlohmann::json* comments = comments_of(thread);
  if (comments == nullptr) return;
  for (auto& comment : *comments) {
    if (comment.is_object()) collapse_body(comment, elements);
  }
}

struct Tier {
  const char* text;
  void (*apply)(nlohmann::json& thread, nlohmann::json* elements);
};

// Ordered from mild to severe, since the loop stops once the thread fits. A tier's text is
// reported whether or not the tier found something to change.
constexpr std::array<Tier, 9> kTiers = {{
    {"code blocks collapsed", collapse_comment_blocks},
    {"non-maintainer comments truncated",
     [](nlohmann::json& t, nlohmann::json* e) { truncate_non_maintainer_comments(t, 500, e); }},
    {"large patches (>80 lines) collapsed", [](nlohmann::json& t, nlohmann::json* e) { collapse_patches_over(t, 80, 20, e); }},
    {"maintainer comments truncated", [](nlohmann::json& t, nlohmann::json* e) { truncate_maintainer_comments(t, 5'000, e); }},
    {"medium patches (>30 lines) collapsed", [](nlohmann::json& t, nlohmann::json* e) { collapse_patches_over(t, 30, 15, e); }},
    {"PR body truncated", [](nlohmann::json& t, nlohmann::json* e) { truncate_body(t, 5'000, e); }},
    {"review comments compacted", [](nlohmann::json& t, nlohmann::json* e) { compact_reviews(t, 3, 300, e); }},
    {"all patches removed (use patch_id to drill down)", remove_inline_patches},
    {"aggressive compaction applied",
     [](nlohmann::json& t, nlohmann::json* e) {
       // A body cut to 5,000 bytes by the sixth tier is cut again here, while `_body_element_id`
       // still names the longer text stored at the first cut.
       truncate_body(t, 2'000, e);
       truncate_non_maintainer_comments(t, 200, e);
       truncate_maintainer_comments(t, 200, e);
       compact_reviews(t, 1, 150, e);
     }},
}};

std::string joined(const Steps& steps) {
  std::string out;
  for (const auto& step : steps) out += (out.empty() ? "" : "; ") + step;
  return out;
}

// Runs tiers until the thread fits, at most all nine; returns the number of the last one run.
std::size_t apply_tiers(nlohmann::json& thread, nlohmann::json* elements, Steps& steps) {
  std::size_t tier = 0;
  while (tier < kTiers.size()) {
    kTiers[tier].apply(thread, elements);
    steps.emplace_back(kTiers[tier].text);
    ++tier;
    // The estimate walks the whole thread, so it is skipped after the last tier, when nothing
    // could follow. If the second tier makes the thread fit, `tier` is already 2 here, which is
    // the number reported.
    if (tier < kTiers.size() && estimate_json_size(thread) <= kBudgetBytes) break;
  }
  return tier;
}

std::string written(const nlohmann::json& value, int indent) {
  try {
    // Invalid UTF-8 is replaced with U+FFFD where the default handler would throw; other library
    // failures end in the empty text below.
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    return "";
  }
}

}  // namespace

std::vector<std::string> compact_discussion_internal(nlohmann::json& thread, nlohmann::json* elements) {
  Steps steps;
  if (!thread.is_object()) return steps;
  filter_bots(thread, steps);
  collapse_body(thread, elements);
  // Runs after the bot filter, so bots do not count towards the digest's 51 entries, and before
  // the item limits, so the comments it stores are not yet cut.
  if (auto digest = digest_comments(thread, elements)) steps.push_back(std::move(*digest));
  apply_item_limits(thread, elements, steps);
  // Measured before patch ids and `_compaction` are added, so the written thread may end up
  // somewhat above the budget.
  if (estimate_json_size(thread) <= kBudgetBytes) {
    cache_all_patches(thread, elements);
    if (!steps.empty()) thread["_compaction"] = joined(steps) + ". Use element_id to drill down.";
    return steps;
  }
  const std::size_t tier = apply_tiers(thread, elements, steps);
  cache_all_patches(thread, elements);
  thread["_compaction"] = fmt::format("Budget compaction (tier {}). {}. Use element_id to drill down.", tier, joined(steps));
  return steps;
}

std::expected<std::pair<std::string, std::optional<std::string>>, std::string> compact_discussion(
    std::string_view thread_text, std::string_view elements_text) {
  nlohmann::json thread;
  try {
    thread = nlohmann::json::parse(thread_text);
  } catch (const nlohmann::json::parse_error& error) {
    return std::unexpected(fmt::format("Invalid JSON: {}", error.what()));
  }
  // With exceptions off, unparsable text gives a discarded value, which is not an object, so a bad
  // map means working without one instead of an error.
  nlohmann::json elements = nlohmann::json::parse(elements_text, nullptr, false);
  const bool has_map = elements.is_object();
  compact_discussion_internal(thread, has_map ? &elements : nullptr);
  std::optional<std::string> map_text;
  if (has_map) map_text = written(elements, -1);
  return std::pair{written(thread, 2), std::move(map_text)};
}

}  // namespace vireo::github::compact
