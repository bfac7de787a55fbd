#pragma once
// The variables schema of a recipe query: a strict subset of JSON Schema, compiled once at boot
// into a tree of nodes that checks a client's variables at run time (validation.hpp).
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/number_form.hpp"
#include "common/json/value.hpp"
#include "ombrel_mcp/boot/boot_error.hpp"

namespace ombrel_mcp::recipe_queries {

struct VariableIssue;

// The type names of the subset, in their fixed order: the order of every type set and of every
// printed list of types.
enum class ValueType : std::uint8_t { kNull, kBoolean, kObject, kArray, kNumber, kInteger, kString };

// The keyword of `type`: "null", "boolean", ...
std::string_view type_name(ValueType type);

// A set of value types, kept and listed in the fixed order. Plain value type.
class TypeSet {
 public:
  bool contains(ValueType type) const { return (bits_ & bit(type)) != 0; }
  void insert(ValueType type) { bits_ |= bit(type); }
  // The names joined by " | " in the fixed order, e.g. "null | integer".
  std::string text() const;
  bool operator==(const TypeSet&) const = default;

 private:
  static std::uint8_t bit(ValueType type) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(type)); }
  std::uint8_t bits_ = 0;
};

// One compiled schema object, owning its children. Move-only, and immutable once compiled, so
// compiled trees are read by many threads at once.
class SchemaNode {
 public:
  // Compiles the schema `value`, whose objects are sorted (Value::sorted()), at `path`; the
  // first fault is the error, one message naming the place ("{path}.minimum must be a number"),
  // or for an unknown type name the context "{path}.type" around the message.
  [[nodiscard]] static std::expected<SchemaNode, boot::BootError> compile(const common::json::Value& value,
                                                                          std::string path);

  // Appends to `issues` every fault of `value` (objects sorted) at `path` against this node, the
  // enum check only when `check_enum`; a value of a type the node does not admit gets one issue
  // and nothing below it. Defined with the validation (validation.cpp).
  void validate(const common::json::Value& value, std::string_view path, bool check_enum,
                std::vector<VariableIssue>& issues) const;

  const TypeSet& types() const { return types_; }
  const std::map<std::string, SchemaNode>& properties() const { return properties_; }
  const std::set<std::string>& required() const { return required_; }
  // Only an explicit false refuses undeclared members.
  std::optional<bool> additional_properties() const { return additional_properties_; }
  // The schema of every array element; null when absent.
  const SchemaNode* items() const { return items_.get(); }
  const std::optional<std::vector<common::json::Value>>& enum_values() const { return enum_values_; }
  // Inclusive bounds, in the form they were written.
  const std::optional<common::json::JsonNumber>& minimum() const { return minimum_; }
  const std::optional<common::json::JsonNumber>& maximum() const { return maximum_; }
  const std::optional<std::uint64_t>& min_items() const { return min_items_; }
  const std::optional<std::uint64_t>& max_items() const { return max_items_; }

 private:
  friend class SchemaCompiler;
  SchemaNode() = default;
  // Nothing, or the first issue's message for the first enum member that fails this node.
  std::expected<void, boot::BootError> validate_enum_values(const std::string& path) const;

  TypeSet types_;
  std::map<std::string, SchemaNode> properties_;
  std::set<std::string> required_;
  std::optional<bool> additional_properties_;
  std::unique_ptr<SchemaNode> items_;
  std::optional<std::vector<common::json::Value>> enum_values_;
  std::optional<common::json::JsonNumber> minimum_;
  std::optional<common::json::JsonNumber> maximum_;
  std::optional<std::uint64_t> min_items_;
  std::optional<std::uint64_t> max_items_;
};

// Nothing when every key of `object` is in `allowed`; otherwise the error "{path} uses
// unsupported JSON Schema keywords {keys}", listing the others in the object's (sorted) order.
[[nodiscard]] std::expected<void, boot::BootError> reject_unknown_keys(const common::json::Value::Object& object,
                                                                       std::span<const std::string_view> allowed,
                                                                       std::string_view path);

}  // namespace ombrel_mcp::recipe_queries
