/*
 * Checks JSON values against compiled schema nodes and compares integers with floats exactly.
 * SchemaNode::validate tests the type, then the enum, then passes the value to the check for its
 * kind; arrays and objects call validate again on their parts, so issues gather depth-first in one
 * vector that is only appended to. validate_exact_i64_recursive is a separate walk that needs no
 * schema and therefore also reaches members the schema does not declare. with_declared_integers
 * rewrites instead of checking, and expects a value that has already passed. The comparisons are
 * also what compiling a schema uses for bound order and duplicate enum members.
 */
#include "ombrel_mcp/recipe_queries/validation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "ombrel_mcp/recipe_queries/schema.hpp"

namespace ombrel_mcp::recipe_queries {

using common::json::JsonNumber;
using common::json::number_form;
using common::json::Value;

namespace {

// Holds every signed and every unsigned 64-bit value, so integers of both forms compare in one
// type. The __extension__ mark keeps pedantic builds from warning about the non-standard type.
__extension__ using Int128 = __int128;

// Indexed by VariableIssueKind.
constexpr std::array<std::string_view, 9> kCategoryCodes = {
    "missing", "unknown", "wrong_type", "integer_range", "enum", "minimum", "maximum", "min_items", "max_items",
};

constexpr std::uint64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
// 2^63 is exact as a double, while 2^63-1 is not and would round up to it; hence range tests use
// "below 2^63" and not "at most 2^63-1".
constexpr double kTwoTo63 = 0x1p63;
// Every float at least this large in magnitude lies beyond every 128-bit integer.
constexpr double kTwoTo127 = 0x1p127;

void add(std::vector<VariableIssue>& issues, std::string_view path, std::string message, VariableIssueKind kind) {
  issues.push_back(VariableIssue{std::string(path), std::move(message), kind});
}

std::optional<Int128> integer_of(const JsonNumber& n) {
  if (const auto* u = std::get_if<std::uint64_t>(&n)) return Int128{*u};
  if (const auto* i = std::get_if<std::int64_t>(&n)) return Int128{*i};
  return std::nullopt;
}

// `i` against the float `f`, exactly: the integral part of `f` first, then its fraction.
std::partial_ordering integer_vs_float(Int128 i, double f) {
  // NaN and the infinities must leave before the cast below, which is undefined for them.
  if (!std::isfinite(f)) return std::partial_ordering::unordered;
  // Casting a float outside the 128-bit range is undefined, so both ends are settled first. At
  // exactly -2^127 the answer is still right, because the integers passed in come from 64-bit
  // values and are all larger.
  if (f >= kTwoTo127) return std::partial_ordering::less;
  if (f <= -kTwoTo127) return std::partial_ordering::greater;
  const double whole = std::trunc(f);
  const auto truncated = static_cast<Int128>(whole);
  if (i != truncated) return i < truncated ? std::partial_ordering::less : std::partial_ordering::greater;
  // The integral parts are equal here, so the fraction decides: 3 against 3.5 leaves 0.5 and is
  // less, -3 against -3.5 leaves -0.5 and is greater. Converting the integer to a double instead
  // would make 2^53+1 equal to 2^53.
  const double fraction = f - whole;
  if (fraction > 0) return std::partial_ordering::less;
  if (fraction < 0) return std::partial_ordering::greater;
  return std::partial_ordering::equivalent;
}

// The "integer" type: an integer of the signed 64-bit range, or a finite float with an
// integral value in [-2^63, 2^63).
bool is_exact_integer(const JsonNumber& n) {
  if (const auto* u = std::get_if<std::uint64_t>(&n)) return *u <= kInt64Max;
  if (std::holds_alternative<std::int64_t>(n)) return true;
  const double f = std::get<double>(n);
  // 4.0 passes and 4.5 does not. The upper end is open because 2^63 is one past the largest signed
  // value, while -2^63 is itself in range.
  return std::isfinite(f) && std::trunc(f) == f && f >= -kTwoTo63 && f < kTwoTo63;
}

bool admits(const TypeSet& types, const Value& value) {
  if (value.is_null()) return types.contains(ValueType::kNull);
  // Tests for the presence of a boolean, so the value false is recognised as well.
  if (value.as_bool()) return types.contains(ValueType::kBoolean);
  if (value.as_object()) return types.contains(ValueType::kObject);
  if (value.as_array()) return types.contains(ValueType::kArray);
  if (value.as_string()) return types.contains(ValueType::kString);
  // Every other kind has been ruled out above, so the value is a number and the dereference holds.
  const JsonNumber n = number_form(*value.as_number());
  return types.contains(ValueType::kNumber) || (types.contains(ValueType::kInteger) && is_exact_integer(n));
}

// Bounds are inclusive, as an equal value is neither less nor greater. Since compiling refuses a
// minimum above the maximum, a number gets at most one of the two issues.
void check_bounds(const SchemaNode& node, const JsonNumber& n, std::string_view path,
                  std::vector<VariableIssue>& issues) {
  if (node.minimum() && number_cmp(n, *node.minimum()) == std::partial_ordering::less) {
    add(issues, path, fmt::format("{} is below minimum", path), VariableIssueKind::kMinimum);
  }
  if (node.maximum() && number_cmp(n, *node.maximum()) == std::partial_ordering::greater) {
    add(issues, path, fmt::format("{} exceeds maximum", path), VariableIssueKind::kMaximum);
  }
}

void check_array(const SchemaNode& node, const Value::Array& elements, std::string_view path,
                 std::vector<VariableIssue>& issues) {
  const std::uint64_t n = elements.size();
  if (node.min_items() && n < *node.min_items()) {
    add(issues, path, fmt::format("{} has fewer than {} items", path, *node.min_items()), VariableIssueKind::kMinItems);
  }
  if (node.max_items() && n > *node.max_items()) {
    add(issues, path, fmt::format("{} has more than {} items", path, *node.max_items()), VariableIssueKind::kMaxItems);
  }
  // A wrong count does not end the check: the elements are still validated, each under its index,
  // so the third element of $.ids is reported as $.ids[2].
  if (!node.items()) return;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    node.items()->validate(elements[i], fmt::format("{}[{}]", path, i), true, issues);
  }
}

void check_object(const SchemaNode& node, const Value& object, std::string_view path,
                  std::vector<VariableIssue>& issues) {
  // Missing names are reported first, in the sorted order of the set, ahead of any issue with the
  // members present.
  for (const auto& name : node.required()) {
    if (object.find(name)) continue;
    const std::string child = fmt::format("{}.{}", path, name);
    add(issues, child, fmt::format("{} is required", child), VariableIssueKind::kMissing);
  }
  // An absent setting compares unequal to false, so only an explicit false refuses undeclared
  // members; otherwise they pass without any schema check.
  const bool refuse_others = node.additional_properties() == false;
  for (const auto& [key, member] : *object.as_object()) {
    const std::string child = fmt::format("{}.{}", path, key);
    if (const auto property = node.properties().find(key); property != node.properties().end()) {
      property->second.validate(member, child, true, issues);
    } else if (refuse_others) {
      add(issues, child, fmt::format("{} is not an allowed property", child), VariableIssueKind::kUnknown);
    }
  }
}

}  // namespace

