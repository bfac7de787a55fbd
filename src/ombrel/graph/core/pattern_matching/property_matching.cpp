/*
 * Decides whether a stored property satisfies a pattern's inline matchers. A node test reads the
 * node's record, resolves each written property name to its canonical one and stops at the first
 * matcher that fails. From there a matcher takes one of two routes: text tests run on the cell's
 * bytes, and the rest run on a Value through value_matches, which also looks up query parameters.
 * Separate helpers pull the equalities with known values out of a matcher map.
 */
#include "ombrel/graph/core/pattern_matching/property_matching.hpp"

#include "common/overloaded.hpp"
#include "common/text/unicode.hpp"
#include "common/text/utf8.hpp"
#include "ombrel/datatypes/filtering.hpp"
#include "ombrel/graph/core/pattern_matching/node_record.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

using common::Overloaded;
using datatypes::Kind;
using datatypes::Truth;

// A Null expected value equals nothing, so a parameter bound to Null matches no node. Two lists or
// two maps are compared with three-valued logic; every other pairing, a list against a map
// included, goes to the scalar comparison.
bool equals_matches(const Value& value, const Value& expected) {
  if (expected.is_null()) return false;
  const bool both_lists = value.is(Kind::List) && expected.is(Kind::List);
  const bool both_maps = value.is(Kind::Map) && expected.is(Kind::Map);
  // Only a definite True counts: an undecided comparison is no match.
  if (both_lists || both_maps) return datatypes::predicate_values_equal(value, expected) == Truth::True;
  return datatypes::scalar_values_equal(value, expected);
}

// A bound that is Null orders every value but compares with none: no match.
bool ordered(const Value& value, const Value& bound, datatypes::OrderingTest test) {
  if (bound.is_null()) return false;
  const std::partial_ordering order = datatypes::compare_values(value, bound);
  // The unordered case is ruled out before the test runs, so values that cannot be compared fail
  // every bound.
  return order != std::partial_ordering::unordered && test(order);
}

// Both bounds must hold, and a Null on either side fails the whole range. With lower 5 exclusive
// and upper 10 inclusive, 5 fails and 10 passes.
bool in_range(const Value& value, const matcher::Range& range) {
  return ordered(value, range.lower, range.lower_inclusive ? datatypes::is_greater_or_equal : datatypes::is_greater) &&
         ordered(value, range.upper, range.upper_inclusive ? datatypes::is_less_or_equal : datatypes::is_less);
}

// Only the stored text is mapped; the matcher's text is compared as it stands. Under Lower,
// "Alice" becomes "alice", which starts with "al" but not with "Al".
bool case_mapped_matches(std::string_view text, const matcher::CaseMappedText& m) {
  const std::string mapped =
      m.mapping == matcher::TextCase::Lower ? common::text::to_lower(text) : common::text::to_upper(text);
  switch (m.test) {
    case matcher::TextTest::StartsWith: return str_starts_with(mapped, m.text);
    case matcher::TextTest::Contains: return mapped.find(m.text) != std::string::npos;
    case matcher::TextTest::EndsWith: return str_ends_with(mapped, m.text);
  }
  return false;
}

bool text_matches(const Value& value, const PropertyMatcher& matcher) {
  return value.is(Kind::String) && str_field_test(matcher, value.as_string());
}

const Value* param_value(const QueryParams& params, const std::string& name) {
  const auto found = params.find(name);
  return found == params.end() ? nullptr : &found->second;
}

// The view points into the field, so the field must outlive it. A field holding neither text form
// gives none.
std::optional<std::string_view> text_of(const storage::StrField& field) {
  if (const auto* borrowed = std::get_if<storage::StrBorrowed>(&field)) return borrowed->text;
  if (const auto* owned = std::get_if<storage::StrOwned>(&field)) return owned->text;
  return std::nullopt;
}

}  // namespace

