/*
 * Builds JSON Schema documents as plain Value trees: small functions each return a fragment,
 * ObjectSchema gathers a record's members, and SchemaContext joins the fragments into one
 * document. Fragments are passed by value and moved into their parents, and keywords may be
 * appended in whatever order, because document() sorts the finished tree. The state shared between
 * calls is definitions_, which reference() fills and document() moves out, so the references a
 * document needs must be asked for on the same context before document() is called.
 */
#include "common/json/schema.hpp"

#include <algorithm>
#include <cassert>
#include <string>
#include <utility>
#include <vector>

namespace common::json {
namespace {

constexpr std::string_view kMetaSchema = "https://json-schema.org/draft/2020-12/schema";

Value keyword_object(std::string_view keyword, Value value) {
  return Value::object({{std::string(keyword), std::move(value)}});
}

// Returns the first match as a pointer into `object`, valid until its members change. `object`
// must hold an object, since as_object() is dereferenced without a test.
Value* member_of(Value& object, std::string_view name) {
  for (auto& [key, member] : *object.as_object()) {
    if (key == name) return &member;
  }
  return nullptr;
}

// The names of the root "properties" of `schema`, in their order.
std::vector<std::string> property_names(const Value& schema) {
  std::vector<std::string> names;
  const Value* properties = schema.find("properties");
  if (properties == nullptr || properties->as_object() == nullptr) return names;
  for (const auto& member : *properties->as_object()) names.push_back(member.first);
  return names;
}

// The root "properties" of `schema` listed in the order of `names`.
void order_properties(Value& schema, const std::vector<std::string>& names) {
  Value* properties = member_of(schema, "properties");
  if (properties == nullptr) return;
  Value::Object ordered;
  for (const auto& name : names) {
    // find() points into the object that is replaced below, so each member is copied first. A
    // property missing from `names` would be dropped; document() takes the names from the same
    // schema.
    if (const Value* member = properties->find(name)) ordered.emplace_back(name, *member);
  }
  *properties = Value::object(std::move(ordered));
}

}  // namespace

Value SchemaContext::boolean() { return keyword_object("type", Value::string("boolean")); }

Value SchemaContext::number() {
  return Value::object({{"format", Value::string("double")}, {"type", Value::string("number")}});
}

Value SchemaContext::integer(std::string_view format, Sign sign) {
  Value schema = Value::object({{"format", Value::string(std::string(format))}, {"type", Value::string("integer")}});
  if (sign == Sign::kUnsigned) schema = with_keyword(std::move(schema), "minimum", Value::from_u64(0));
  return schema;
}

Value SchemaContext::string() { return keyword_object("type", Value::string("string")); }

Value SchemaContext::list(Value items) {
  return Value::object({{"items", std::move(items)}, {"type", Value::string("array")}});
}

Value SchemaContext::any() { return Value::boolean(true); }

Value SchemaContext::value_map() {
  return Value::object({{"additionalProperties", Value::boolean(true)}, {"type", Value::string("object")}});
}

Value SchemaContext::reference(const SchemaDefinition& definition) {
  const std::string name(definition.schema_name);
  // The name alone identifies a definition, so two different definitions in one document need
  // different names.
  const bool recorded = std::any_of(definitions_.begin(), definitions_.end(),
                                    [&](const Value::Member& known) { return known.first == name; });
  if (!recorded) {
    // Recorded before it is built, so a definition that refers to itself ends.
    definitions_.emplace_back(name, Value());
    const std::size_t slot = definitions_.size() - 1;
    // Building may call reference() again and grow definitions_, which can move its elements; the
    // slot index stays valid where a reference to the element would not. If A refers to B, A takes
    // slot 0 and B slot 1, and B is filled in before A.
    Value built = definition.json_schema(*this);
    definitions_[slot].second = std::move(built);
  }
  return keyword_object("$ref", Value::string("#/$defs/" + name));
}

Value SchemaContext::document(std::string_view title, Value object_schema, PropertyOrder order) && {
  // The names are read before the schema is moved and sorted, since sorting loses the declared
  // order.
  const std::vector<std::string> declared =
      order == PropertyOrder::kDeclared ? property_names(object_schema) : std::vector<std::string>{};
  Value root = std::move(object_schema);
  auto* members = root.as_object();
  assert(members != nullptr);
  // These keywords go after the caller's, so a "title" already in `object_schema` gives way to
  // this one: sorted() keeps the later of two equal names.
  members->emplace_back("$schema", Value::string(std::string(kMetaSchema)));
  members->emplace_back("title", Value::string(std::string(title)));
  if (!definitions_.empty()) members->emplace_back("$defs", Value::object(std::move(definitions_)));
  Value sorted = root.sorted();
  // Has to follow sorted(), which would undo it. Properties declared as "b", "a" come out of
  // sorting as "a", "b" and are put back to "b", "a"; the schemas inside them stay sorted.
  if (order == PropertyOrder::kDeclared) order_properties(sorted, declared);
  return sorted;
}

Value nullable(Value schema) {
  // Tested first because the schema true has no members for member_of() to walk.
  if (const bool* any = schema.as_bool(); any != nullptr && *any) return schema;
  Value* type = member_of(schema, "type");
  if (type == nullptr) {
    // Keywords already beside a "$ref" go with it into the first alternative; one added after
    // nullable() stands next to "anyOf".
    return keyword_object("anyOf", Value::array({std::move(schema), keyword_object("type", Value::string("null"))}));
  }
  // A "type" that is already a list is extended in place; a single "string" becomes ["string",
  // "null"].
  if (auto* types = type->as_array()) {
    types->push_back(Value::string("null"));
  } else {
    *type = Value::array({std::move(*type), Value::string("null")});
  }
  return schema;
}

Value with_keyword(Value schema, std::string_view keyword, Value value) {
  auto* members = schema.as_object();
  assert(members != nullptr);
  members->emplace_back(std::string(keyword), std::move(value));
  return schema;
}

Value string_enum(std::span<const std::string_view> names) {
  Value::Array values;
  for (const auto name : names) values.push_back(Value::string(std::string(name)));
  return Value::object({{"enum", Value::array(std::move(values))}, {"type", Value::string("string")}});
}

ObjectSchema& ObjectSchema::required(std::string_view name, Value schema) {
  required_.push_back(Value::string(std::string(name)));
  return member(name, std::move(schema));
}

ObjectSchema& ObjectSchema::member(std::string_view name, Value schema) {
  properties_.emplace_back(std::string(name), std::move(schema));
  return *this;
}

// Moves the gathered members out, so it serves for one schema. "properties" keeps the order of the
// required() and member() calls, which document() can restore at the root; "required" is an array,
// so sorting leaves its order alone.
Value ObjectSchema::build() {
  Value::Object keywords;
  if (other_members_ == OtherMembers::kRefused) keywords.emplace_back("additionalProperties", Value::boolean(false));
  keywords.emplace_back("properties", Value::object(std::move(properties_)));
  if (!required_.empty()) keywords.emplace_back("required", Value::array(std::move(required_)));
  keywords.emplace_back("type", Value::string("object"));
  return Value::object(std::move(keywords));
}

}  // namespace common::json
