#pragma once
// JSON Schema (2020-12) documents for typed records, such as the argument schema of a tool.
//
//   Value brief_schema(SchemaContext& c) {
//     return ObjectSchema()
//         .member("preset", with_keyword(c.reference(kPresetDefinition), "default", Value::string("general")))
//         .required("target_tracks", c.integer("uint", Sign::kUnsigned))
//         .build();
//   }
//   constexpr SchemaDefinition kBriefDefinition{"Brief", &brief_schema};
//
//   SchemaContext c;
//   Value args = ObjectSchema().member("brief", nullable(c.reference(kBriefDefinition))).build();
//   Value document = std::move(c).document("Args", std::move(args));
//
// A contract type is always written as a reference to its definition, recorded under "$defs"
// once per document. Documents list every object's keys in byte order, at every level.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.hpp"

namespace common::json {

class SchemaContext;

// A named definition: its key under "$defs", and the function that builds it within a context
// (which it may ask for the references it needs).
struct SchemaDefinition {
  std::string_view schema_name;
  Value (*json_schema)(SchemaContext& context);
};

enum class Sign : std::uint8_t { kSigned, kUnsigned };

// How a document lists the members of its root "properties": by name, like every other object,
// or in the order the record declared them, for a record whose argument order is part of its
// contract.
enum class PropertyOrder : std::uint8_t { kByName, kDeclared };

// Hands out the member schemas of one document and records the definitions they refer to.
// One context per document; not thread-safe.
class SchemaContext {
 public:
  // {"type": "boolean"}
  static Value boolean();
  // {"format": "double", "type": "number"}
  static Value number();
  // {"format": format, "type": "integer"}, with "minimum" 0 when unsigned.
  static Value integer(std::string_view format, Sign sign);
  // {"type": "string"}
  static Value string();
  // {"items": items, "type": "array"}
  static Value list(Value items);
  // The schema true: any JSON value.
  static Value any();
  // {"additionalProperties": true, "type": "object"}: an object of any values.
  static Value value_map();
  // {"$ref": "#/$defs/<name>"}, building and recording the definition the first time it is asked
  // for in this context.
  Value reference(const SchemaDefinition& definition);
  // The root document: "$schema" (the 2020-12 meta-schema), "title", the keywords of
  // `object_schema` and "$defs" holding every recorded definition (left out when none was).
  // `order` says how the root "properties" are listed; every other object is in byte order.
  Value document(std::string_view title, Value object_schema, PropertyOrder order = PropertyOrder::kByName) &&;

 private:
  Value::Object definitions_;  // in the order first asked for; sorted by document()
};

// `schema` that also admits null: "null" appended to its "type" (made an array), or, for a
// reference, {"anyOf": [schema, {"type": "null"}]}; the schema true, which admits null already,
// stays as it is.
Value nullable(Value schema);
// `schema` (an object) with one more keyword, such as "default" or "description".
Value with_keyword(Value schema, std::string_view keyword, Value value);
// {"enum": [names...], "type": "string"}
Value string_enum(std::span<const std::string_view> names);

// Whether a record's schema refuses members it does not declare.
enum class OtherMembers : std::uint8_t { kRefused, kIgnored };

// Builds a record's object schema: "type" "object", "additionalProperties" false (left out when
// other members are ignored), "properties" and "required" (in the order the required members
// were added; left out when none is).
class ObjectSchema {
 public:
  explicit ObjectSchema(OtherMembers other_members = OtherMembers::kRefused) : other_members_(other_members) {}
  ObjectSchema& required(std::string_view name, Value schema);
  // A member that may be left out.
  ObjectSchema& member(std::string_view name, Value schema);
  // The schema; the builder is left empty.
  Value build();

 private:
  OtherMembers other_members_;
  Value::Object properties_;
  Value::Array required_;
};

}  // namespace common::json