bool value_matches(const QueryParams& params, const Value& value, const PropertyMatcher& matcher) {
  if (value.is_null()) return false;
  // The last arm takes every variant not named above it, and str_field_test answers false for
  // those it does not know. A new variant without its own arm would therefore compile and never
  // match.
  return std::visit(
      Overloaded{[&](const matcher::Equals& m) { return equals_matches(value, m.value); },
                 [&](const matcher::EqualsParam& m) {
                   // A parameter missing from the map makes the matcher fail rather than raise an
                   // error.
                   const Value* bound = param_value(params, m.param);
                   return bound != nullptr && equals_matches(value, *bound);
                 },
                 [](const matcher::EqualsVar&) { return false; },
                 [](const matcher::EqualsNodeProp&) { return false; },
                 [&](const matcher::In& m) { return m.set.matches(value); },
                 [&](const matcher::GreaterThan& m) { return ordered(value, m.value, datatypes::is_greater); },
                 [&](const matcher::GreaterOrEqual& m) { return ordered(value, m.value, datatypes::is_greater_or_equal); },
                 [&](const matcher::LessThan& m) { return ordered(value, m.value, datatypes::is_less); },
                 [&](const matcher::LessOrEqual& m) { return ordered(value, m.value, datatypes::is_less_or_equal); },
                 [&](const matcher::Range& m) { return in_range(value, m); },
                 [&](const auto&) { return text_matches(value, matcher); }},
      matcher);
}

// Equals qualifies only when its literal is a String. EqualsParam never does, even when its
// parameter holds text, because the parameters are not looked up here.
bool is_string_test(const PropertyMatcher& matcher) {
  if (const auto* equals = std::get_if<matcher::Equals>(&matcher)) return equals->value.is(Kind::String);
  return std::holds_alternative<matcher::StartsWith>(matcher) || std::holds_alternative<matcher::Contains>(matcher) ||
         std::holds_alternative<matcher::EndsWith>(matcher) || std::holds_alternative<matcher::CaseMappedText>(matcher);
}

// An empty text in StartsWith, Contains or EndsWith matches every string, the empty one included.
bool str_field_test(const PropertyMatcher& matcher, std::string_view text) {
  return std::visit(Overloaded{[&](const matcher::Equals& m) {
                                 return m.value.is(Kind::String) && datatypes::str_values_equal(text, m.value.as_string());
                               },
                               [&](const matcher::StartsWith& m) { return str_starts_with(text, m.text); },
                               [&](const matcher::Contains& m) { return text.find(m.text) != std::string_view::npos; },
                               [&](const matcher::EndsWith& m) { return str_ends_with(text, m.text); },
                               [&](const matcher::CaseMappedText& m) { return case_mapped_matches(text, m); },
                               [](const auto&) { return false; }},
                    matcher);
}

bool str_starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

bool str_ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// The pairs follow the map's name order. Matchers of other kinds and parameters without a value
// are left out, so a short or empty result does not mean that the node is unconstrained.
std::vector<EqualityPair> equality_pairs(const QueryParams& params, const PropertyMatchers& matchers) {
  std::vector<EqualityPair> pairs;
  for (const auto& [name, matcher] : matchers) {
    if (const auto* equals = std::get_if<matcher::Equals>(&matcher)) {
      pairs.push_back({name, equals->value});
    } else if (const auto* param = std::get_if<matcher::EqualsParam>(&matcher)) {
      if (const Value* bound = param_value(params, param->param)) pairs.push_back({name, *bound});
    }
  }
  return pairs;
}

std::vector<std::string_view> bound_equality_names(const QueryParams& params, const PropertyMatchers& matchers) {
  std::vector<std::string_view> names;
  for (const EqualityPair& pair : equality_pairs(params, matchers)) names.push_back(pair.name);
  return names;
}

// With an empty matcher map the answer is true once the record and its type name are found.
bool PatternExecutor::node_matches_properties(std::uint32_t n, const PropertyMatchers& matchers) const {
  const auto record = NodeRecord::read(graph.backend, n);
  if (!record) return false;
  const auto type_name = graph.interner.try_resolve(record->data().node_type);
  if (!type_name) return false;
  const storage::NodeView view = record->view(graph.backend);
  for (const auto& [written, matcher] : matchers) {
    // The key must come from the resolved name: built from the written alias, it would not belong
    // to the name passed beside it.
    const std::string_view name = graph.resolve_alias(*type_name, written);
    if (!prop_matches(view, *type_name, name, InternedKey::from_name(name), matcher)) return false;
  }
  return true;
}

// String tests read the cell's bytes in place (a borrowed StrField), without building a Value.
bool PatternExecutor::prop_matches(const storage::NodeView& view, std::string_view type_name, std::string_view name,
                                   InternedKey key, const PropertyMatcher& matcher) const {
  if (is_string_test(matcher)) {
    const storage::StrField field = view.resolved_field_str(type_name, name, key);
    const auto text = text_of(field);
    // A cell without text fails here, including for Equals with a String literal.
    return text && str_field_test(matcher, *text);
  }
  const auto value = view.resolved_field(type_name, name, key);
  return value && value_matches(params, **value, matcher);
}

}  // namespace ombrel::graph::core::pattern_matching
