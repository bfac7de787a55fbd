#include "ombrel/graph/languages/cypher/executor/scalar_functions/string.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>

#include <re2/re2.h>

#include "common/text/unicode.hpp"
#include "common/text/utf8.hpp"
#include "ombrel/graph/languages/cypher/executor/values/regex_cache.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/detail/family_table.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/gathered_list.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/string_support.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_text_parsing.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/call_failure.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using scalar_functions::detail::Call;
using scalar_functions::detail::evaluate_leading;
using scalar_functions::detail::Evaluated;
using scalar_functions::detail::NamedHandler;
using scalar_functions::detail::needs_an_argument;
using scalar_functions::detail::Value;
using scalar_functions::detail::ValueOutcome;

using scalar_functions::shared::fail;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The byte offset just past the first `count` characters of `text`; its size when it has fewer.
std::size_t offset_after_characters(std::string_view text, std::uint64_t count) {
  std::size_t at = 0;
  for (; at < text.size() && count > 0; --count) {
    ++at;
    while (at < text.size() && is_continuation(text[at])) ++at;
  }
  return at;
}

// The byte offsets at which the characters of `text` begin, then its size.
std::vector<std::size_t> character_boundaries(std::string_view text) {
  std::vector<std::size_t> boundaries;
  boundaries.reserve(text.size() + 1);
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!is_continuation(text[at])) boundaries.push_back(at);
  }
  boundaries.push_back(text.size());
  return boundaries;
}

// Argument `i` in text form: a String or Null as it is, any other value as its compact text.
ValueOutcome coerced_arg(const Call& call, std::size_t i) {
  auto value = call.arg(i);
  if (!value) return value;
  return coerce_to_string(*value);
}

// Exactly `count` arguments (else `arity_message`), evaluated left to right, the first one
// coerced to text.
Outcome<Evaluated> text_and_arguments(const Call& call, std::size_t count, std::string_view arity_message) {
  if (call.arity() != count) return fail(arity_message);
  auto args = evaluate_leading(call, count);
  if (args) (*args)[0] = coerce_to_string((*args)[0]);
  return args;
}

// --- Case mapping and rendering: the first argument only; the others are never evaluated ---

ValueOutcome case_mapped(const Call& call, std::string (*map)(std::string_view)) {
  if (call.arity() == 0) return needs_an_argument(call.name);
  auto input = call.arg(0);
  if (!input) return input;
  if (!input->is(Kind::String)) return Value::null();
  return Value::string(map(input->as_string()));
}

ValueOutcome upper_fn(const Call& call) { return case_mapped(call, common::text::to_upper); }
ValueOutcome lower_fn(const Call& call) { return case_mapped(call, common::text::to_lower); }

ValueOutcome to_string_fn(const Call& call) {
  if (call.arity() == 0) return needs_an_argument(call.name);
  auto input = call.arg(0);
  if (!input) return input;
  return scalar_functions::shared::to_string_or_null(*input);
}

// --- Trimming and slicing ---

ValueOutcome trimmed(const Call& call, std::string_view arity_message, std::string_view (*trim)(std::string_view)) {
  if (call.arity() != 1) return fail(arity_message);
  auto input = coerced_arg(call, 0);
  if (!input || input->is_null()) return input;
  return Value::string(trim(input->as_string()));
}

ValueOutcome trim_fn(const Call& call) {
  return trimmed(call, "trim() requires 1 argument: string", common::text::trim_unicode);
}
ValueOutcome ltrim_fn(const Call& call) {
  return trimmed(call, "ltrim() requires 1 argument: string", common::text::trim_unicode_start);
}
ValueOutcome rtrim_fn(const Call& call) {
  return trimmed(call, "rtrim() requires 1 argument: string", common::text::trim_unicode_end);
}

enum class Side { kLeft, kRight };

