/*
 * Checks how the variables of a recipe query are validated against a compiled schema, and the
 * number and value comparisons behind it. Validation collects issues into a list rather than
 * stopping at the first, so most expectations here are whole lists in which order counts. The
 * exact-integer pass runs before the schema pass and appends to the same list. The later tables
 * call number_cmp and json_equal directly to pin the exact comparisons between integers and
 * floats.
 */
#include "ombrel_mcp/recipe_queries/validation.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "ombrel_mcp/recipe_queries/json_fixture.hpp"
#include "ombrel_mcp/recipe_queries/schema.hpp"

namespace ombrel_mcp::recipe_queries {

// GoogleTest finds this through the namespace of its argument, so it must stay outside the unnamed
// namespace below; there the lookup would miss it and failures would print the issues in a less
// readable form.
void PrintTo(const VariableIssue& issue, std::ostream* out) {
  *out << "(" << issue.path << ", " << issue.message << ", " << category_code(issue.kind) << ")";
}

namespace {

using common::json::JsonNumber;
using common::json::number_form;
using testing::sorted_json;
using Kind = VariableIssueKind;

// Both passes over `variables`, as a run does: the exact-integer pass, then the schema.
std::vector<VariableIssue> issues_of(std::string_view schema, std::string_view variables) {
  const auto node = SchemaNode::compile(sorted_json(schema), "parameters");
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void. The early return
  // below then keeps a failed node from being read.
  EXPECT_TRUE(node.has_value()) << (node ? "" : node.error().render());
  std::vector<VariableIssue> issues;
  if (!node) return issues;
  const auto value = sorted_json(variables);
  // Runs first, so range issues precede schema issues. For 18446744073709551615 under type integer
  // the list holds integer_range and then wrong_type; under type number it holds integer_range
  // alone.
  validate_exact_i64_recursive(value, "$", issues);
  node->validate(value, "$", true, issues);
  return issues;
}

// A closed root schema of one variable n with the property schema `n`.
std::string root_of(std::string_view n) {
  // The text stays open after the property name; the closing "}}" ends properties and then the
  // root object.
  return std::string(R"({"type": "object", "additionalProperties": false, "required": ["n"], "properties": {"n": )") +
         std::string(n) + "}}";
}

TEST(Validate, Table) {
  // Both names are required and no others are allowed, so this one schema serves the missing and
  // the unknown cases.
  const std::string two = R"({"type": "object", "additionalProperties": false, "required": ["a", "b"],
                               "properties": {"a": {"type": "string"}, "b": {"type": "string"}}})";
  const std::string integer = root_of(R"({"type": "integer"})");
  const std::string number = root_of(R"({"type": "number"})");
  // Both limits are inclusive: 1 and 10 pass, 0 and 10.5 do not.
  const std::string bounded = root_of(R"({"type": "number", "minimum": 1, "maximum": 10})");
  struct Case {
    std::string schema;
    const char* variables;
    // In the order they are found. An object gives its missing names first and then its members in
    // sorted order, so {"p": [1, 4], "r": 0} without q yields q, p[1], r.
    std::vector<VariableIssue> issues;
  };
  // A whole float counts as an integer if it fits 64 signed bits: 3.0 and -9223372036854775808.0
  // pass, 9223372036854775808.0 is 2^63 and fails. A wrong type ends the checks on that value, so
  // "x" against an enum and a minimum gives one issue. With the right type, checks add up: 3
  // against enum [5, 6] and minimum 4 gives two. Too many items does not stop the item checks, so
  // five bad strings under maxItems 3 give six issues. A dot in a key is not escaped: "a.b"
  // becomes "$.a.b".
  const Case cases[] = {
      {two, "{}", {{"$.a", "$.a is required", Kind::kMissing}, {"$.b", "$.b is required", Kind::kMissing}}},
      {two, R"({"a": "1", "b": "2", "x": 1})", {{"$.x", "$.x is not an allowed property", Kind::kUnknown}}},
      {R"({"type": "object", "additionalProperties": false, "properties": {"o": {"type": "object"}}})",
       R"({"o": {"z": [1, "two"]}})", {}},
      {root_of(R"({"type": "integer", "enum": [1], "minimum": 1})"), R"({"n": "x"})",
       {{"$.n", "$.n must have type integer", Kind::kWrongType}}},
      {root_of(R"({"type": "array", "items": {"type": "string"}})"), R"({"n": {"a": 1}})",
       {{"$.n", "$.n must have type array", Kind::kWrongType}}},
      {root_of(R"({"type": ["integer", "null"]})"), R"({"n": true})",
       {{"$.n", "$.n must have type null | integer", Kind::kWrongType}}},
      {root_of(R"({"type": ["integer", "null"]})"), R"({"n": null})", {}},
      {integer, R"({"n": 3.0})", {}},
      {integer, R"({"n": -9223372036854775808.0})", {}},
      {integer, R"({"n": 9223372036854775808.0})", {{"$.n", "$.n must have type integer", Kind::kWrongType}}},
      {integer, R"({"n": 3.5})", {{"$.n", "$.n must have type integer", Kind::kWrongType}}},
      {integer, R"({"n": 1e19})", {{"$.n", "$.n must have type integer", Kind::kWrongType}}},
      {number, R"({"n": 18446744073709551615})",
       {{"$.n", "$.n integer is outside Ombrel's exact signed 64-bit range", Kind::kIntegerRange}}},
      {integer, R"({"n": 18446744073709551615})",
       {{"$.n", "$.n integer is outside Ombrel's exact signed 64-bit range", Kind::kIntegerRange},
        {"$.n", "$.n must have type integer", Kind::kWrongType}}},
      {bounded, R"({"n": 1})", {}},
      {bounded, R"({"n": 10})", {}},
      {bounded, R"({"n": 1.0})", {}},
      {bounded, R"({"n": 0})", {{"$.n", "$.n is below minimum", Kind::kMinimum}}},
      {bounded, R"({"n": 10.5})", {{"$.n", "$.n exceeds maximum", Kind::kMaximum}}},
      {root_of(R"({"type": "number", "maximum": 9007199254740992.0})"), R"({"n": 9007199254740993})",
       {{"$.n", "$.n exceeds maximum", Kind::kMaximum}}},
      {R"({"type": "object", "properties": {"ids": {"type": "array", "maxItems": 3, "items": {"type": "integer"}}}})",
       R"({"ids": ["a", "b", "c", "d", "e"]})",
       {{"$.ids", "$.ids has more than 3 items", Kind::kMaxItems},
        {"$.ids[0]", "$.ids[0] must have type integer", Kind::kWrongType},
        {"$.ids[1]", "$.ids[1] must have type integer", Kind::kWrongType},
        {"$.ids[2]", "$.ids[2] must have type integer", Kind::kWrongType},
        {"$.ids[3]", "$.ids[3] must have type integer", Kind::kWrongType},
        {"$.ids[4]", "$.ids[4] must have type integer", Kind::kWrongType}}},
      {root_of(R"({"type": "array", "minItems": 2})"), R"({"n": [[]]})",
       {{"$.n", "$.n has fewer than 2 items", Kind::kMinItems}}},
      {root_of(R"({"type": "array"})"), R"({"n": [[18446744073709551615]]})",
       {{"$.n[0][0]", "$.n[0][0] integer is outside Ombrel's exact signed 64-bit range", Kind::kIntegerRange}}},
      {root_of(R"({"type": "number", "enum": [1, 2]})"), R"({"n": 2.0})", {}},
      {root_of(R"({"type": "number", "enum": [5, 6], "minimum": 4})"), R"({"n": 3})",
       {{"$.n", "$.n is not one of the allowed enum values", Kind::kEnum},
        {"$.n", "$.n is below minimum", Kind::kMinimum}}},
      {R"({"type": "object", "properties": {"o": {"type": "object", "additionalProperties": false, "required": ["q"],
           "properties": {"q": {"type": "string"}, "p": {"type": "array", "items": {"type": "integer", "maximum": 3}}}}}})",
       R"({"o": {"p": [1, 4], "r": 0}})",
       {{"$.o.q", "$.o.q is required", Kind::kMissing},
        {"$.o.p[1]", "$.o.p[1] exceeds maximum", Kind::kMaximum},
        {"$.o.r", "$.o.r is not an allowed property", Kind::kUnknown}}},
      {R"({"type": "object", "additionalProperties": false})", R"({"c": 2, "a.b": 1})",
       {{"$.a.b", "$.a.b is not an allowed property", Kind::kUnknown},
        {"$.c", "$.c is not an allowed property", Kind::kUnknown}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema + " with " + c.variables);
    EXPECT_EQ(issues_of(c.schema, c.variables), c.issues);
  }
}

