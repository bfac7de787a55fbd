#pragma once
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/graph/core/pattern_matching/pattern.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"

// The value and text tests beneath PatternExecutor::prop_matches. A Null, a missing value, an
// unbound parameter or an incomparable pair is no match, never an error.
namespace ombrel::graph::core::pattern_matching {

// A stored value against a matcher; `params` resolves EqualsParam.
bool value_matches(const QueryParams& params, const Value& value, const PropertyMatcher& matcher);
// True for the matchers that test text: StartsWith, Contains, EndsWith, CaseMappedText and
// Equals of a String.
bool is_string_test(const PropertyMatcher& matcher);
// A string test (is_string_test) against a text; exact and case-sensitive (CaseMappedText
// maps the text's case before it compares).
bool str_field_test(const PropertyMatcher& matcher, std::string_view text);
// Byte-wise; an empty prefix or suffix matches every text.
bool str_starts_with(std::string_view text, std::string_view prefix);
bool str_ends_with(std::string_view text, std::string_view suffix);

// One equality a matcher map asks for: the written name and the value, borrowed from the map
// or the parameters.
struct EqualityPair {
  std::string_view name;
  std::reference_wrapper<const Value> value;
};
// The map's Equals matchers and its EqualsParam matchers whose parameter is bound, in map order.
std::vector<EqualityPair> equality_pairs(const QueryParams& params, const PropertyMatchers& matchers);
// The pairs point into the matchers, so a temporary map would leave them dangling.
std::vector<EqualityPair> equality_pairs(const QueryParams& params, PropertyMatchers&& matchers) = delete;
// The names of the same matchers.
std::vector<std::string_view> bound_equality_names(const QueryParams& params, const PropertyMatchers& matchers);

}  // namespace ombrel::graph::core::pattern_matching
