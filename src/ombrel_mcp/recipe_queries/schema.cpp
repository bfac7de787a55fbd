/*
 * Compiles the variables schema of a recipe query into a tree of SchemaNode and refuses whatever
 * lies outside the supported subset of JSON Schema. SchemaNode::compile admits only an object with
 * known keywords, then has a SchemaCompiler run a fixed list of steps that fill the node; nested
 * schemas go through compile again with a longer path. Later steps rely on what earlier ones
 * stored, and the last one puts the enum members through the same validation as a client's values.
 * The first fault ends the compile and is returned with the place where it lies.
 */
#include "ombrel_mcp/recipe_queries/schema.hpp"

#include <algorithm>
#include <array>
#include <compare>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/json/writer.hpp"
#include "common/text/debug_text.hpp"
#include "vireo/server/manifest/manifest_error.hpp"
#include "ombrel_mcp/recipe_queries/validation.hpp"

namespace ombrel_mcp::recipe_queries {

using boot::BootError;
using common::json::JsonNumber;
using common::json::Value;
using common::text::debug_quoted;
using vireo::server::manifest::quoted_list;

namespace {

using Status = std::expected<void, BootError>;

// Indexed by ValueType.
constexpr std::array<std::string_view, 7> kTypeNames = {"null", "boolean", "object", "array",
                                                        "number", "integer", "string"};

// The keywords of the subset; every other keyword is refused wherever it is used.
constexpr std::string_view kKeywords[] = {"type",     "properties", "required", "items",
                                          "enum",     "minimum",    "maximum",  "minItems",
                                          "maxItems", "additionalProperties", "description"};

// Kept unsigned so that it compares with the unsigned form of a number without a sign conversion.
constexpr std::uint64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// Returns the bare unexpected, which converts to whichever expected type the calling function
// returns.
std::unexpected<BootError> fail(std::string text) { return std::unexpected(BootError::msg(std::move(text))); }

std::optional<ValueType> value_type(std::string_view name) {
  const auto found = std::ranges::find(kTypeNames, name);
  if (found == kTypeNames.end()) return std::nullopt;
  // The position in the table is the enum value, which holds only while kTypeNames and ValueType
  // keep the same order: "boolean" is found at index 1 and becomes kBoolean.
  return static_cast<ValueType>(found - kTypeNames.begin());
}

// The names of "type", a string or a non-empty array of strings, each tested for being a string
// before any is looked up.
std::expected<std::vector<std::string_view>, BootError> type_names(const Value& type, const std::string& path) {
  // The views refer to the schema's own strings, so they are valid only while that value lives.
  if (const auto* name = type.as_string()) return std::vector<std::string_view>{*name};
  const auto* list = type.as_array();
  if (!list) return fail(fmt::format("{}.type must be a string or non-empty string array", path));
  if (list->empty()) return fail(fmt::format("{}.type array must not be empty", path));
  std::vector<std::string_view> names;
  names.reserve(list->size());
  for (const auto& element : *list) {
    const auto* name = element.as_string();
    if (!name) return fail(fmt::format("{}.type array must contain strings", path));
    names.push_back(*name);
  }
  return names;
}

// The type keyword is mandatory in each schema object, nested ones included. The set forgets the
// written order: ["integer", "null"] is later printed as "null | integer". A name given twice is
// refused, not merged.
std::expected<TypeSet, BootError> parse_types(const Value& schema, const std::string& path) {
  const Value* type = schema.find("type");
  if (!type) return fail(fmt::format("{}.type is required", path));
  auto names = type_names(*type, path);
  if (!names) return std::unexpected(std::move(names.error()));
  TypeSet types;
  for (const auto name : *names) {
    const auto parsed = value_type(name);
    if (!parsed) {
      return std::unexpected(BootError::msg(fmt::format("unsupported JSON Schema type {}", debug_quoted(name)))
                                 .context(fmt::format("{}.type", path)));
    }
    if (types.contains(*parsed)) return fail(fmt::format("{}.type contains duplicate type {}", path, debug_quoted(name)));
    types.insert(*parsed);
  }
  return types;
}

// A bound as written. An integer must fit the signed 64-bit range; a float is refused where
// only integers are admitted.
std::expected<std::optional<JsonNumber>, BootError> parse_number_keyword(const Value& schema, std::string_view keyword,
                                                                         const std::string& path, const TypeSet& types) {
  const Value* value = schema.find(keyword);
  if (!value) return std::nullopt;
  const auto* number = value->as_number();
  if (!number) return fail(fmt::format("{}.{} must be a number", path, keyword));
  const JsonNumber form = common::json::number_form(*number);
  const auto* unsigned_form = std::get_if<std::uint64_t>(&form);
  // Integers within the signed range pass whatever the node's types are. Beyond this line the form
  // is either a float or an unsigned integer above 2^63-1.
  if (std::holds_alternative<std::int64_t>(form) || (unsigned_form && *unsigned_form <= kI64Max)) return form;
  // Where integer is admitted without number, both remaining forms get this one message. A bound
  // in float form is refused even when its value is integral.
  if (types.contains(ValueType::kInteger) && !types.contains(ValueType::kNumber)) {
    return fail(fmt::format("{}.{} must be an exact signed 64-bit integer for type integer", path, keyword));
  }
  // With number admitted a float may pass, but an integer literal beyond the range is still
  // refused: 9223372036854775808 is one too large. A float bound on a node with neither numeric
  // type also passes here and is caught by validate_keyword_applicability.
  if (unsigned_form) return fail(fmt::format("{}.{} integer is outside Ombrel's exact signed 64-bit range", path, keyword));
  return form;
}

std::expected<std::optional<std::uint64_t>, BootError> parse_usize_keyword(const Value& schema, std::string_view keyword,
                                                                           const std::string& path) {
  const Value* value = schema.find(keyword);
  if (!value) return std::nullopt;
  const auto* number = value->as_number();
  // A value that is not a number is given a float form, so that it falls through to the same
  // message as a fraction or a negative number; only the unsigned form is a valid count.
  const JsonNumber form = number ? common::json::number_form(*number) : JsonNumber{0.0};
  if (const auto* count = std::get_if<std::uint64_t>(&form)) return *count;
  return fail(fmt::format("{}.{} must be a non-negative integer", path, keyword));
}

}  // namespace

std::string_view type_name(ValueType type) { return kTypeNames[static_cast<std::size_t>(type)]; }

std::string TypeSet::text() const {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
    if (contains(static_cast<ValueType>(i))) names.push_back(kTypeNames[i]);
  }
  return fmt::format("{}", fmt::join(names, " | "));
}

