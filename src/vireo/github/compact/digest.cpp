/*
 * Shortens a long comment list to its two ends, with maintainers' comments from between kept as
 * trimmed highlights. digest_comments rewrites the thread in place: scan_middle collects the
 * omitted comments, digested builds the new list, and the full omitted comments go to `elements`
 * when the caller supplies it. scan_middle must run before the list is replaced, and the collected
 * segment is given away last.
 */
#include "vireo/github/compact/digest.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vireo/github/compact/detail/text_cut.hpp"
#include "vireo/github/compact/elements.hpp"

namespace vireo::github::compact {
namespace {

// Must stay above 2 * kEndComments: digested reads the first and last omitted comment, so the
// middle may not be empty. With 51 comments, indexes 5 to 45 are omitted, 41 in all.
constexpr std::size_t kMinCommentsForDigest = 51;
constexpr std::size_t kEndComments = 5;
constexpr std::size_t kMaxHighlights = 15;
constexpr std::size_t kHighlightBytes = 300;

nlohmann::json system_comment(std::string body) { return {{"author", "[system]"}, {"body", std::move(body)}}; }

nlohmann::json with_index(const nlohmann::json& comment, std::size_t index) {
  nlohmann::json copy = comment;
  // Only objects can take a key; other values pass through unmarked.
  if (copy.is_object()) copy["_index"] = index;
  return copy;
}

// Expects an object, which the caller checks, because `_element_id` is set on it. The ellipsis
// comes on top of the 300 bytes kept.
nlohmann::json highlight_of(const nlohmann::json& comment, const std::string& id, std::size_t index) {
  nlohmann::json highlight = with_index(comment, index);
  const auto body = highlight.find("body");
  if (body != highlight.end() && body->is_string() && body->get_ref<const std::string&>().size() > kHighlightBytes) {
    *body = std::string(detail::prefix_on_boundary(body->get_ref<const std::string&>(), kHighlightBytes)) + "…";
  }
  highlight["_element_id"] = id;
  return highlight;
}

struct Middle {
  std::vector<nlohmann::json> highlights;
  std::size_t maintainers = 0;
  nlohmann::json segment = nlohmann::json::array();  // the omitted comments with `_index`
};

Middle scan_middle(const nlohmann::json& comments, nlohmann::json* elements) {
  Middle middle;
  // Written as an addition because `size() - kEndComments` would wrap around for a list shorter
  // than that.
  for (std::size_t i = kEndComments; i + kEndComments < comments.size(); ++i) {
    const nlohmann::json& comment = comments[i];
    const std::string id = fmt::format("comment_{}", i);
    if (elements != nullptr) store(*elements, id, {{"type", "comment"}, {"content", with_index(comment, i)}});
    middle.segment.push_back(with_index(comment, i));
    if (!comment.is_object() || !is_maintainer(comment)) continue;
    ++middle.maintainers;
    // Only the first 15 become highlights while `maintainers` counts them all, so the note can
    // report more than are shown.
    if (middle.highlights.size() < kMaxHighlights) middle.highlights.push_back(highlight_of(comment, id, i));
  }
  return middle;
}

nlohmann::json digested(const nlohmann::json& comments, Middle& middle) {
  const std::size_t omitted = middle.segment.size();
  nlohmann::json out(comments.begin(), comments.begin() + kEndComments);
  // The date range is taken from the first and last omitted comments in list order; the dates
  // themselves are not compared.
  out.push_back(system_comment(fmt::format(
      "--- {} comments omitted ({} from maintainers). Date range: {} to {}. Use element_id='comments_middle' with "
      "grep='pattern' to search. ---",
      omitted, middle.maintainers, text_field(middle.segment.front(), "created_at", "?"),
      text_field(middle.segment.back(), "created_at", "?"))));
  if (!middle.highlights.empty()) {
    for (auto& highlight : middle.highlights) out.push_back(std::move(highlight));
    out.push_back(system_comment("--- end maintainer highlights, recent comments follow ---"));
  }
  for (auto it = comments.end() - kEndComments; it != comments.end(); ++it) out.push_back(*it);
  return out;
}

}  // namespace

std::optional<std::string> digest_comments(nlohmann::json& thread, nlohmann::json* elements) {
  const auto comments = thread.find("comments");
  if (comments == thread.end() || !comments->is_array() || comments->size() < kMinCommentsForDigest) {
    return std::nullopt;
  }
  // The key is tested first because operator[] on a non-const object would insert a missing one.
  const std::optional<std::uint64_t> reported =
      thread.contains("comment_count") ? as_unsigned(thread["comment_count"]) : std::nullopt;
  const std::uint64_t total = reported.value_or(comments->size());
  Middle middle = scan_middle(*comments, elements);
  const std::size_t highlights = middle.highlights.size();
  *comments = digested(*comments, middle);
  // Has to follow digested, which still reads the segment that is moved away here.
  if (elements != nullptr) {
    const std::size_t omitted = middle.segment.size();
    store(*elements, "comments_middle",
          {{"type", "comment_segment"}, {"label", "middle"}, {"comment_count", omitted},
           {"content", std::move(middle.segment)}});
  }
  // "Shown inline" counts just the two ends, 10 comments; highlights are reported apart.
  return fmt::format("thread digest ({} total comments, {} shown inline, {} maintainer highlights)", total,
                     2 * kEndComments, highlights);
}

}  // namespace vireo::github::compact