std::string_view category_code(VariableIssueKind kind) { return kCategoryCodes[static_cast<std::size_t>(kind)]; }

void SchemaNode::validate(const Value& value, std::string_view path, bool check_enum,
                          std::vector<VariableIssue>& issues) const {
  if (!admits(types_, value)) {
    add(issues, path, fmt::format("{} must have type {}", path, types_.text()), VariableIssueKind::kWrongType);
    // Stops here because the enum, bounds and parts mean nothing for a value of the wrong kind,
    // and would only add issues that follow from this one.
    return;
  }
  // A miss does not return, so a number outside the enum can also be reported as below the
  // minimum.
  if (check_enum && enum_values_ &&
      std::ranges::none_of(*enum_values_, [&](const Value& member) { return json_equal(member, value); })) {
    add(issues, path, fmt::format("{} is not one of the allowed enum values", path), VariableIssueKind::kEnum);
  }
  if (const auto* number = value.as_number()) {
    check_bounds(*this, number_form(*number), path, issues);
  } else if (const auto* elements = value.as_array()) {
    check_array(*this, *elements, path, issues);
  } else if (value.as_object()) {
    check_object(*this, value, path, issues);
  }
}

void validate_exact_i64_recursive(const Value& value, std::string_view path, std::vector<VariableIssue>& issues) {
  if (const auto* number = value.as_number()) {
    const JsonNumber n = number_form(*number);
    // Only the unsigned form can exceed the range, since the signed form fits by its type. Floats
    // are not judged here.
    if (const auto* u = std::get_if<std::uint64_t>(&n); u && *u > kInt64Max) {
      add(issues, path, fmt::format("{} integer is outside Ombrel's exact signed 64-bit range", path),
          VariableIssueKind::kIntegerRange);
    }
  } else if (const auto* elements = value.as_array()) {
    for (std::size_t i = 0; i < elements->size(); ++i) {
      validate_exact_i64_recursive((*elements)[i], fmt::format("{}[{}]", path, i), issues);
    }
  } else if (const auto* members = value.as_object()) {
    for (const auto& [key, member] : *members) validate_exact_i64_recursive(member, fmt::format("{}.{}", path, key), issues);
  }
}