Status reject_unknown_keys(const Value::Object& object, std::span<const std::string_view> allowed,
                           std::string_view path) {
  // Gathers all unknown keys before failing, so that one message names them together.
  std::vector<std::string> unknown;
  for (const auto& member : object) {
    if (std::ranges::find(allowed, member.first) == allowed.end()) unknown.push_back(member.first);
  }
  if (unknown.empty()) return {};
  return fail(fmt::format("{} uses unsupported JSON Schema keywords {}", path, quoted_list(unknown)));
}

// Fills one node from its schema object, keyword by keyword, then checks that the keywords
// agree with each other and that every enum member passes the node itself.
class SchemaCompiler {
 public:
  // Holds references only, so the schema, the path and the node must outlive the compiler; compile
  // creates it as a temporary and runs it at once.
  SchemaCompiler(const Value& schema, const std::string& path, SchemaNode& node)
      : schema_(schema), path_(path), node_(node) {}

  // The order is a dependency too. The types step precedes bounds, because parse_number_keyword
  // reads the node's types; required_known needs both the properties and the required names. The
  // enum members are validated against the whole node, so that step stays last: run before bounds,
  // it would let through a member that lies below the minimum.
  Status run() {
    using Step = Status (SchemaCompiler::*)();
    // The order decides which fault is reported when a schema has several.
    static constexpr Step kSteps[] = {
        &SchemaCompiler::description,
        &SchemaCompiler::types,
        &SchemaCompiler::parse_properties,
        &SchemaCompiler::required,
        &SchemaCompiler::additional,
        &SchemaCompiler::items,
        &SchemaCompiler::parse_enum,
        &SchemaCompiler::bounds,
        &SchemaCompiler::item_bounds,
        &SchemaCompiler::validate_keyword_applicability,
        &SchemaCompiler::required_known,
        &SchemaCompiler::bound_order,
        &SchemaCompiler::item_bound_order,
        &SchemaCompiler::validate_enum_values,
    };
    // A failing step leaves the node partly filled; compile then drops it and returns only the
    // error.
    for (const Step step : kSteps) {
      if (auto done = (this->*step)(); !done) return done;
    }
    return {};
  }

