/*
 * Compiles JSON Schema texts into SchemaNode trees and checks the outcome in one of two forms. A
 * schema that compiles is flattened by summary() into one line of text; one that is refused is
 * compared by the levels of its error chain. The table therefore pins both the accepted keywords
 * and the exact wording and path of each refusal. A last test calls reject_unknown_keys directly,
 * without compiling a schema.
 */
#include "ombrel_mcp/recipe_queries/schema.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ombrel_mcp/recipe_queries/json_fixture.hpp"

namespace ombrel_mcp::recipe_queries {
namespace {

using common::json::JsonNumber;
using testing::sorted_json;

// The prefix shows which alternative the number is held in, which its value alone would hide: 5
// gives "u5" and 1.0 gives "f1". Integers from zero up are held unsigned even when they fit a
// signed one, so 9223372036854775807 gives "u9223372036854775807", while -9223372036854775808
// gives an "i" form.
std::string bound_text(const JsonNumber& n) {
  if (const auto* u = std::get_if<std::uint64_t>(&n)) return fmt::format("u{}", *u);
  if (const auto* i = std::get_if<std::int64_t>(&n)) return fmt::format("i{}", *i);
  return fmt::format("f{}", std::get<double>(n));
}

// A compact account of a compiled node, e.g. "object {a: string} required [a] closed".
std::string summary(const SchemaNode& node) {
  // The type text has its own order, not the schema's: ["integer", "null"] reads "null | integer".
  std::string out = node.types().text();
  // An object node prints its braces and required list even when both are empty, as in "object {}
  // required []".
  if (!node.properties().empty() || node.types().contains(ValueType::kObject)) {
    std::vector<std::string> members;
    // Calls itself for each property, so a nested schema is spelled out in full inside its
    // parent's braces.
    for (const auto& [name, child] : node.properties()) members.push_back(name + ": " + summary(child));
    out += fmt::format(" {{{}}} required [{}]", fmt::join(members, ", "), fmt::join(node.required(), ", "));
  }
  // Three states: the outer test asks whether the keyword was given, the inner one what it said. A
  // schema that leaves it out prints neither word.
  if (node.additional_properties()) out += *node.additional_properties() ? " open" : " closed";
  // The brackets keep an item's limits apart from the array's own: in "array items (integer max
  // u9) maxItems 3" the 9 belongs to the items.
  if (node.items()) out += " items (" + summary(*node.items()) + ")";
  if (node.enum_values()) out += fmt::format(" enum {}", node.enum_values()->size());
  if (node.minimum()) out += " min " + bound_text(*node.minimum());
  if (node.maximum()) out += " max " + bound_text(*node.maximum());
  // Tests presence, not value, so a minItems of 0 still prints.
  if (node.min_items()) out += fmt::format(" minItems {}", *node.min_items());
  if (node.max_items()) out += fmt::format(" maxItems {}", *node.max_items());
  return out;
}

TEST(Compile, Table) {
  struct Case {
    const char* schema;
    // Compared level by level. An unsupported type name gives two levels, the path and then the
    // cause; the other refusals in the table give one.
    std::vector<std::string> error;  // the chain's levels, outermost first; empty: compiles
    std::string node = {};           // summary() of the compiled node
  };
  // Numbers are judged by value and without rounding. Enum values 1 and 1.0 are duplicates, also
  // deep inside objects and arrays. A minimum of 9007199254740993 exceeds a maximum of
  // 9007199254740992.0, although the first would round to the second as a double. Equal bounds are
  // allowed. A minimum of 1.0 is refused for integer alone but kept when number is allowed too.
  // Enum values must satisfy the schema they stand in: with minimum 4, [5, 3] fails at enum[1].
  // Compiling reports one failure: with bad properties b and a, written in that order, the error
  // is about a.
  const Case cases[] = {
      {R"({"type": "object", "properties": {}, "required": []})", {}, "object {} required []"},
      {R"({"type": ["integer", "null"]})", {}, "null | integer"},
      {R"({"type": "Integer"})", {"parameters.type", R"(unsupported JSON Schema type "Integer")"}},
      {R"({"type": ["string", "In\"t"]})", {"parameters.type", R"(unsupported JSON Schema type "In\"t")"}},
      {R"({"type": ["string", "string"]})", {R"(parameters.type contains duplicate type "string")"}},
      {R"({"type": ["string", 1, "Bogus"]})", {"parameters.type array must contain strings"}},
      {R"({"type": []})", {"parameters.type array must not be empty"}},
      {R"({"type": {"name": "string"}})", {"parameters.type must be a string or non-empty string array"}},
      {R"({"description": "no type"})", {"parameters.type is required"}},
      {R"({"type": "string", "description": 5})", {"parameters.description must be a string"}},
      {R"([{"type": "string"}])", {"parameters must be a schema mapping"}},
      {R"({"type": "array", "items": [{"type": "string"}]})", {"parameters.items must be a schema mapping"}},
      {R"({"type": "string", "pattern": "^a", "minLength": 1})",
       {R"(parameters uses unsupported JSON Schema keywords ["minLength", "pattern"])"}},
      {R"({"type": "integer", "minimum": 1.0})",
       {"parameters.minimum must be an exact signed 64-bit integer for type integer"}},
      {R"({"type": ["integer", "number"], "minimum": 1.0})", {}, "number | integer min f1"},
      {R"({"type": "number", "minimum": 9223372036854775808})",
       {"parameters.minimum integer is outside Ombrel's exact signed 64-bit range"}},
      {R"({"type": "integer", "minimum": 9223372036854775808})",
       {"parameters.minimum must be an exact signed 64-bit integer for type integer"}},
      {R"({"type": "integer", "maximum": 9223372036854775808})",
       {"parameters.maximum must be an exact signed 64-bit integer for type integer"}},
      {R"({"type": "integer", "minimum": -9223372036854775808, "maximum": 9223372036854775807})", {},
       "integer min i-9223372036854775808 max u9223372036854775807"},
      {R"({"type": "integer", "minimum": 5, "maximum": 5})", {}, "integer min u5 max u5"},
      {R"({"type": "number", "minimum": 5, "maximum": 4.5})", {"parameters.minimum must not exceed maximum"}},
      {R"({"type": "number", "minimum": 9007199254740993, "maximum": 9007199254740992.0})",
       {"parameters.minimum must not exceed maximum"}},
      {R"({"type": "array", "minItems": 2.0})", {"parameters.minItems must be a non-negative integer"}},
      {R"({"type": "array", "maxItems": -1})", {"parameters.maxItems must be a non-negative integer"}},
      {R"({"type": "array", "minItems": 0})", {}, "array minItems 0"},
      {R"({"type": "array", "minItems": 3, "maxItems": 2})", {"parameters.minItems must not exceed maxItems"}},
      {R"({"type": "number", "enum": [1, 1.0]})", {"parameters.enum contains duplicate value 1.0"}},
      {R"({"type": "array", "enum": [{"a": [1]}, {"a": [1.0]}]})",
       {R"(parameters.enum contains duplicate value {"a":[1.0]})"}},
      {R"({"type": "number", "enum": []})", {"parameters.enum must be a non-empty array"}},
      {R"({"type": "integer", "enum": ["a"]})", {"parameters.enum[0] must have type integer"}},
      {R"({"type": "integer", "minimum": 4, "enum": [5, 3]})", {"parameters.enum[1] is below minimum"}},
      {R"({"type": "number", "enum": [18446744073709551615]})",
       {"parameters.enum[0] integer is outside Ombrel's exact signed 64-bit range"}},
      {R"({"type": "object", "additionalProperties": false, "enum": [{"a": 1}]})",
       {"parameters.enum[0].a is not an allowed property"}},
      {R"({"type": "object", "required": ["x"]})", {R"(parameters.required names unknown properties ["x"])"}},
      {R"({"type": "object", "properties": {"a": {"type": "string"}}, "required": ["z", "a", "b"]})",
       {R"(parameters.required names unknown properties ["b", "z"])"}},
      {R"({"type": "object", "required": "x"})", {"parameters.required must be an array of strings"}},
      {R"({"type": "object", "required": [""]})", {"parameters.required must contain non-empty strings"}},
      {R"({"type": "object", "properties": {"a": {"type": "string"}}, "required": ["a", "a"]})",
       {R"(parameters.required contains duplicate property "a")"}},
      {R"({"type": "object", "properties": []})", {"parameters.properties must be a mapping"}},
      {R"({"type": "string", "maxItems": 3})", {"parameters uses minItems/maxItems without type array"}},
      {R"({"type": "object", "items": {"type": "string"}})", {"parameters.items requires type array"}},
      {R"({"type": "string", "minimum": 3})", {"parameters uses minimum/maximum without type number or integer"}},
      {R"({"type": "string", "required": []})", {"parameters uses object keywords without type object"}},
      {R"({"type": "object", "properties": {"limit": {"type": "integer", "minimum": "1"}}})",
       {"parameters.properties.limit.minimum must be a number"}},
      {R"({"type": "object", "properties": {"b": {"type": "bad"}, "a": {"type": "string", "x": 1}}})",
       {R"(parameters.properties.a uses unsupported JSON Schema keywords ["x"])"}},
      {R"({"type": "object", "additionalProperties": {}})", {"parameters.additionalProperties must be a boolean"}},
      {R"({"type": "object", "additionalProperties": false, "description": "root",
           "properties": {"ids": {"type": "array", "items": {"type": "integer", "maximum": 9}, "maxItems": 3}},
           "required": ["ids"]})",
       {},
       "object {ids: array items (integer max u9) maxItems 3} required [ids] closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema);
    // The second argument is the name of the root, and every path in an error begins with it.
    const auto node = SchemaNode::compile(sorted_json(c.schema), "parameters");
    if (c.error.empty()) {
      // Must stop the test on failure, since the next line reads the compiled node; the rendered
      // error is printed to show why.
      ASSERT_TRUE(node.has_value()) << node.error().render();
      EXPECT_EQ(summary(*node), c.node);
    } else {
      ASSERT_FALSE(node.has_value()) << summary(*node);
      // Comparing the levels instead of the rendered text also catches a message split at the
      // wrong place.
      EXPECT_EQ(node.error().levels(), c.error);
    }
  }
}