namespace {

// The integer an integral float literal equals, as integer text: its digits before the point when
// it has no exponent (exact at any size), else the value its float holds.
std::string integer_text(const Value::Number& number) {
  const std::string& text = number.text;
  // "12.0" gives "12" and "1e3" gives "1000" by way of the float. Cutting the text keeps digits a
  // double would lose: "9007199254740993.0" stays exact, though its float is one lower. The cast
  // needs a value within the signed 64-bit range, which the integer type check ensures for a
  // validated value.
  std::string digits = text.find_first_of("eE") == std::string::npos
                           ? text.substr(0, text.find('.'))
                           : fmt::format("{}", static_cast<std::int64_t>(std::get<double>(number_form(number))));
  // "-0.0" is cut to "-0", which is no distinct integer and is written as "0".
  return digits == "-0" ? std::string("0") : digits;
}

// A node that admits number as well leaves the float as the client wrote it.
bool asks_for_integer(const SchemaNode& node) {
  return node.types().contains(ValueType::kInteger) && !node.types().contains(ValueType::kNumber);
}

}  // namespace

Value with_declared_integers(const SchemaNode& node, const Value& value) {
  if (const auto* number = value.as_number()) {
    if (!asks_for_integer(node) || !std::holds_alternative<double>(number_form(*number))) return value;
    return Value::number_text(integer_text(*number));
  }
  // Without an items schema nothing is declared about the elements, and the array is returned
  // unchanged at the end.
  if (const auto* elements = value.as_array(); elements != nullptr && node.items() != nullptr) {
    Value::Array converted;
    for (const Value& element : *elements) converted.push_back(with_declared_integers(*node.items(), element));
    return Value::array(std::move(converted));
  }
  if (const auto* members = value.as_object()) {
    Value::Object converted;
    for (const auto& [key, member] : *members) {
      const auto property = node.properties().find(key);
      // Undeclared members are carried over as they are. Members are appended in their existing
      // order, so a sorted object stays sorted.
      converted.emplace_back(key, property == node.properties().end() ? member
                                                                       : with_declared_integers(property->second, member));
    }
    return Value::object(std::move(converted));
  }
  return value;
}

std::partial_ordering number_cmp(const JsonNumber& a, const JsonNumber& b) {
  const auto ia = integer_of(a);
  const auto ib = integer_of(b);
  // Two integers compare exactly whatever their forms, two floats by the ordinary rules, and a
  // mixed pair through integer_vs_float.
  if (ia && ib) return *ia <=> *ib;
  if (!ia && !ib) return std::get<double>(a) <=> std::get<double>(b);
  if (ia) return integer_vs_float(*ia, std::get<double>(b));
  // The helper takes the integer first, so the result is turned round: for 2.5 against 3 it finds
  // 3 greater than 2.5, and 0 <=> greater gives less. Equivalent and unordered stay as they are.
  return 0 <=> integer_vs_float(*ib, std::get<double>(a));
}

// Numbers are equal by value, so 1 equals 1.0, also inside arrays and objects. Values of different
// kinds are never equal.
bool json_equal(const Value& a, const Value& b) {
  if (const auto* x = a.as_number()) {
    const auto* y = b.as_number();
    return y && number_cmp(number_form(*x), number_form(*y)) == std::partial_ordering::equivalent;
  }
  if (const auto* x = a.as_array()) {
    const auto* y = b.as_array();
    return y && std::ranges::equal(*x, *y, json_equal);
  }
  if (const auto* x = a.as_object()) {
    const auto* y = b.as_object();
    // Member order does not matter. Equal sizes together with every member of a being found in b
    // rule out extra members in b.
    return y && x->size() == y->size() && std::ranges::all_of(*x, [&](const Value::Member& member) {
             const Value* other = b.find(member.first);
             return other && json_equal(member.second, *other);
           });
  }
  if (a.is_null()) return b.is_null();
  if (const auto* x = a.as_bool()) return b.as_bool() && *x == *b.as_bool();
  // Only a string is left for a at this point, so just b has to be tested before the dereference.
  return b.as_string() && *a.as_string() == *b.as_string();
}

// Keeps the order of the issues. For the wanted kind "$.limit" yields "limit", while
// "$.filter.name" and "$.ids[2]" lie deeper and are skipped, as is an issue on "$" itself.
std::vector<std::string> top_level_names(std::span<const VariableIssue> issues, VariableIssueKind kind) {
  std::vector<std::string> names;
  for (const auto& issue : issues) {
    if (issue.kind != kind || !issue.path.starts_with("$.")) continue;
    const std::string_view name = std::string_view(issue.path).substr(2);
    if (name.find_first_of(".[") == std::string_view::npos) names.emplace_back(name);
  }
  return names;
}

}  // namespace ombrel_mcp::recipe_queries