 private:
  // Asks the schema, not the node, because the node cannot tell an absent keyword from an empty
  // one: `required: []` stores nothing but still counts as used.
  bool has(std::string_view keyword) const { return schema_.find(keyword) != nullptr; }
  std::unexpected<BootError> fail_here(std::string_view text) const { return fail(fmt::format("{}{}", path_, text)); }

  // The text is checked but not stored in the node.
  Status description() {
    const Value* text = schema_.find("description");
    if (text && !text->as_string()) return fail_here(".description must be a string");
    return {};
  }

  Status types() {
    auto types = parse_types(schema_, path_);
    if (!types) return std::unexpected(std::move(types.error()));
    node_.types_ = *types;
    return {};
  }

  Status parse_properties() {
    const Value* value = schema_.find("properties");
    if (!value) return {};
    const auto* members = value->as_object();
    if (!members) return fail_here(".properties must be a mapping");
    for (const auto& [name, member] : *members) {
      // The child's path grows by the keyword and the name, so at path p the property age compiles
      // at p.properties.age and a fault deep in the tree shows the whole way to it. Recursion goes
      // as deep as the schema nests.
      auto child = SchemaNode::compile(member, fmt::format("{}.properties.{}", path_, name));
      if (!child) return std::unexpected(std::move(child.error()));
      node_.properties_.emplace(name, std::move(*child));
    }
    return {};
  }

  // An empty array is accepted and requires nothing. Whether the names are declared is left to
  // required_known.
  Status required() {
    const Value* value = schema_.find("required");
    if (!value) return {};
    const auto* names = value->as_array();
    if (!names) return fail_here(".required must be an array of strings");
    for (const auto& element : *names) {
      const auto* name = element.as_string();
      if (!name || name->empty()) return fail_here(".required must contain non-empty strings");
      if (!node_.required_.insert(*name).second) {
        return fail(fmt::format("{}.required contains duplicate property {}", path_, debug_quoted(*name)));
      }
    }
    return {};
  }

  Status additional() {
    const Value* value = schema_.find("additionalProperties");
    if (!value) return {};
    // Tests only whether a boolean is present, so a written false passes; its value is read below.
    if (!value->as_bool()) return fail_here(".additionalProperties must be a boolean");
    node_.additional_properties_ = *value->as_bool();
    return {};
  }

  Status items() {
    const Value* value = schema_.find("items");
    if (!value) return {};
    auto child = SchemaNode::compile(*value, path_ + ".items");
    if (!child) return std::unexpected(std::move(child.error()));
    // The child sits behind a pointer because a node cannot hold another node by value inside
    // itself.
    node_.items_ = std::make_unique<SchemaNode>(std::move(*child));
    return {};
  }

  Status parse_enum() {
    const Value* value = schema_.find("enum");
    if (!value) return {};
    const auto* members = value->as_array();
    if (!members || members->empty()) return fail_here(".enum must be a non-empty array");
    // Compares each member with all those before it, so the work grows with the square of the
    // enum's length. Equality is by JSON value, not by text: [1, 1.0] counts as a duplicate, and
    // the message shows the later of the two.
    for (auto later = members->begin(); later != members->end(); ++later) {
      const auto equal = [&](const Value& earlier) { return json_equal(earlier, *later); };
      if (std::any_of(members->begin(), later, equal)) {
        return fail(fmt::format("{}.enum contains duplicate value {}", path_,
                                later->to_text(common::json::Layout::kCompact)));
      }
    }
    node_.enum_values_ = *members;
    return {};
  }

  // Both bounds are parsed before either is stored, and a faulty minimum is reported ahead of a
  // faulty maximum.
  Status bounds() {
    auto minimum = parse_number_keyword(schema_, "minimum", path_, node_.types_);
    if (!minimum) return std::unexpected(std::move(minimum.error()));
    auto maximum = parse_number_keyword(schema_, "maximum", path_, node_.types_);
    if (!maximum) return std::unexpected(std::move(maximum.error()));
    node_.minimum_ = *minimum;
    node_.maximum_ = *maximum;
    return {};
  }