// Shows how the levels become one text: "parameters.type" and its cause are joined with a colon
// and a space, outermost first.
TEST(Compile, UnknownTypeRendersAsItsChain) {
  const auto node = SchemaNode::compile(sorted_json(R"({"type": "Integer"})"), "parameters");
  ASSERT_FALSE(node.has_value());
  EXPECT_EQ(node.error().render(), R"(parameters.type: unsupported JSON Schema type "Integer")");
}

TEST(RejectUnknownKeys, ListsEveryOtherKeyInOrder) {
  const auto root = sorted_json(R"({"type": "object", "zeta": 1, "$defs": {}, "properties": {}})");
  // The allowed names need not be sorted: these four are in neither the text's order nor
  // alphabetical order, and each is still recognised.
  constexpr std::string_view kAllowed[] = {"type", "zeta", "properties", "$defs"};
  EXPECT_TRUE(reject_unknown_keys(*root.as_object(), kAllowed, "parameters").has_value());
  // With just "type" allowed, the other three keys are reported together in one message, not one
  // at a time. They come out sorted, with "$defs" first because the dollar sign sorts before
  // letters, although "zeta" comes first in the text.
  constexpr std::string_view kFew[] = {"type"};
  const auto refused = reject_unknown_keys(*root.as_object(), kFew, "parameters");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().render(),
            R"(parameters uses unsupported JSON Schema keywords ["$defs", "properties", "zeta"])");
}

}  // namespace
}  // namespace ombrel_mcp::recipe_queries
