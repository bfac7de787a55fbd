/*
 * Pins how a value's kind is matched against a declared type name and how such names are
 * normalised, then what observed metadata and a declared schema answer for one property. The first
 * test runs tables through stateless calls. The second fills one metadata map and one schema as it
 * goes, so its expectations depend on statement order.
 */
#include "ombrel/graph/mutation/type_names.hpp"

#include <gtest/gtest.h>

#include "ombrel/graph/schema/schema_definition.hpp"

namespace ombrel::graph::mutation {
namespace {

using datatypes::Kind;

TEST(TypeNames, MatchingNormalisingAndNamingKinds) {
  struct Match {
    Kind kind;
    const char* type;
    bool matches;
  };
  // Matching has a direction: a Timestamp value satisfies datetime, but a DateTime value does not
  // satisfy timestamp, and Int64 passes as Float while Float64 fails as int. The unrecognised name
  // whatever is expected to accept a String.
  const Match matches[] = {{Kind::Int64, "Float", true},      {Kind::Float64, "int", false},
                           {Kind::UniqueId, "INTEGER", true}, {Kind::Timestamp, "datetime", true},
                           {Kind::DateTime, "timestamp", false}, {Kind::DateTime, "date", true},
                           {Kind::String, "whatever", true},  {Kind::Null, "null", true},
                           {Kind::List, "Array", true},       {Kind::Map, "list", false}};
  for (const Match& m : matches) {
    SCOPED_TRACE(m.type);
    EXPECT_EQ(value_matches_type(m.kind, m.type), m.matches);
  }
  // Known aliases fold without regard to case, STR to string, while Timestamp and Array come back
  // with their capital kept.
  const std::pair<const char*, const char*> names[] = {{"Double", "float"},         {"Timestamp", "Timestamp"},
                                                       {"STR", "string"},           {"uniqueid", "integer"},
                                                       {"Date", "datetime"},        {"Point", "point"},
                                                       {"Array", "Array"}};
  for (const auto& [given, normal] : names) EXPECT_EQ(normalize_type_name(given), normal) << given;
  EXPECT_EQ(get_value_type_name(Kind::UniqueId), "integer");
  EXPECT_EQ(get_value_type_name(Kind::NodeRef), "noderef");
  EXPECT_EQ(get_value_type_name(Kind::Timestamp), "timestamp");
}

TEST(TypeNames, ObservedAndDeclaredProperties) {
  dir_graph::NodeTypeMetadata metadata;
  EXPECT_EQ(observed_properties("T", "age", Kind::Int64, metadata), nullptr) << "no metadata";
  metadata["T"] = {{"name", "String"}, {"age", "Int64"}};
  EXPECT_EQ(observed_properties("T", "name", Kind::String, metadata), nullptr);
  EXPECT_EQ(observed_properties("T", "age", Kind::Null, metadata), nullptr);
  EXPECT_EQ(observed_properties("U", "age", Kind::Int64, metadata), nullptr);
  // Fatal, because the next line dereferences the pointer, which leads to the type's whole
  // property map.
  ASSERT_NE(observed_properties("T", "age", Kind::Int64, metadata), nullptr);
  EXPECT_EQ(observed_properties("T", "age", Kind::Int64, metadata)->at("age"), "Int64");

  schema::SchemaDefinition declared;
  EXPECT_FALSE(property_is_declared("T", "a", nullptr));
  EXPECT_FALSE(property_is_declared("T", "a", &declared));
  auto& node = declared.node_schemas["T"];
  node.required_fields = {"r"};
  node.optional_fields = {"o"};
  node.field_types = {{"f", "int"}};
  node.primary_key.emplace("k");
  node.unique = std::vector<std::vector<std::string>>{{"u1", "u2"}};
  // Any of the five places declares a property; u2 shows that later members of a composite unique
  // key count too.
  for (const char* name : {"r", "o", "f", "k", "u2"}) EXPECT_TRUE(property_is_declared("T", name, &declared)) << name;
  EXPECT_FALSE(property_is_declared("T", "other", &declared));
  EXPECT_FALSE(property_is_declared("U", "r", &declared));
}

}  // namespace
}  // namespace ombrel::graph::mutation