// left() and right(): a negative length keeps the whole text.
ValueOutcome characters_from_side(const Call& call, Side side) {
  const auto args = text_and_arguments(call, 2,
                                       side == Side::kLeft ? "left() requires 2 arguments: string, length"
                                                           : "right() requires 2 arguments: string, length");
  if (!args) return fail(args.error());
  const auto& [input, length, unused] = *args;
  if (!input.is(Kind::String) || !length.is(Kind::Int64)) return Value::null();
  if (length.as_int64() < 0) return input;
  const std::string_view text = input.as_string();
  const auto wanted = static_cast<std::uint64_t>(length.as_int64());
  if (side == Side::kLeft) return Value::string(text.substr(0, offset_after_characters(text, wanted)));
  const std::uint64_t characters = scalar_functions::shared::string_scalar_length(text);
  return Value::string(text.substr(offset_after_characters(text, characters - std::min(characters, wanted))));
}

ValueOutcome left_fn(const Call& call) { return characters_from_side(call, Side::kLeft); }
ValueOutcome right_fn(const Call& call) { return characters_from_side(call, Side::kRight); }

// Negative starts and lengths count as zero; the length is evaluated only after a usable start.
ValueOutcome substring_fn(const Call& call) {
  if (call.arity() < 2 || call.arity() > 3) return fail("substring() requires 2-3 arguments: string, start [, length]");
  auto input = coerced_arg(call, 0);
  if (!input) return input;
  auto start = call.arg(1);
  if (!start) return start;
  if (!input->is(Kind::String) || !start->is(Kind::Int64)) return Value::null();
  const std::string_view text = input->as_string();
  const auto skipped = static_cast<std::uint64_t>(std::max<std::int64_t>(start->as_int64(), 0));
  const std::string_view rest = text.substr(offset_after_characters(text, skipped));
  if (call.arity() == 2) return Value::string(rest);
  auto length = call.arg(2);
  if (!length) return length;
  if (!length->is(Kind::Int64)) return Value::null();
  const auto taken = static_cast<std::uint64_t>(std::max<std::int64_t>(length->as_int64(), 0));
  return Value::string(rest.substr(0, offset_after_characters(rest, taken)));
}

// --- Splitting and replacing ---

// Both weigh what they would build on the statement's budget before building any of it, so a
// text that would grow past the budget is refused rather than made.
constexpr std::string_view kSplitLabel = "split()";
constexpr std::string_view kReplaceLabel = "replace()";

// How often `search` (not empty) stands in `text`, each match after the one before.
std::uint64_t occurrences(std::string_view text, std::string_view search) {
  std::uint64_t found = 0;
  for (std::size_t at = text.find(search); at != std::string_view::npos; at = text.find(search, at + search.size())) {
    ++found;
  }
  return found;
}

// split()'s list: its cells as it is gathered, and the pieces' text, at most the whole text.
std::uint64_t split_bytes(std::string_view text, std::string_view delimiter) {
  const std::uint64_t pieces =
      delimiter.empty() ? scalar_functions::shared::string_scalar_length(text) : occurrences(text, delimiter) + 1;
  return scalar_functions::shared::gathered_list_cell_bytes(pieces) + text.size();
}

ValueOutcome split_fn(const Call& call) {
  const auto args = text_and_arguments(call, 2, "split() requires 2 arguments: string, delimiter");
  if (!args) return fail(args.error());
  const auto& [input, delimiter, unused] = *args;
  if (!input.is(Kind::String) || !delimiter.is(Kind::String)) return Value::null();
  const std::uint64_t bytes = split_bytes(input.as_string(), delimiter.as_string());
  if (auto room = call.executor.budget->reserve_bytes(bytes, kSplitLabel); !room) return fail(room.error());
  return Value::list(scalar_functions::shared::split_string(input.as_string(), delimiter.as_string()));
}