TEST(Validate, TopLevelNamesSkipNestedPaths) {
  // Just the path and the kind matter here, so the messages are empty. A name counts when it is
  // the whole rest of the path after "$.": "$.c" gives "c", while "$.a.b", "$.e[0]" and the bare
  // "$" are skipped.
  const std::vector<VariableIssue> issues = {
      {"$.a.b", "", Kind::kUnknown}, {"$.c", "", Kind::kUnknown},    {"$.d", "", Kind::kMissing},
      {"$.e[0]", "", Kind::kUnknown}, {"$", "", Kind::kUnknown},     {"$.f", "", Kind::kUnknown},
  };
  EXPECT_EQ(top_level_names(issues, Kind::kUnknown), (std::vector<std::string>{"c", "f"}));
  // "$.d" has the right shape but was left out above because its kind is different.
  EXPECT_EQ(top_level_names(issues, Kind::kMissing), (std::vector<std::string>{"d"}));
  EXPECT_TRUE(top_level_names(issues, Kind::kEnum).empty());
}

TEST(Validate, CategoryCodesInOrder) {
  // Position is the enumerator's value, so this list must keep the order of VariableIssueKind. A
  // kind inserted in the middle shifts all the codes after it.
  const std::vector<std::string_view> codes = {"missing", "unknown", "wrong_type", "integer_range", "enum",
                                               "minimum", "maximum", "min_items",  "max_items"};
  for (std::size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(category_code(static_cast<Kind>(i)), codes[i]);
  }
}

