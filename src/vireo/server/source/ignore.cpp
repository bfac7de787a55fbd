/*
 * Compiles the text of an ignore file into RE2 patterns and decides paths against them.
 * Rules::parse() takes the markers off each line and passes the rest to pattern_to_regex(), which
 * translates it piece by piece. Rules stay in file order because decide() depends on it.
 */
#include "vireo/server/source/ignore.hpp"

#include <re2/re2.h>

namespace vireo::server::source::ignore {
namespace {

// `line` without trailing spaces, except one escaped by a backslash.
std::string_view trimmed_line(std::string_view line) {
  // The carriage return goes first, since spaces in front of it would otherwise not count as
  // trailing.
  if (line.ends_with('\r')) line.remove_suffix(1);
  while (line.ends_with(' ') && !line.ends_with("\\ ")) line.remove_suffix(1);
  return line;
}

// Appends the character class starting at body[at] == '['; returns the position after its
// closing ']', or nothing when it is never closed.
std::optional<std::size_t> append_class(std::string_view body, std::size_t at, std::string& out) {
  std::size_t end = at + 1;
  if (end < body.size() && (body[end] == '!' || body[end] == '^')) ++end;
  // A "]" directly after the opening or its negation is a member, not the end: "[]a]" closes at
  // the second "]".
  if (end < body.size() && body[end] == ']') ++end;
  while (end < body.size() && body[end] != ']') ++end;
  if (end >= body.size()) return std::nullopt;
  std::string_view inside = body.substr(at + 1, end - at - 1);
  out += '[';
  if (!inside.empty() && (inside[0] == '!' || inside[0] == '^')) {
    // RE2 negates a class with "^" only, so "!" is rewritten.
    out += '^';
    inside.remove_prefix(1);
  }
  for (const char c : inside) {
    if (c == '\\' || c == '[') out += '\\';
    out += c;
  }
  out += ']';
  return end + 1;
}

}  // namespace

std::expected<std::string, std::string> pattern_to_regex(std::string_view body) {
  // A slash at the start or inside anchors the pattern to the file's directory; without one the
  // pattern matches a name at any depth.
  const bool anchored = body.find('/') != std::string_view::npos;
  // `anchored` is already set, so "/build" still matches "build" and not "a/build".
  if (body.starts_with('/')) body.remove_prefix(1);
  std::string out = anchored ? "" : "(?:.*/)?";
  for (std::size_t at = 0; at < body.size();) {
    const std::string_view rest = body.substr(at);
    const bool segment_start = at == 0 || body[at - 1] == '/';
    if (segment_start && rest.starts_with("**/")) {
      out += "(?:.*/)?";
      at += 3;
    } else if (segment_start && rest == "**") {
      out += ".*";
      at += 2;
    } else if (rest[0] == '*') {
      // Does not cross a slash; "**" inside a name, as in "a**b", lands here twice and stays
      // within one component.
      out += "[^/]*";
      ++at;
    } else if (rest[0] == '?') {
      out += "[^/]";
      ++at;
    } else if (rest[0] == '[') {
      const auto next = append_class(body, at, out);
      if (!next) return std::unexpected(std::string("unclosed character class; missing ']'"));
      at = *next;
    } else if (rest[0] == '\\') {
      if (rest.size() == 1) return std::unexpected(std::string("dangling '\\'"));
      out += RE2::QuoteMeta(rest.substr(1, 1));
      at += 2;
    } else {
      // QuoteMeta leaves bytes above ASCII as they are, so a multi-byte UTF-8 character survives
      // being copied bytewise.
      out += RE2::QuoteMeta(rest.substr(0, 1));
      ++at;
    }
  }
  return out;
}

Rules Rules::parse(std::string_view text) {
  Rules rules;
  RE2::Options settings;
  settings.set_log_errors(false);
  // Lets "." match a newline, which a file name may contain.
  settings.set_dot_nl(true);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = trimmed_line(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A name that starts with "#" or "!" is written with a backslash, which passes these tests and
    // is resolved in pattern_to_regex().
    if (line.empty() || line.starts_with('#')) continue;
    Rule rule;
    if (line.starts_with('!')) {
      rule.negated = true;
      line.remove_prefix(1);
    }
    // Has to go before the translation, where the slash would anchor the pattern: "build/" matches
    // a folder at any depth.
    if (line.ends_with('/')) {
      rule.dir_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    const auto expression = pattern_to_regex(line);
    if (!expression) continue;
    auto pattern = std::make_shared<const RE2>(*expression, settings);
    if (!pattern->ok()) continue;
    rule.pattern = std::move(pattern);
    rules.rules_.push_back(std::move(rule));
  }
  return rules;
}

std::optional<bool> Rules::decide(std::string_view relative, bool is_dir) const {
  // Searched from the end because the last match wins: after "*.log" and "!keep.log", "keep.log"
  // gives false and "a.log" gives true.
  for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
    if (rule->dir_only && !is_dir) continue;
    if (RE2::FullMatch(relative, *rule->pattern)) return !rule->negated;
  }
  return std::nullopt;
}

}  // namespace vireo::server::source::ignore