// An empty search matches at every character boundary, the end included.
std::string replace_all(std::string_view text, std::string_view search, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  if (search.empty()) {
    const std::vector<std::size_t> boundaries = character_boundaries(text);
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
      out += replacement;
      out += text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
    }
    out += replacement;
    return out;
  }
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(search, from);
    if (at == std::string_view::npos) return out += text.substr(from);
    out += text.substr(from, at - from);
    out += replacement;
    from = at + search.size();
  }
}

// replace_all's text and the value's copy of it. An empty search matches at every boundary.
std::uint64_t replaced_bytes(std::string_view text, std::string_view search, std::string_view replacement) {
  if (search.empty()) {
    return 2 * (text.size() + (scalar_functions::shared::string_scalar_length(text) + 1) * replacement.size());
  }
  const std::uint64_t matches = occurrences(text, search);
  return 2 * (text.size() - matches * search.size() + matches * replacement.size());
}

ValueOutcome replace_fn(const Call& call) {
  const auto args = text_and_arguments(call, 3, "replace() requires 3 arguments: string, search, replacement");
  if (!args) return fail(args.error());
  const auto& [input, search, replacement] = *args;
  if (!input.is(Kind::String) || !search.is(Kind::String) || !replacement.is(Kind::String)) return Value::null();
  const std::uint64_t bytes = replaced_bytes(input.as_string(), search.as_string(), replacement.as_string());
  if (auto room = call.executor.budget->reserve_bytes(bytes, kReplaceLabel); !room) return fail(room.error());
  return Value::string(replace_all(input.as_string(), search.as_string(), replacement.as_string()));
}

// --- Text similarity ---

ValueOutcome edit_distance_fn(const Call& call) {
  const auto args = text_and_arguments(call, 2, "text_edit_distance() requires 2 arguments");
  if (!args) return fail(args.error());
  const Value& a = (*args)[0];
  const Value b = coerce_to_string((*args)[1]);
  if (a.is_null() || b.is_null()) return Value::null();
  return Value::int64(static_cast<std::int64_t>(levenshtein(a.as_string(), b.as_string())));
}

// Letters and digits lower-cased, each white space run one blank, everything else dropped.
std::string normalized(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  bool after_blank = true;
  for (const char32_t c : common::text::to_code_points(text)) {
    if (common::text::is_alphanumeric(c)) {
      common::text::append_utf8(kept, c);
      after_blank = false;
    } else if (common::text::is_white_space(c)) {
      if (!after_blank) kept += ' ';
      after_blank = true;
    }
  }
  // Lower-casing maps each code point alone, so mapping the kept text maps every letter.
  return std::string(common::text::trim_unicode(common::text::to_lower(kept)));
}

ValueOutcome normalize_fn(const Call& call) {
  if (call.arity() != 1) return fail("text_normalize() requires 1 argument");
  auto input = coerced_arg(call, 0);
  if (!input || input->is_null()) return input;
  return Value::string(normalized(input->as_string()));
}

using TokenSet = std::set<std::string>;

// The non-empty runs between white space.
TokenSet white_space_tokens(std::string_view text) {
  TokenSet tokens;
  std::string token;
  for (const char32_t c : common::text::to_code_points(text)) {
    if (!common::text::is_white_space(c)) {
      common::text::append_utf8(token, c);
    } else if (!token.empty()) {
      tokens.insert(std::move(token));
      token.clear();
    }
  }
  if (!token.empty()) tokens.insert(std::move(token));
  return tokens;
}

// The pieces between the separator's occurrences, empty ones included; an empty separator
// matches at every character boundary, both ends included.
TokenSet separated_tokens(std::string_view text, std::string_view separator) {
  TokenSet tokens;
  if (separator.empty()) {
    tokens.emplace();
    const std::vector<std::size_t> boundaries = character_boundaries(text);
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
      tokens.emplace(text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]));
    }
    return tokens;
  }
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(separator, from);
    tokens.emplace(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return tokens;
    from = at + separator.size();
  }
}

