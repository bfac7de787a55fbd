/*
 * Keeps the pieces cut out of compacted GitHub threads and answers requests to look into one of
 * them. Element maps arrive as JSON text, are filtered and filed under repository and number, and
 * are later read back whole, by page, by grep or as a summary. Grep works on lines with context
 * and walks structured content value by value, so a hit can name the field and the comment it came
 * from. The methods take no lock themselves, so callers sharing a cache between threads must hold
 * its mutex around a call. Answers are returned as fresh strings and stay usable after the cache
 * changes.
 */
#include "vireo/github/element_cache.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <expected>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/text/utf8.hpp"
#include "vireo/github/compact/detail/text_cut.hpp"
#include "vireo/github/regex/regex.hpp"

namespace vireo::github {
namespace {

using Json = nlohmann::json;
using compact::detail::join_lines;
using compact::detail::split_lines;

constexpr std::string_view kSegmentHint = "Use lines='1-20' to paginate, or grep='pattern' to search.";
// Counted in code points, not bytes.
constexpr std::size_t kSnippetChars = 80;

std::pair<std::string, std::uint64_t> thread_key(std::string_view repo, std::uint64_t number) {
  return {std::string(repo), number};
}

// Indented by two spaces. Ill-formed UTF-8 is replaced, since dump would otherwise throw on it.
std::string drill_down_json(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

// The members of the JSON object `text` whose keys do not begin with "_"; nothing when the text
// does not parse or is no object.
std::optional<Json> storable_elements(std::string_view text) {
  // With exceptions off, a syntax error comes back as a discarded value, which the next line turns
  // into "nothing".
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  Json kept = Json::object();
  for (auto& [id, element] : parsed.items()) {
    if (!id.starts_with('_')) kept[id] = std::move(element);
  }
  return kept;
}

// The grep pattern compiled last on this thread, so that paging through hits with one pattern
// compiles it once.
struct CachedPattern {
  // The source text of `expression`. The two are set together, so comparing this text is enough to
  // know whether the compiled form fits.
  std::string pattern;
  std::unique_ptr<re2::RE2> expression;
};
// One slot per thread, so it needs no lock of its own. A pointer taken from it dies when this
// thread compiles a different pattern.
thread_local CachedPattern CACHED_RE;

// `pattern` compiled (borrowed from this thread's slot until its next compilation), or the
// "Invalid grep pattern" answer; a failed compilation leaves the slot as it was. RE2 runs in
// linear time, which matters since the pattern comes from the agent and runs under the lock.
std::expected<const re2::RE2*, std::string> grep_expression(const std::string& pattern) {
  if (CACHED_RE.expression && CACHED_RE.pattern == pattern) return CACHED_RE.expression.get();
  re2::RE2::Options options;
  // Otherwise RE2 would write bad patterns to the log, although the error already goes back in the
  // answer.
  options.set_log_errors(false);
  auto compiled = std::make_unique<re2::RE2>(pattern, options);
  if (!compiled->ok()) return std::unexpected("Invalid grep pattern: " + compiled->error());
  CACHED_RE = CachedPattern{pattern, std::move(compiled)};
  return CACHED_RE.expression.get();
}

// The result is dereferenced unchecked because the pattern is a constant known to compile.
const regex::Regex& LINE_RANGE_RE() {
  static const regex::Regex pattern = *regex::Regex::compile(R"(^(\d+)-(\d+)$)");
  return pattern;
}

// Both bounds count from 1 and are inclusive; the defaults span the whole content.
struct LineRange {
  std::uint64_t start = 1;
  std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
};

// Digits that do not parse as an unsigned 64-bit number (too many, or digits beyond "0"-"9")
// give `fallback`.
std::uint64_t range_bound(std::string_view digits, std::uint64_t fallback) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check rejects a number followed by characters from_chars does not read.
  // "99999999999999999999-5" overflows in its first bound, which falls back to 1, so the range is
  // 1 to 5.
  return error == std::errc() && end == digits.data() + digits.size() ? value : fallback;
}

// "start-end" read from the whole of `lines`; nothing for any other form. The match must end
// at the text's end, since "$" would also accept a final line break.
std::optional<LineRange> line_range(std::string_view lines) {
  const auto found = LINE_RANGE_RE().find(lines);
  if (!found || !*found || (*found)->groups[0]->end != lines.size()) return std::nullopt;
  // Both groups are mandatory in the pattern, so a match has them set and they can be
  // dereferenced.
  const auto group = [&](std::size_t i) {
    const regex::Span span = *(*found)->groups[i];
    return lines.substr(span.begin, span.end - span.begin);
  };
  const LineRange defaults;
  return LineRange{range_bound(group(1), defaults.start), range_bound(group(2), defaults.end)};
}

// An element's text (pretty JSON when its content is no text) and whether it is structured.
struct ElementText {
  // `structured` is true only for an object element whose "content" exists and is no string. The
  // grep and page code relies on this when it calls at("content") without a check.
  std::string text;
  bool structured = false;
};

// An element without content gives empty text, so grep and paging find nothing there instead of
// failing.
ElementText element_text(const Json& element) {
  if (!element.is_object()) return {};
  const auto content = element.find("content");
  if (content == element.end()) return {};
  if (content->is_string()) return {content->get<std::string>(), false};
  return {drill_down_json(*content), true};
}

// Keeps the element's other members, so a page or grep answer still carries its metadata without
// repeating the full content.
Json without_content(const Json& element) {
  Json out = Json::object();
  if (!element.is_object()) return out;
  for (const auto& [key, value] : element.items()) {
    if (key != "content") out[key] = value;
  }
  return out;
}

// Structured content is searched value by value, which gives the hits a field path. Plain text is
// searched by line, and the element's own members are kept around the matches.
std::string grep_answer(const Json& element, std::string_view element_id, const ElementText& text,
                        const std::string& pattern, std::uint64_t context) {
  const auto expression = grep_expression(pattern);
  if (!expression) return expression.error();
  if (text.structured) {
    const auto type = element.find("type");
    Json out = Json::object();
    out["element_id"] = element_id;
    out["grep"] = pattern;
    out["matches"] = grep_json_value(element.at("content"), **expression, context, "");
    out["type"] = type != element.end() && type->is_string() ? *type : Json("unknown");
    return drill_down_json(out);
  }
  Json out = without_content(element);
  out["grep"] = pattern;
  out["matches"] = grep_lines_internal(split_lines(text.text), **expression, context);
  return drill_down_json(out);
}

// A page of items (content a list) or of lines. A begin past the stop gives an empty page.
std::string page_answer(const Json& element, const ElementText& text, const std::string& lines) {
  const auto range = line_range(lines);
  if (!range) return fmt::format("Invalid lines format: '{}'. Use 'start-end', e.g. '40-60'.", lines);
  // Turns the 1-based start into an index. Zero is accepted and begins at the first item, as 1
  // does, since subtracting would wrap around.
  const std::uint64_t begin = range->start == 0 ? 0 : range->start - 1;
  Json out = without_content(element);
  if (text.structured && element.at("content").is_array()) {
    const Json& items = element.at("content");
    // An inclusive 1-based end equals an exclusive 0-based one, so no adjustment is needed. "3-9"
    // on 4 items gives begin 2 and stop 4: items 3 and 4, shown as "3-4" with a total of 4.
    const std::uint64_t stop = std::min<std::uint64_t>(range->end, items.size());
    Json shown = Json::array();
    for (std::uint64_t i = begin; i < stop; ++i) shown.push_back(items[i]);
    out["content"] = std::move(shown);
    out["items_shown"] = fmt::format("{}-{}", range->start, stop);
    out["total_items"] = items.size();
    return drill_down_json(out);
  }
  // Content that is an object is paged by the lines of its pretty-printed JSON.
  const auto all = split_lines(text.text);
  const std::uint64_t stop = std::min<std::uint64_t>(range->end, all.size());
  // The guard keeps the unsigned subtraction from wrapping. "9-12" on 5 lines gives begin 8 and
  // stop 5, hence empty content and "9-5" as the lines shown.
  out["content"] = begin < stop ? join_lines(all, begin, stop - begin) : std::string();
  out["lines_shown"] = fmt::format("{}-{}", range->start, stop);
  return drill_down_json(out);
}

// Covers the ASCII controls, DELETE and the C1 range, so line breaks and tabs count as controls.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The first characters of the comment's text "body" that are not control characters.
std::string comment_snippet(const Json& item) {
  std::string snippet;
  const auto body = item.find("body");
  if (body == item.end() || !body->is_string()) return snippet;
  std::size_t kept = 0;
  // Works on code points so the snippet cannot end inside a character. Controls are dropped before
  // counting and nothing replaces them: "a\nb" becomes "ab" and uses 2 of the 80.
  for (const char32_t c : common::text::to_code_points(body->get_ref<const std::string&>())) {
    if (kept == kSnippetChars) break;
    if (is_control(c)) continue;
    common::text::append_utf8(snippet, c);
    ++kept;
  }
  return snippet;
}

// Missing fields are written as null, so the summaries share one set of keys whatever the comment
// holds.
Json comment_summary(const Json& item) {
  Json summary = Json::object();
  for (const char* field : {"_index", "author", "author_association", "created_at"}) {
    const bool present = item.is_object() && item.contains(field);
    summary[field] = present ? item.at(field) : Json(nullptr);
  }
  summary["snippet"] = item.is_object() ? comment_snippet(item) : std::string();
  return summary;
}

// Must hold before segment_summary is called, which reads "content" as a list without checking.
bool is_comment_segment(const Json& element) {
  if (!element.is_object()) return false;
  const auto type = element.find("type");
  const auto content = element.find("content");
  return type != element.end() && *type == "comment_segment" && content != element.end() && content->is_array();
}

std::string segment_summary(const Json& element, std::string_view element_id) {
  const Json& comments = element.at("content");
  Json out = Json::object();
  out["comments"] = Json::array();
  for (const auto& item : comments) out["comments"].push_back(comment_summary(item));
  out["element_id"] = element_id;
  out["hint"] = kSegmentHint;
  out["total_comments"] = comments.size();
  out["type"] = "comment_segment";
  return drill_down_json(out);
}

// The shape that makes grep treat a list item as a comment, wherever the list sits in the content.
bool holds_comment(const Json& item) { return item.is_object() && item.contains("author") && item.contains("body"); }

// Marks a hit found inside the comment `item` with who wrote it and the comment's own id.
void stamp_comment(Json& hit, const Json& item) {
  for (const char* field : {"author", "created_at", "author_association"}) {
    if (const auto value = item.find(field); value != item.end()) hit[field] = *value;
  }
  const auto index = item.find("_index");
  // Without an index the hit keeps its author fields but gets no comment id.
  if (index == item.end()) return;
  hit["comment_index"] = *index;
  // Index 7 gives "comment_7"; a value that is no unsigned number gives "comment_0". This id can
  // be passed to retrieve when the thread holds such an element.
  hit["element_id"] = fmt::format("comment_{}", index->is_number_unsigned() ? index->get<std::uint64_t>() : 0);
}

std::string text_without_crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops a carriage return only directly before a line feed; a lone one stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

void ElementCache::store_fetch(std::string_view repo, std::uint64_t number, std::string_view element_map) {
  auto elements = storable_elements(element_map);
  // Replaces the thread's whole map, so ids from an earlier fetch disappear. Text that is no JSON
  // object leaves the stored map as it was.
  if (elements) threads[thread_key(repo, number)] = std::move(*elements);
}

void ElementCache::update_elements(std::string_view repo, std::uint64_t number, std::string_view element_map) {
  auto elements = storable_elements(element_map);
  if (!elements) return;
  Json& thread = threads[thread_key(repo, number)];
  // A thread not seen before starts as null from operator[] and is made an object, which the
  // lookups in the other methods expect.
  if (!thread.is_object()) thread = Json::object();
  // An id already present is overwritten; the other stored ids stay.
  for (auto& [id, element] : elements->items()) thread[id] = std::move(element);
}

std::vector<std::string> ElementCache::element_ids(std::string_view repo, std::uint64_t number) const {
  std::vector<std::string> ids;
  const auto thread = threads.find(thread_key(repo, number));
  if (thread == threads.end()) return ids;
  // The JSON object keeps its keys sorted as text, so "comment_10" comes before "comment_2".
  for (const auto& [id, element] : thread->second.items()) ids.push_back(id);
  return ids;
}

std::string ElementCache::retrieve(std::string_view repo, std::uint64_t number, std::string_view element_id,
                                   const std::optional<std::string>& lines, const std::optional<std::string>& grep,
                                   std::uint64_t context) const {
  const auto thread = threads.find(thread_key(repo, number));
  const Json* element = nullptr;  // not owned; null when not cached
  if (thread != threads.end()) {
    const auto found = thread->second.find(element_id);
    if (found != thread->second.end()) element = &*found;
  }
  if (element == nullptr) {
    const auto ids = element_ids(repo, number);
    return fmt::format("Element '{}' not found for {}#{}.", element_id, repo, number) +
           (ids.empty() ? "\nNo cached elements. Call github_issues with this number first (without element_id)."
                        : fmt::format("\nAvailable: {}", fmt::join(ids, ", ")));
  }
  const ElementText text = element_text(*element);
  // The order sets precedence: with both given, grep wins and `lines` is ignored. A comment
  // segment is summarised only when neither is given; its full comments are reached by paging or
  // grep.
  if (grep) return grep_answer(*element, element_id, text, *grep, context);
  if (lines) return page_answer(*element, text, *lines);
  if (is_comment_segment(*element)) return segment_summary(*element, element_id);
  return drill_down_json(*element);
}

Json grep_lines_internal(const std::vector<std::string_view>& lines, const re2::RE2& expression,
                         std::uint64_t context) {
  struct Group {
    std::vector<std::uint64_t> matched;  // 1-based line numbers
    std::size_t start = 0;               // 0-based, inclusive
    std::size_t end = 0;                 // 0-based, exclusive
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Lines are tested one at a time, so a pattern cannot match across a line break.
    if (!re2::RE2::PartialMatch(lines[i], expression)) continue;
    const std::size_t start = i > context ? i - context : 0;
    const std::size_t after = lines.size() - (i + 1);
    // Compares with the lines left before adding, so a huge `context` cannot overflow the sum; it
    // just reaches the last line.
    const std::size_t end = context >= after ? lines.size() : i + 1 + context;
    if (!groups.empty() && start <= groups.back().end) {
      groups.back().matched.push_back(i + 1);
      groups.back().end = std::max(groups.back().end, end);
    } else {
      groups.push_back(Group{{i + 1}, start, end});
    }
  }
  Json out = Json::array();
  for (const auto& group : groups) {
    Json hit = Json::object();
    hit["content"] = join_lines(lines, group.start, group.end - group.start);
    // The exclusive 0-based end is already the 1-based number of the last line shown, while the
    // start needs one added.
    hit["context_end"] = group.end;
    hit["context_start"] = group.start + 1;
    hit["lines"] = group.matched;
    out.push_back(std::move(hit));
  }
  return out;
}

// Walks the value depth first and tests string values only; keys, numbers, booleans and nulls give
// no hits. `path` grows on the way down, so the body of the third entry under "comments" is
// reported as "comments[2].body", with list positions counted from 0.
std::vector<Json> grep_json_value(const Json& value, const re2::RE2& expression, std::uint64_t context,
                                  const std::string& path) {
  std::vector<Json> hits;
  if (value.is_string()) {
    // Removing the carriage returns lets a pattern ending in "$" match at a line's end. The split
    // lines are views into this copy, so it has to live through the loop.
    const std::string text = text_without_crlf(value.get_ref<const std::string&>());
    for (auto& group : grep_lines_internal(split_lines(text), expression, context)) {
      group["field"] = path;
      hits.push_back(std::move(group));
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto item_hits = grep_json_value(value[i], expression, context, fmt::format("{}[{}]", path, i));
      if (holds_comment(value[i])) {
        for (auto& hit : item_hits) stamp_comment(hit, value[i]);
      }
      std::move(item_hits.begin(), item_hits.end(), std::back_inserter(hits));
    }
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      // The top level has an empty path, so its keys are written without a leading dot.
      auto member_hits = grep_json_value(member, expression, context, path.empty() ? key : path + "." + key);
      std::move(member_hits.begin(), member_hits.end(), std::back_inserter(hits));
    }
  }
  return hits;
}

}  // namespace vireo::github
