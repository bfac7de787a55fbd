/*
 * Compares generated JSON schemas, as compact text, with the exact text expected. SchemaContext
 * supplies the member schemas, ObjectSchema collects them into an object, and document() turns the
 * result into a titled root schema. Named types go through reference(), which leaves a $ref in
 * place and makes the context record the definition. The same context must therefore serve the
 * references and the final document() call, which consumes it.
 */
#include "common/json/schema.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "common/json/writer.hpp"

namespace common::json {
namespace {

// Members print in the order the value holds them, so the expected texts check key order too.
std::string compact_schema(const Value& value) { return value.to_text(Layout::kCompact); }

TEST(Schema, MemberSchemasAndNullableForms) {
  struct Case {
    const char* name;
    Value schema;
    std::string expected;
  };
  SchemaContext c;
  // nullable() has several forms. A schema with a type gets a list in the same place, so "number"
  // becomes ["number","null"]; the any-value schema, true, already admits null and stays as it is.
  // A $ref has no type to extend and is wrapped in anyOf, as the document tests show.
  // with_keyword() adds its key at the end, and string_enum() keeps the order given, here b before
  // a.
  const Case cases[] = {
      {"boolean", c.boolean(), R"({"type":"boolean"})"},
      {"number", c.number(), R"({"format":"double","type":"number"})"},
      {"unsigned", c.integer("uint32", Sign::kUnsigned), R"({"format":"uint32","type":"integer","minimum":0})"},
      {"signed", c.integer("int64", Sign::kSigned), R"({"format":"int64","type":"integer"})"},
      {"list", c.list(c.string()), R"({"items":{"type":"string"},"type":"array"})"},
      {"optional number", nullable(c.number()), R"({"format":"double","type":["number","null"]})"},
      {"optional unsigned", nullable(c.integer("uint64", Sign::kUnsigned)),
       R"({"format":"uint64","type":["integer","null"],"minimum":0})"},
      {"with a default", with_keyword(c.list(c.string()), "default", Value::array()),
       R"({"items":{"type":"string"},"type":"array","default":[]})"},
      {"any value", c.any(), "true"},
      {"optional any value", nullable(c.any()), "true"},
      {"object of values", c.value_map(), R"({"additionalProperties":true,"type":"object"})"},
      {"optional object of values", nullable(c.value_map()),
       R"({"additionalProperties":true,"type":["object","null"]})"},
      {"enum", string_enum(std::array<std::string_view, 2>{"b", "a"}), R"({"enum":["b","a"],"type":"string"})"},
  };
  for (const auto& e : cases) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(compact_schema(e.schema), e.expected);
  }
}

// The context is unused here, but SchemaDefinition needs a builder with this signature.
Value colour_schema(SchemaContext&) { return string_enum(std::array<std::string_view, 2>{"red", "blue"}); }
constexpr SchemaDefinition kColour{"Colour", &colour_schema};

// Refers to kColour from inside a builder, so a document that mentions only Shade must still
// define Colour.
Value shade_schema(SchemaContext& c) {
  return ObjectSchema().required("colour", c.reference(kColour)).member("depth", c.number()).build();
}
constexpr SchemaDefinition kShade{"Shade", &shade_schema};

// Declared ahead because the definition and the builder need each other: kNode takes this
// function's address, and the body refers to kNode.
Value node_schema(SchemaContext& c);
constexpr SchemaDefinition kNode{"Node", &node_schema};
Value node_schema(SchemaContext& c) { return ObjectSchema().member("next", nullable(c.reference(kNode))).build(); }

// Colour is reached twice, through Shade and directly, but is defined once. Node refers to itself,
// so recording it must not run its builder without end. Shade is referenced first, yet $defs lists
// Colour, Node, Shade, because the keys are sorted at every level. Arrays are not: the enum stays
// red, blue.
TEST(Schema, DocumentRecordsEachDefinitionOnceAndSortsKeys) {
  SchemaContext c;
  Value args = ObjectSchema()
                   .required("shade", c.reference(kShade))
                   .member("colour", nullable(c.reference(kColour)))
                   .member("node", c.reference(kNode))
                   .build();
  EXPECT_EQ(compact_schema(std::move(c).document("Args", std::move(args))),
            R"({"$defs":{"Colour":{"enum":["red","blue"],"type":"string"},)"
            R"("Node":{"additionalProperties":false,"properties":{"next":{"anyOf":[{"$ref":"#/$defs/Node"},)"
            R"({"type":"null"}]}},"type":"object"},)"
            R"("Shade":{"additionalProperties":false,"properties":{"colour":{"$ref":"#/$defs/Colour"},)"
            R"("depth":{"format":"double","type":"number"}},"required":["colour"],"type":"object"}},)"
            R"("$schema":"https://json-schema.org/draft/2020-12/schema","additionalProperties":false,)"
            R"("properties":{"colour":{"anyOf":[{"$ref":"#/$defs/Colour"},{"type":"null"}]},)"
            R"("node":{"$ref":"#/$defs/Node"},"shade":{"$ref":"#/$defs/Shade"}},"required":["shade"],)"
            R"("title":"Args","type":"object"})");
}

TEST(Schema, OpenObjectWithoutDefinitions) {
  SchemaContext c;
  // Ignoring other members leaves additionalProperties out altogether, and without references
  // there is no $defs.
  Value args = ObjectSchema(OtherMembers::kIgnored).member("flag", c.boolean()).build();
  EXPECT_EQ(compact_schema(std::move(c).document("Open", std::move(args))),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"flag":{"type":"boolean"}},)"
            R"("title":"Open","type":"object"})");
}