// Takes the number as JSON text, so a case goes through number_form and shows whether it is held
// as an integer or a float.
JsonNumber number_of(const char* text) { return number_form(common::json::Value::Number{text}); }

TEST(NumberCmp, Table) {
  // Infinity and NaN cannot be written as JSON numbers, so their cases build a JsonNumber
  // directly.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    JsonNumber a;
    JsonNumber b;
    std::partial_ordering order;
  };
  const auto less = std::partial_ordering::less;
  const auto equal = std::partial_ordering::equivalent;
  const auto greater = std::partial_ordering::greater;
  const auto unordered = std::partial_ordering::unordered;
  // Each group defeats a shortcut. Converting 9007199254740993 to double would make it equal to
  // 9007199254740992.0. Casting -1 to unsigned would make it equal to 18446744073709551615.
  // Truncating -1.5 would make it equal to -1, so the fraction has to decide. Against an integer,
  // infinity and NaN are unordered; between two floats the usual floating-point rules hold, so
  // infinity is greater than 1.0.
  const Case cases[] = {
      {"beyond float precision", number_of("9007199254740993"), number_of("9007199254740992.0"), greater},
      {"integer equals float", number_of("2"), number_of("2.0"), equal},
      {"u64 max against -1", number_of("18446744073709551615"), number_of("-1"), greater},
      {"i64 min against u64 max", number_of("-9223372036854775808"), number_of("18446744073709551615"), less},
      {"negative fraction", number_of("-1"), number_of("-0.5"), less},
      {"fraction below its integer", number_of("-1.5"), number_of("-1"), less},
      {"positive fraction", number_of("0.5"), number_of("0"), greater},
      {"negative zero", number_of("-0"), number_of("0"), equal},
      {"huge float against u64 max", number_of("1e300"), number_of("18446744073709551615"), greater},
      {"huge negative float against i64 min", number_of("-1e300"), number_of("-9223372036854775808"), less},
      {"2^127 against u64 max", JsonNumber{0x1p127}, number_of("18446744073709551615"), greater},
      {"just below 2^127", number_of("18446744073709551615"), number_of("1e38"), less},
      {"floats", number_of("1.5"), number_of("2.5e0"), less},
      {"infinity against integer", JsonNumber{kInf}, number_of("1"), unordered},
      {"integer against NaN", number_of("1"), JsonNumber{kNan}, unordered},
      {"NaN against float", JsonNumber{kNan}, JsonNumber{1.0}, unordered},
      {"infinity against float", JsonNumber{kInf}, JsonNumber{1.0}, greater},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two unordered results compare equal, so these cases need no separate check.
    EXPECT_TRUE(number_cmp(c.a, c.b) == c.order);
  }
}

TEST(JsonEqual, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Numbers match by value at any depth, so [1] equals [1.0]. Members of an object may come in any
  // order, elements of an array may not. Different types never match here, even for look-alikes
  // such as 1 and "1", 0 and null, or [] and {}.
  const Case cases[] = {
      {R"({"a": [1]})", R"({"a": [1.0]})", true},
      {"1", R"("1")", false},
      {"null", "null", true},
      {"false", "false", true},
      {"true", "false", false},
      {R"("x")", R"("x")", true},
      {R"("x")", R"("X")", false},
      {"[1, 2]", "[1]", false},
      {"[1, 2]", "[2, 1]", false},
      {"[]", "{}", false},
      {R"({"a": 1, "b": 2})", R"({"b": 2.0, "a": 1e0})", true},
      {R"({"a": 1})", R"({"b": 1})", false},
      {R"({"a": 1, "b": 2})", R"({"a": 1})", false},
      {"0", "null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(json_equal(sorted_json(c.a), sorted_json(c.b)), c.equal);
    // The swapped call catches a comparison that walks the members of one side only: {"a": 1}
    // would then seem equal to {"a": 1, "b": 2}.
    EXPECT_EQ(json_equal(sorted_json(c.b), sorted_json(c.a)), c.equal);
  }
}

}  // namespace
}  // namespace ombrel_mcp::recipe_queries