double jaccard(const TokenSet& a, const TokenSet& b) {
  if (a.empty() && b.empty()) return 1.0;
  const auto shared = static_cast<double>(
      std::count_if(a.begin(), a.end(), [&](const std::string& token) { return b.contains(token); }));
  return shared / (static_cast<double>(a.size() + b.size()) - shared);
}

// The separator is judged before the texts: a Null separator fails even beside a Null text.
ValueOutcome jaccard_fn(const Call& call) {
  if (call.arity() < 2 || call.arity() > 3) return fail("text_jaccard() requires 2-3 arguments: (a, b [, separator])");
  auto args = evaluate_leading(call, call.arity());
  if (!args) return std::unexpected(std::move(args.error()));
  const Value a = coerce_to_string((*args)[0]);
  const Value b = coerce_to_string((*args)[1]);
  const Value& separator = (*args)[2];
  if (call.arity() == 3 && !separator.is(Kind::String)) return fail("text_jaccard(): separator must be a string");
  if (a.is_null() || b.is_null()) return Value::null();
  if (call.arity() == 2) {
    return Value::float64(jaccard(white_space_tokens(a.as_string()), white_space_tokens(b.as_string())));
  }
  return Value::float64(jaccard(separated_tokens(a.as_string(), separator.as_string()),
                                separated_tokens(b.as_string(), separator.as_string())));
}

constexpr std::string_view kNgramsLabel = "text_ngrams()";

// The list of the grams `width` characters wide (at most as many as there are characters): its
// cells as it is gathered, and the text of the grams too long to sit in their cell.
std::uint64_t ngram_bytes(const std::vector<std::size_t>& boundaries, std::uint64_t width) {
  std::uint64_t grams = 0;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i + width < boundaries.size(); ++i) {
    const std::uint64_t text = boundaries[i + width] - boundaries[i];
    ++grams;
    bytes += text > sizeof(Value) - 2 ? text : 0;
  }
  return bytes + scalar_functions::shared::gathered_list_cell_bytes(grams);
}

ValueOutcome ngrams_fn(const Call& call) {
  const auto args = text_and_arguments(call, 2, "text_ngrams() requires 2 arguments: (string, n)");
  if (!args) return fail(args.error());
  const auto& [input, n, unused] = *args;
  if (!input.is(Kind::String) || !n.is(Kind::Int64)) return Value::null();
  if (n.as_int64() < 1) return fail("text_ngrams(): n must be \u2265 1");
  const std::string_view text = input.as_string();
  // The boundaries, at most one a byte, are weighed before they are found, the grams before
  // they are built.
  if (auto room = call.executor.budget->reserve_bytes((text.size() + 1) * sizeof(std::size_t), kNgramsLabel); !room) {
    return fail(room.error());
  }
  const std::vector<std::size_t> boundaries = character_boundaries(text);
  const std::size_t characters = boundaries.size() - 1;
  const auto width = static_cast<std::uint64_t>(n.as_int64());
  std::vector<Value> grams;
  if (width <= characters) {
    if (auto room = call.executor.budget->reserve_bytes(ngram_bytes(boundaries, width), kNgramsLabel); !room) {
      return fail(room.error());
    }
    grams.reserve(characters - width + 1);
    for (std::size_t i = 0; i + width <= characters; ++i) {
      grams.push_back(Value::string(text.substr(boundaries[i], boundaries[i + width] - boundaries[i])));
    }
  }
  return Value::list(std::move(grams));
}

// --- Any-of containment and prefix tests ---

using TextTest = bool (*)(std::string_view text, std::string_view needle);
bool contains_test(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}
bool prefix_test(std::string_view text, std::string_view needle) { return text.starts_with(needle); }

bool any_string_matches(std::span<const Value> items, std::string_view text, TextTest test) {
  return std::any_of(items.begin(), items.end(),
                     [&](const Value& item) { return item.is(Kind::String) && test(text, item.as_string()); });
}