// Only the names directly under the root's properties keep their order, zeta before alpha. Inside
// zeta, "default" still moves ahead of "type", and the definitions are sorted as usual.
TEST(Schema, DeclaredPropertyOrderKeepsOnlyTheRootPropertiesUnsorted) {
  SchemaContext c;
  Value args = ObjectSchema()
                   .member("zeta", with_keyword(c.boolean(), "default", Value::boolean(false)))
                   .required("alpha", c.reference(kShade))
                   .build();
  EXPECT_EQ(compact_schema(std::move(c).document("Args", std::move(args), PropertyOrder::kDeclared)),
            R"({"$defs":{"Colour":{"enum":["red","blue"],"type":"string"},)"
            R"("Shade":{"additionalProperties":false,"properties":{"colour":{"$ref":"#/$defs/Colour"},)"
            R"("depth":{"format":"double","type":"number"}},"required":["colour"],"type":"object"}},)"
            R"("$schema":"https://json-schema.org/draft/2020-12/schema","additionalProperties":false,)"
            R"("properties":{"zeta":{"default":false,"type":"boolean"},"alpha":{"$ref":"#/$defs/Shade"}},)"
            R"("required":["alpha"],"title":"Args","type":"object"})");
}

TEST(Schema, RequiredKeepsTheOrderAdded) {
  SchemaContext c;
  // build() does not sort; sorting comes with document(). Properties follow the order of the
  // calls, b, c, a, while required lists b, a and skips the optional c.
  EXPECT_EQ(compact_schema(
                ObjectSchema().required("b", c.boolean()).member("c", c.boolean()).required("a", c.boolean()).build()),
            R"({"additionalProperties":false,"properties":{"b":{"type":"boolean"},"c":{"type":"boolean"},)"
            R"("a":{"type":"boolean"}},"required":["b","a"],"type":"object"})");
  // With no required member the key is missing, not an empty array.
  EXPECT_EQ(compact_schema(ObjectSchema().member("c", c.boolean()).build()),
            R"({"additionalProperties":false,"properties":{"c":{"type":"boolean"}},"type":"object"})");
}

}  // namespace
}  // namespace common::json
