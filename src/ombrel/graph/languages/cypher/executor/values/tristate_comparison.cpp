#include "ombrel/graph/languages/cypher/executor/values/tristate_comparison.hpp"

#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/executor/values/regex_cache.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using ast::ComparisonOp;
using datatypes::Truth;
using datatypes::Value;

constexpr std::size_t kRecentPatterns = 8;

// A pattern as the query wrote it, with its compiled whole-text form.
struct RecentRegex {
  std::string pattern;
  SharedRegex anchored;
};

// This thread's last patterns, oldest first.
thread_local std::vector<RecentRegex> recent_regexes;

const RE2* recent_regex(std::string_view pattern) {
  for (const RecentRegex& entry : recent_regexes) {
    if (entry.pattern == pattern) return entry.anchored.get();
  }
  return nullptr;
}

// The compiled whole-text form of `pattern`, from this thread's list or the shared cache. The
// pattern must also compile as written: one such as "a)|(b" closes the group the anchors
// open, so its anchored form compiles and would match texts that only begin with "a". Of two
// errors the pattern's own is shown.
std::expected<const RE2*, std::string> whole_text_regex(std::string_view pattern) {
  if (const RE2* hit = recent_regex(pattern)) return hit;
  RegexResult anchored = regex_cache::get_or_compile(fmt::format("^(?:{})$", pattern));
  const RegexResult plain = compile_regex(pattern);
  if (!plain || !anchored) {
    return std::unexpected(fmt::format("Invalid regular expression '{}': {}", pattern,
                                       plain ? anchored.error() : plain.error()));
  }
  if (recent_regexes.size() == kRecentPatterns) recent_regexes.erase(recent_regexes.begin());
  recent_regexes.push_back({std::string(pattern), std::move(*anchored)});
  return recent_regexes.back().anchored.get();
}

std::expected<Truth, std::string> regex_match(const Value& text, const Value& pattern) {
  if (!text.is(datatypes::Kind::String) || !pattern.is(datatypes::Kind::String)) return Truth::False;
  const auto regex = whole_text_regex(pattern.as_string());
  if (!regex) return std::unexpected(regex.error());
  const std::string_view subject = text.as_string();
  return RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), **regex) ? Truth::True : Truth::False;
}

Truth negated(Truth truth) {
  if (truth == Truth::Unknown) return truth;
  return truth == Truth::True ? Truth::False : Truth::True;
}

}  // namespace

std::expected<Truth, std::string> evaluate_comparison_tristate(const Value& left, ComparisonOp op,
                                                               const Value& right) {
  if (left.is_null() || right.is_null()) return Truth::Unknown;
  switch (op) {
    case ComparisonOp::NotEquals: return negated(datatypes::predicate_values_equal(left, right));
    case ComparisonOp::LessThan: return datatypes::ordering_matches(left, right, datatypes::is_less);
    case ComparisonOp::LessThanEq: return datatypes::ordering_matches(left, right, datatypes::is_less_or_equal);
    case ComparisonOp::GreaterThan: return datatypes::ordering_matches(left, right, datatypes::is_greater);
    case ComparisonOp::GreaterThanEq:
      return datatypes::ordering_matches(left, right, datatypes::is_greater_or_equal);
    case ComparisonOp::RegexMatch: return regex_match(left, right);
    default: return datatypes::predicate_values_equal(left, right);
  }
}

}  // namespace ombrel::graph::languages::cypher::executor
