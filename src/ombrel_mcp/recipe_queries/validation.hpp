#pragma once
// Checking a client's recipe variables against a compiled schema (SchemaNode::validate in
// schema.hpp): every fault is collected with its path, kind and message, never only the first.
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/number_form.hpp"
#include "common/json/value.hpp"

namespace ombrel_mcp::recipe_queries {

class SchemaNode;  // used by reference only

// The category of a fault in the variables, in this fixed order.
enum class VariableIssueKind : std::uint8_t {
  kMissing,
  kUnknown,
  kWrongType,
  kIntegerRange,
  kEnum,
  kMinimum,
  kMaximum,
  kMinItems,
  kMaxItems,
};

// The code clients see for `kind`: "missing", "unknown", "wrong_type", "integer_range", "enum",
// "minimum", "maximum", "min_items", "max_items".
std::string_view category_code(VariableIssueKind kind);

// One fault: where it is ("$", "$.limit", "$.ids[2]"; keys as they are, unescaped), the sentence
// shown to the client (beginning with the path), and its category.
struct VariableIssue {
  std::string path;
  std::string message;
  VariableIssueKind kind = VariableIssueKind::kMissing;

  bool operator==(const VariableIssue&) const = default;
};

// Appends an integer_range issue for every integer literal in `value` (objects sorted) above
// 9223372036854775807, walking arrays in order and objects in key order from `path`.
void validate_exact_i64_recursive(const common::json::Value& value, std::string_view path,
                                  std::vector<VariableIssue>& issues);

// `value` with every number that `node` asks to be an integer (its types hold integer, not
// number) written as an integer, so a client's 3.0 reaches the engine as 3, as JSON Schema counts
// it; members and elements are followed through the node's properties and items. For a value that
// passed validation, which admits only integral numbers there.
common::json::Value with_declared_integers(const SchemaNode& node, const common::json::Value& value);

// The exact order of two numbers, integers never turned into floats: unordered when a NaN or,
// against an integer, an infinity takes part.
std::partial_ordering number_cmp(const common::json::JsonNumber& a, const common::json::JsonNumber& b);

// Whether two values are equal as JSON: numbers by value (1 equals 1.0), arrays elementwise,
// objects by member count and key lookup, other values by kind and content.
bool json_equal(const common::json::Value& a, const common::json::Value& b);

// In order, the names of the issues of `kind` at a top-level member: a path of "$." and a name
// holding neither "." nor "[".
std::vector<std::string> top_level_names(std::span<const VariableIssue> issues, VariableIssueKind kind);

}  // namespace ombrel_mcp::recipe_queries
