/*
 * Shortens Markdown text by collapsing `<details>` sections and long fenced code blocks, then cuts
 * what is still over a byte limit. `Collapser` walks the text line by line and puts a marker in
 * place of the lines it hides, storing them under an id when there is an element map. The truncate
 * functions run this on the body of a thread or its comments, mark a body that had to be cut and
 * store its earlier text. Those marks and ids matter on later calls, since the same body can pass
 * through here several times.
 */
#include "vireo/github/compact/text_collapse.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/text/utf8.hpp"
#include "vireo/github/compact/detail/text_cut.hpp"
#include "vireo/github/compact/elements.hpp"
#include "vireo/github/regex/regex.hpp"

namespace vireo::github::compact {
namespace {

using Lines = std::vector<std::string_view>;

constexpr std::size_t kMinHiddenDetails = 4;
// Keeping this at or above twice `kShownCodeLines` stops the hidden count from wrapping below
// zero. A collapsed block has 5 + 1 + 5 = 11 lines inside its fences, so a second pass finds it
// under this limit and leaves it alone.
constexpr std::size_t kMaxWholeCodeLines = 20;
constexpr std::size_t kShownCodeLines = 5;

const regex::Regex& lang_re() {
  static const regex::Regex re = *regex::Regex::compile(LANG_RE);
  return re;
}

const regex::Regex& summary_re() {
  static const regex::Regex re = *regex::Regex::compile(SUMMARY_RE);
  return re;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

// Tags and fences are recognised on the trimmed line, so indented ones count too, but only at its
// start.
std::string_view trimmed(std::string_view line) { return common::text::trim_unicode(line); }

bool opens_details(std::string_view t) { return t.size() >= 8 && starts_with_ignoring_case(t, "<details"); }
bool opens_summary(std::string_view t) { return t.size() >= 8 && starts_with_ignoring_case(t, "<summary"); }
bool closes_details(std::string_view t) { return t.size() >= 9 && starts_with_ignoring_case(t, "</details"); }
bool is_fence(std::string_view t) { return t.starts_with("```"); }

struct DetailsBlock {
  std::size_t end = 0;  // index of the closing line, or the line count when unclosed
  std::string summary;
};

DetailsBlock find_details_end(const Lines& lines, std::size_t open) {
  DetailsBlock block{lines.size(), ""};
  for (std::size_t j = open + 1; j < lines.size(); ++j) {
    const std::string_view u = trimmed(lines[j]);
    // The first summary with text wins; one that is empty after the removal leaves room for a
    // later one.
    if (block.summary.empty() && opens_summary(u)) {
      block.summary = std::string(trimmed(summary_re().remove_all(u)));
    }
    if (closes_details(u)) {
      block.end = j;
      break;
    }
  }
  return block;
}

std::size_t find_fence_end(const Lines& lines, std::size_t open) {
  for (std::size_t j = open + 1; j < lines.size(); ++j) {
    if (is_fence(trimmed(lines[j]))) return j;
  }
  // No closing fence: the block reaches the end of the text, and callers must not index this
  // position.
  return lines.size();
}

std::string fence_language(std::string_view opening) {
  const auto match = lang_re().find(opening);
  if (!match || !*match || (*match)->groups.size() < 2 || !(*match)->groups[1]) return "";
  const regex::Span word = *(*match)->groups[1];
  return std::string(opening.substr(word.begin, word.end - word.begin));
}

class Collapser {
 public:
  // `lines_` holds views into `text`, which must outlive this object; the output lines are copies.
  Collapser(std::string_view text, nlohmann::json* elements) : lines_(detail::split_lines(text)), elements_(elements) {}

  std::string run() {
    std::size_t i = 0;
    while (i < lines_.size()) i = step(i);
    std::string joined;
    for (std::size_t k = 0; k < out_.size(); ++k) {
      if (k > 0) joined += '\n';
      joined += out_[k];
    }
    return joined;
  }

 private:
  // Handles the line at `i` and returns the index of the next line to look at.
  std::size_t step(std::size_t i) {
    const std::string_view t = trimmed(lines_[i]);
    if (opens_details(t)) return details(i);
    if (is_fence(t)) return code_block(i);
    out_.emplace_back(lines_[i]);
    return i + 1;
  }

  std::size_t details(std::size_t i) {
    DetailsBlock block = find_details_end(lines_, i);
    // With the opening tag at 10 and the closing one at 15 this is 4, just enough to collapse. The
    // summary line is counted, and an unclosed section runs to the last line.
    const std::size_t hidden = block.end - i - 1;
    if (hidden < kMinHiddenDetails) {
      out_.emplace_back(lines_[i]);
      return i + 1;
    }
    if (block.summary.empty()) block.summary = "collapsed section";
    if (elements_ == nullptr) {
      out_.push_back(fmt::format("[{} — {} lines hidden]", block.summary, hidden));
    } else {
      const std::string id = next_id(*elements_, "details_");
      store(*elements_, id,
            {{"type", "details"}, {"summary", block.summary}, {"total_lines", hidden},
             {"content", detail::join_lines(lines_, i + 1, hidden)}});
      out_.push_back(fmt::format("[{} — {} lines hidden, id:{}]", block.summary, hidden, id));
    }
    return block.end + 1;
  }

  std::size_t code_block(std::size_t i) {
    const std::size_t end = find_fence_end(lines_, i);
    const std::size_t content = end - i - 1;
    if (content <= kMaxWholeCodeLines) {
      // The second test matters for an unclosed block, where `end` equals the line count.
      for (std::size_t k = i; k <= end && k < lines_.size(); ++k) out_.emplace_back(lines_[k]);
      return end + 1;
    }
    out_.push_back(opening_line(i, content));
    for (std::size_t k = 0; k < kShownCodeLines; ++k) out_.emplace_back(lines_[i + 1 + k]);
    // For 30 code lines, 5 show at each end and 20 are hidden; the smallest collapsed block, 21
    // lines, hides 11.
    out_.push_back(fmt::format("  ... ({} lines hidden)", content - 2 * kShownCodeLines));
    for (std::size_t k = end - kShownCodeLines; k < end; ++k) out_.emplace_back(lines_[k]);
    if (end < lines_.size()) out_.emplace_back(lines_[end]);
    return end + 1;
  }

  std::string opening_line(std::size_t i, std::size_t content) {
    if (elements_ == nullptr) return std::string(lines_[i]);
    const std::string id = next_id(*elements_, "cb_");
    store(*elements_, id,
          {{"type", "code_block"}, {"language", fence_language(trimmed(lines_[i]))}, {"total_lines", content},
           {"content", detail::join_lines(lines_, i + 1, content)}});
    // The id follows the fence's own text, as in "```cpp [id:cb_2, 30 lines]", so the line still
    // opens a block.
    return fmt::format("{} [id:{}, {} lines]", lines_[i], id, content);
  }

  Lines lines_;
  nlohmann::json* elements_;  // may be null: no map
  std::vector<std::string> out_;
};

// Compacts the text `body` of `object` when it is longer than `max_len` bytes; returns the body
// as it was when the compaction had to cut it.
std::optional<std::string> compact_body_field(nlohmann::json& object, std::uint64_t max_len,
                                              nlohmann::json* elements) {
  const auto body = object.find("body");
  if (body == object.end() || !body->is_string() || body->get_ref<const std::string&>().size() <= max_len) {
    return std::nullopt;
  }
  // Copied first because `*body` is overwritten below. The collapsed text replaces the body even
  // when no cut was needed, and then nothing is returned, so callers set no truncation mark.
  std::string before = body->get<std::string>();
  CompactedText compacted = compact_text_mut(before, max_len, elements);
  *body = std::move(compacted.text);
  if (!compacted.truncated) return std::nullopt;
  return before;
}

void truncate_where(nlohmann::json& thread, std::uint64_t max_len, nlohmann::json* elements, bool maintainers) {
  if (!thread.is_object()) return;
  const auto comments = thread.find("comments");
  if (comments == thread.end() || !comments->is_array()) return;
  for (auto& comment : *comments) {
    if (is_maintainer(comment) == maintainers) truncate_comment(comment, max_len, elements);
  }
}

}  // namespace

std::string collapse_code_blocks_mut(std::string_view text, nlohmann::json* elements) {
  if (text.empty()) return "";
  return Collapser(text, elements).run();
}

CompactedText compact_text_mut(std::string_view text, std::uint64_t max_len, nlohmann::json* elements) {
  std::string collapsed = collapse_code_blocks_mut(text, elements);
  if (collapsed.size() <= max_len) return {std::move(collapsed), false};
  std::string cut(detail::prefix_on_boundary(collapsed, max_len));
  // Added after the cut, so the result can exceed `max_len` by the marker's 14 bytes.
  cut += "…[truncated]";
  return {std::move(cut), true};
}

void truncate_body(nlohmann::json& thread, std::uint64_t max_len, nlohmann::json* elements) {
  if (!thread.is_object()) return;
  std::optional<std::string> before = compact_body_field(thread, max_len, elements);
  if (!before) return;
  thread["_body_truncated"] = true;
  // The first stored text is the fullest, so a later, harder cut must not replace its id.
  if (elements == nullptr || thread.contains("_body_element_id")) return;
  // The cut-off end would otherwise be lost although the summary promises a drill-down.
  const std::string id = next_id(*elements, "body_");
  // Braced initialisers run left to right, so the lines are counted before `*before` is moved
  // away.
  store(*elements, id,
        {{"type", "body"}, {"total_lines", detail::line_count(*before)}, {"content", std::move(*before)}});
  thread["_body_element_id"] = id;
}

void truncate_comment(nlohmann::json& comment, std::uint64_t max_len, nlohmann::json* elements) {
  if (!comment.is_object()) return;
  const auto truncated = comment.find("_truncated");
  // A cut comment may still be over the limit because of its marker; without this test a further
  // call would cut it again, store the shortened text as a new element and point `_element_id` at
  // that.
  if (truncated != comment.end() && *truncated == true) return;
  std::optional<std::string> before = compact_body_field(comment, max_len, elements);
  if (!before) return;
  comment["_truncated"] = true;
  if (elements == nullptr) return;
  const std::string id = next_id(*elements, "comment_trunc_");
  store(*elements, id,
        {{"type", "comment"}, {"author", text_field(comment, "author")},
         {"total_lines", detail::line_count(*before)}, {"content", std::move(*before)}});
  comment["_element_id"] = id;
}

void truncate_non_maintainer_comments(nlohmann::json& thread, std::uint64_t max_len, nlohmann::json* elements) {
  truncate_where(thread, max_len, elements, false);
}

void truncate_maintainer_comments(nlohmann::json& thread, std::uint64_t max_len, nlohmann::json* elements) {
  truncate_where(thread, max_len, elements, true);
}

}  // namespace vireo::github::compact