  Status item_bounds() {
    auto min_items = parse_usize_keyword(schema_, "minItems", path_);
    if (!min_items) return std::unexpected(std::move(min_items.error()));
    auto max_items = parse_usize_keyword(schema_, "maxItems", path_);
    if (!max_items) return std::unexpected(std::move(max_items.error()));
    node_.min_items_ = *min_items;
    node_.max_items_ = *max_items;
    return {};
  }

  // One matching type is enough: minimum may stand with "null | integer", where it concerns only
  // the numbers. On a node of type string alone it would never take effect, since validation turns
  // numbers away before looking at bounds, so it is refused here.
  Status validate_keyword_applicability() {
    const TypeSet& types = node_.types_;
    if ((has("properties") || has("required") || has("additionalProperties")) && !types.contains(ValueType::kObject)) {
      return fail_here(" uses object keywords without type object");
    }
    if (has("items") && !types.contains(ValueType::kArray)) return fail_here(".items requires type array");
    if ((has("minItems") || has("maxItems")) && !types.contains(ValueType::kArray)) {
      return fail_here(" uses minItems/maxItems without type array");
    }
    if ((has("minimum") || has("maximum")) && !types.contains(ValueType::kNumber) &&
        !types.contains(ValueType::kInteger)) {
      return fail_here(" uses minimum/maximum without type number or integer");
    }
    return {};
  }

  // A required name must be declared under properties even when additional properties are allowed.
  Status required_known() {
    std::vector<std::string> unknown;
    for (const auto& name : node_.required_) {
      if (!node_.properties_.contains(name)) unknown.push_back(name);
    }
    if (unknown.empty()) return {};
    return fail(fmt::format("{}.required names unknown properties {}", path_, quoted_list(unknown)));
  }

  // Equal bounds pass and leave one admissible number. The comparison works across number forms,
  // so a minimum of 3 with a maximum of 2.5 is refused.
  Status bound_order() {
    if (node_.minimum_ && node_.maximum_ &&
        number_cmp(*node_.minimum_, *node_.maximum_) == std::partial_ordering::greater) {
      return fail_here(".minimum must not exceed maximum");
    }
    return {};
  }

  // Equal counts pass and fix the length of the array.
  Status item_bound_order() {
    if (node_.min_items_ && node_.max_items_ && *node_.min_items_ > *node_.max_items_) {
      return fail_here(".minItems must not exceed maxItems");
    }
    return {};
  }

  // Wraps the node's private check so that it can stand in the step list; SchemaNode admits this
  // class as a friend.
  Status validate_enum_values() { return node_.validate_enum_values(path_); }

  const Value& schema_;
  const std::string& path_;
  SchemaNode& node_;
};

// Each member must pass the node's own checks (the enum check aside) and the exact-integer pass,
// as a client's value would.
std::expected<void, BootError> SchemaNode::validate_enum_values(const std::string& path) const {
  if (!enum_values_) return {};
  for (std::size_t i = 0; i < enum_values_->size(); ++i) {
    const Value& member = (*enum_values_)[i];
    const std::string member_path = fmt::format("{}.enum[{}]", path, i);
    std::vector<VariableIssue> issues;
    // The range pass goes first, so for an integer above 2^63-1 its message is the one reported,
    // even if the node does not admit numbers at all.
    validate_exact_i64_recursive(member, member_path, issues);
    // The enum check is off for the member itself, which would only be found in its own list.
    // Elements and properties nested in it are still checked against their own enums.
    validate(member, member_path, false, issues);
    if (!issues.empty()) return fail(std::move(issues.front().message));
  }
  return {};
}

std::expected<SchemaNode, BootError> SchemaNode::compile(const Value& value, std::string path) {
  const auto* object = value.as_object();
  if (!object) return fail(fmt::format("{} must be a schema mapping", path));
  // Unknown keywords are refused before any keyword is read, so at one node they are reported
  // ahead of a bad value or a fault in a child.
  if (auto known = reject_unknown_keys(*object, kKeywords, path); !known) return std::unexpected(std::move(known.error()));
  SchemaNode node;
  // The compiler works on the local path and node, and the node is handed out only after every
  // step has passed.
  if (auto compiled = SchemaCompiler(value, path, node).run(); !compiled) {
    return std::unexpected(std::move(compiled.error()));
  }
  return node;
}

}  // namespace ombrel_mcp::recipe_queries
