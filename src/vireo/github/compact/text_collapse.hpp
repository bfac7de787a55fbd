#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vireo::github::compact {

// The language word of an opening fence (first capture) and the summary tags a details
// summary loses. Compiled once per process on first use, then shared read-only.
inline constexpr std::string_view LANG_RE = "^```(\\w*)";
inline constexpr std::string_view SUMMARY_RE = "(?i)</?summary[^>]*>";

// `text` with details blocks of 4 or more hidden lines and fenced code blocks of 21 or more
// content lines collapsed to placeholders; each hidden piece is stored in `elements` (may be
// null: then nothing is stored and no id is shown). Collapsing a collapsed text changes nothing.
std::string collapse_code_blocks_mut(std::string_view text, nlohmann::json* elements);

struct CompactedText {
  std::string text;
  bool truncated = false;
};
// Collapses `text`, then cuts it to at most `max_len` bytes on a character boundary followed
// by "…[truncated]" when still longer.
CompactedText compact_text_mut(std::string_view text, std::uint64_t max_len, nlohmann::json* elements);

// Compacts the thread's text `body` when it is longer than `max_len` bytes; a cut sets
// "_body_truncated" and, with a map, stores the body before its first cut as "body_{n}" named
// by "_body_element_id".
void truncate_body(nlohmann::json& thread, std::uint64_t max_len, nlohmann::json* elements);
// Compacts one comment's text `body` when longer than `max_len` bytes, at most once per
// comment ("_truncated"); a cut stores the body before it as "comment_trunc_{n}".
void truncate_comment(nlohmann::json& comment, std::uint64_t max_len, nlohmann::json* elements);
// truncate_comment on every entry of the thread's `comments` that is not, or that is, a
// maintainer comment, in array order.
void truncate_non_maintainer_comments(nlohmann::json& thread, std::uint64_t max_len, nlohmann::json* elements);
void truncate_maintainer_comments(nlohmann::json& thread, std::uint64_t max_len, nlohmann::json* elements);

}  // namespace vireo::github::compact
