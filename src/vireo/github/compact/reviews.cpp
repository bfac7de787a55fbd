/*
 * Turns inline review comments into short records that give place, preview and reply count. For
 * each review the list is rebuilt in the same order: raw comments are compacted, while compacted
 * ones and non-objects are copied unchanged. With an element map, the full body and replies are
 * stored there and the record carries the id.
 */
#include "vireo/github/compact/reviews.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "vireo/github/compact/detail/text_cut.hpp"
#include "vireo/github/compact/elements.hpp"

namespace vireo::github::compact {
namespace {

// Recognises the output of `compact_comment`, which has no `body` and holds a number in `replies`.
// More than one tier compacts reviews; taking a record for a raw comment would blank its preview
// and store an empty element under a new id.
bool is_compact(const nlohmann::json& comment) {
  if (!comment.is_object() || comment.contains("body")) return false;
  const auto replies = comment.find("replies");
  return replies != comment.end() && replies->is_number();
}

std::string preview_of(const std::string& body, std::uint64_t max_lines, std::uint64_t max_chars) {
  const auto lines = detail::split_lines(body);
  const std::string kept = detail::join_lines(lines, 0, max_lines);
  // The line cut comes first and the length cut works on what is left; returning here keeps a text
  // cut both ways from getting two "...". Five short lines with a limit of 3 give three lines and
  // "...".
  if (kept.size() > max_chars) return std::string(detail::first_chars(kept, max_chars)) + "...";
  if (lines.size() > max_lines) return kept + "...";
  return kept;
}

nlohmann::json field_or_null(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nlohmann::json(nullptr) : *found;
}

nlohmann::json compact_comment(const nlohmann::json& comment, const std::string& author, std::uint64_t max_lines,
                               std::uint64_t max_chars, nlohmann::json* elements) {
  const std::string body = text_field(comment, "body");
  const nlohmann::json replies = field_or_null(comment, "replies");
  // Three replies show as 3 in the record; the array itself goes only into the stored element. A
  // missing list counts as 0.
  const std::size_t reply_count = replies.is_array() ? replies.size() : 0;
  const std::string path = text_field(comment, "path");
  const nlohmann::json line = field_or_null(comment, "line");
  nlohmann::json compact = {{"path", path}, {"line", line}, {"preview", preview_of(body, max_lines, max_chars)},
                            {"replies", reply_count}};
  if (elements == nullptr) return compact;
  const std::string id = next_id(*elements, "review_");
  store(*elements, id,
        {{"type", "review_comment"}, {"author", author}, {"path", path}, {"line", line},
         {"total_lines", detail::line_count(body)}, {"content", body}, {"replies", replies}});
  compact["_element_id"] = id;
  return compact;
}

}  // namespace

void compact_reviews(nlohmann::json& thread, std::uint64_t max_lines, std::uint64_t max_chars,
                     nlohmann::json* elements) {
  if (!thread.is_object()) return;
  const auto reviews = thread.find("reviews");
  if (reviews == thread.end() || !reviews->is_array()) return;
  for (auto& review : *reviews) {
    if (!review.is_object()) continue;
    const auto inline_comments = review.find("inline_comments");
    if (inline_comments == review.end() || !inline_comments->is_array() || inline_comments->empty()) continue;
    const std::string author = text_field(review, "author");
    nlohmann::json compacted = nlohmann::json::array();
    for (const auto& comment : *inline_comments) {
      const bool keep = !comment.is_object() || is_compact(comment);
      compacted.push_back(keep ? comment
                                              : compact_comment(comment, author, max_lines, max_chars, elements));
    }
    *inline_comments = std::move(compacted);
  }
}

}  // namespace vireo::github::compact