// One further argument: a bracketed String is a list literal, another String one needle, a
// List its String elements; anything else gives no needle.
bool matches_single_needle_argument(const Value& needles, std::string_view text, TextTest test) {
  if (needles.is(Kind::List)) return any_string_matches(needles.as_list(), text, test);
  if (!needles.is(Kind::String)) return false;
  const std::string_view raw = needles.as_string();
  if (raw.starts_with('[') && raw.ends_with(']')) return any_string_matches(parse_list_value(needles), text, test);
  return test(text, raw);
}

// With several further arguments each String is tried as it is evaluated; the first match
// leaves the rest unevaluated.
ValueOutcome any_of_fn(const Call& call, std::string_view arity_message, TextTest test) {
  if (call.arity() == 0) return fail(arity_message);
  auto input = coerced_arg(call, 0);
  if (!input || input->is_null()) return input;
  const std::string_view text = input->as_string();
  if (call.arity() == 1) return Value::boolean(false);
  if (call.arity() == 2) {
    auto needles = call.arg(1);
    if (!needles) return needles;
    return Value::boolean(matches_single_needle_argument(*needles, text, test));
  }
  for (std::size_t i = 1; i < call.arity(); ++i) {
    auto needle = call.arg(i);
    if (!needle) return needle;
    if (needle->is(Kind::String) && test(text, needle->as_string())) return Value::boolean(true);
  }
  return Value::boolean(false);
}

ValueOutcome contains_any_fn(const Call& call) {
  return any_of_fn(call, "text_contains_any() requires at least 1 argument", contains_test);
}
ValueOutcome starts_with_any_fn(const Call& call) {
  return any_of_fn(call, "text_starts_with_any() requires at least 1 argument", prefix_test);
}

// --- Regular expressions ---

constexpr std::string_view kRegexFlagLetters = "imsxU";

// Verbose syntax rewritten away, since the engine has no such flag: white space outside
// character classes goes, and so does a '#' with the rest of its line; escaped characters stay.
std::string without_verbose_syntax(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  const std::u32string points = common::text::to_code_points(pattern);
  bool in_class = false;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const char32_t c = points[i];
    if (c == U'\\' && i + 1 < points.size()) {
      common::text::append_utf8(out, c);
      common::text::append_utf8(out, points[++i]);
      continue;
    }
    if (in_class) {
      in_class = c != U']';
    } else if (c == U'[') {
      in_class = true;
      out += '[';
      if (i + 1 < points.size() && points[i + 1] == U'^') out += static_cast<char>(points[++i]);
      if (i + 1 < points.size() && points[i + 1] == U']') out += static_cast<char>(points[++i]);  // a literal ]
      continue;
    } else if (common::text::is_white_space(c)) {
      continue;
    } else if (c == U'#') {
      while (i + 1 < points.size() && points[i + 1] != U'\n') ++i;
      continue;
    }
    common::text::append_utf8(out, c);
  }
  return out;
}

// The first character of `flags` that is not a flag letter; nothing when there is none.
std::optional<std::string_view> unknown_flag(std::string_view flags) {
  for (std::size_t at = 0; at < flags.size(); ++at) {
    if (kRegexFlagLetters.find(flags[at]) != std::string_view::npos) continue;
    std::size_t end = at + 1;
    while (end < flags.size() && is_continuation(flags[end])) ++end;
    return flags.substr(at, end - at);
  }
  return std::nullopt;
}

// The checks of the flags text that the engine leaves to us: letters, an empty group, repeats.
std::optional<std::string> flags_error(std::string_view flags) {
  if (const auto unknown = unknown_flag(flags)) {
    return fmt::format("text_match_regex() unknown flag '{}'; valid: i, m, s, x, U", *unknown);
  }
  if (flags.empty()) return "text_match_regex() invalid pattern: empty flag group (?)";
  for (std::size_t i = 1; i < flags.size(); ++i) {
    if (flags.substr(0, i).find(flags[i]) != std::string_view::npos) {
      return fmt::format("text_match_regex() invalid pattern: flag '{}' repeated", flags[i]);
    }
  }
  return std::nullopt;
}

// The expression compiled for `pattern` under checked `flags`, written into `out`: the flags
// other than x as a leading group.
void write_regex_expression(std::string& out, std::string_view pattern, std::string_view flags) {
  out.clear();
  if (flags != "x") {
    out += "(?";
    for (const char letter : flags) {
      if (letter != 'x') out += letter;
    }
    out += ')';
  }
  if (flags.find('x') == std::string_view::npos) {
    out += pattern;
  } else {
    out += without_verbose_syntax(pattern);
  }
}

// The text and the pattern are judged after the flags argument and before the flags text.
std::optional<ValueOutcome> regex_operand_outcome(const Value& text, const Value& pattern) {
  constexpr std::string_view kKindsMessage = "text_match_regex() expects (string, string[, string])";
  if (text.is_null()) return Value::null();
  if (!text.is(Kind::String)) return pattern.is_null() ? ValueOutcome(Value::null()) : fail(kKindsMessage);
  if (pattern.is_null()) return Value::null();
  if (!pattern.is(Kind::String)) return fail(kKindsMessage);
  return std::nullopt;
}

ValueOutcome match_regex_fn(const Call& call) {
  if (call.arity() < 2 || call.arity() > 3) {
    return fail("text_match_regex() requires 2 or 3 args: (text, pattern[, flags])");
  }
  auto args = evaluate_leading(call, call.arity());
  if (!args) return std::unexpected(std::move(args.error()));
  const auto& [text, pattern, flags] = *args;
  if (!flags.is(Kind::String) && !flags.is_null()) return fail("text_match_regex() flags must be a string");
  if (auto settled = regex_operand_outcome(text, pattern)) return std::move(*settled);
  std::string_view expression = pattern.as_string();
  // Rebuilt for every row, so each thread keeps its buffer rather than allocating one per row.
  thread_local std::string flagged_expression;
  if (flags.is(Kind::String)) {
    if (auto error = flags_error(flags.as_string())) return fail(*error);
    write_regex_expression(flagged_expression, expression, flags.as_string());
    expression = flagged_expression;
  }
  const RegexResult compiled = regex_cache::get_or_compile(expression);
  if (!compiled) return fail("text_match_regex() invalid pattern: " + compiled.error());
  const std::string_view subject = text.as_string();
  return Value::boolean(RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), **compiled));
}

// Ordered by length, then bytes.
constexpr NamedHandler kStringEntries[] = {
    {"left", left_fn},
    {"trim", trim_fn},
    {"btrim", trim_fn},
    {"ltrim", ltrim_fn},
    {"right", right_fn},
    {"rtrim", rtrim_fn},
    {"split", split_fn},
    {"replace", replace_fn},
    {"tolower", lower_fn},
    {"toupper", upper_fn},
    {"tostring", to_string_fn},
    {"substring", substring_fn},
    {"text_ngrams", ngrams_fn},
    {"tolowercase", lower_fn},
    {"touppercase", upper_fn},
    {"text_jaccard", jaccard_fn},
    {"text_normalize", normalize_fn},
    {"text_match_regex", match_regex_fn},
    {"text_contains_any", contains_any_fn},
    {"text_edit_distance", edit_distance_fn},
    {"text_starts_with_any", starts_with_any_fn},
};
constexpr scalar_functions::detail::FamilyTable kStringFunctions{kStringEntries};

}  // namespace

FamilyOutcome CypherExecutor::eval_string_fn(std::string_view name, std::span<const ast::Expression> args,
                                             const ResultRow& row) const {
  return scalar_functions::detail::serve(kStringFunctions, {*this, name, args, row});
}

namespace scalar_functions::string {

std::vector<std::string_view> served_names() { return detail::table_names(kStringFunctions); }

}  // namespace scalar_functions::string

const scalar_functions::detail::FamilyTable& scalar_functions::detail::string_family() { return kStringFunctions; }

}  // namespace ombrel::graph::languages::cypher::executor
