/*
 * Checks how the constraints declared on a graph are listed: which kinds come out, under which
 * names and in which order. The helpers write a schema and unique indices straight into a DirGraph
 * without nodes or edges, so the listing is tested on declarations alone. Listings are compared
 * whole and in order, so an extra or doubled row fails too. A name comes from
 * register_constraint_name, or else from a descriptor built of the type and its properties.
 */
#include "ombrel/graph/introspection/constraint_listing.hpp"

#include <gtest/gtest.h>

#include "ombrel/graph/dir_graph/constraints.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"

namespace ombrel::graph::introspection {
namespace {

using constraints::ConstraintKind;
using constraints::DeclaredType;
using dir_graph::DirGraph;
using ConstraintNames = std::vector<std::string>;

// The (name, type text) of every listed constraint.
std::vector<std::pair<std::string, std::string>> constraint_rows(const DirGraph& graph) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const ConstraintInfo& c : collect_constraints_structured(graph)) {
    rows.emplace_back(c.name, std::string(constraint_type_text(c)));
  }
  return rows;
}

// A Person schema with primary key `id` and these required fields.
void declare_people(DirGraph& graph, ConstraintNames required) {
  schema::SchemaDefinition definition;
  definition.node_schemas["Person"].primary_key = "id";
  definition.node_schemas["Person"].required_fields = std::move(required);
  // The assignment replaces the whole schema definition, so a second call on the same graph would
  // drop what the first declared.
  graph.schema_definition = definition;
}

void declare_unique(DirGraph& graph, ConstraintNames properties) {
  // The index itself is empty: the entry's key, type plus property list, is what declares the
  // constraint.
  graph.unique_indices.emplace(dir_graph::TypeProperties{"Person", std::move(properties)}, dir_graph::UniqueIndex{});
}

using ConstraintRows = std::vector<std::pair<std::string, std::string>>;

TEST(ConstraintListing, NodeKeysCoverTheirExistence) {
  EXPECT_TRUE(collect_constraints_structured(DirGraph()).empty());
  {
    DirGraph graph;
    declare_people(graph, {});
    declare_unique(graph, {"id"});
    const auto listed = collect_constraints_structured(graph);
    ASSERT_EQ(listed.size(), 1u) << "the NOT NULL the primary key implies is not listed again";
    EXPECT_EQ(listed[0], (ConstraintInfo{"Person.id", ConstraintEntity::Node, ConstraintKind::NodeKey, {"Person"}, {"id"}, {}}));
  }
  {
    DirGraph graph;
    declare_people(graph, {});
    EXPECT_EQ(constraint_rows(graph), (ConstraintRows{{"Person.id", "NODE_KEY"}})) << "the primary key alone";
  }
  {
    DirGraph graph;
    // email is both required and unique here, so the two declarations fold into one NODE_KEY row
    // with no existence row beside it. The name is registered for kind Unique, yet it labels the
    // node key.
    declare_people(graph, {"email"});
    declare_unique(graph, {"email"});
    dir_graph::register_constraint_name(graph, "person_email", {ConstraintKind::Unique, ConstraintEntity::Node, "Person", {"email"}});
    EXPECT_EQ(constraint_rows(graph), (ConstraintRows{{"Person.id", "NODE_KEY"}, {"person_email", "NODE_KEY"}}))
        << "a unique constraint on required properties is a node key";
  }
}

TEST(ConstraintListing, NamesFollowTheTargetWhateverTheKind) {
  DirGraph graph;
  declare_people(graph, {"name"});
  declare_unique(graph, {"email"});
  declare_unique(graph, {"first", "last"});
  graph.ddl_property_type_constraints["Person"]["email"] = DeclaredType::String;
  // email is unique but not required, so it stays UNIQUENESS. This one registration names both of
  // its rows, the property type as well.
  dir_graph::register_constraint_name(graph, "person_email", {ConstraintKind::Unique, ConstraintEntity::Node, "Person", {"email"}});
  dir_graph::register_constraint_name(graph, "zz_name", {ConstraintKind::NotNull, ConstraintEntity::Node, "Person", {"name"}});
  // Two names for one target: a_name is listed although zz_name was registered first, so the
  // lesser name wins, not the earlier.
  dir_graph::register_constraint_name(graph, "a_name", {ConstraintKind::NotNull, ConstraintEntity::Node, "Person", {"name"}});
  graph.rel_ddl_not_null_constraints.emplace("KNOWS", "since");
  graph.rel_ddl_property_type_constraints["KNOWS"]["since"] = DeclaredType::Date;
  // Rows run by name in byte order, then by type text: capitals come before small letters, and "("
  // before "i" puts Person.(first, last) ahead of Person.id.
  EXPECT_EQ(constraint_rows(graph), (ConstraintRows{{"KNOWS.since", "RELATIONSHIP_PROPERTY_EXISTENCE"},
                                          {"KNOWS.since", "RELATIONSHIP_PROPERTY_TYPE"},
                                          {"Person.(first, last)", "UNIQUENESS"},
                                          {"Person.id", "NODE_KEY"},
                                          {"a_name", "NODE_PROPERTY_EXISTENCE"},
                                          {"person_email", "NODE_PROPERTY_TYPE"},
                                          {"person_email", "UNIQUENESS"}}));
  const auto listed = collect_constraints_structured(graph);
  EXPECT_EQ(entity_text(listed[0].entity), "RELATIONSHIP");
  EXPECT_EQ(listed[1].property_type, DeclaredType::Date);
  EXPECT_EQ(listed[5].property_type, DeclaredType::String);
  EXPECT_EQ(listed[6].property_type, std::nullopt);
  EXPECT_EQ(constraint_name(graph, ConstraintEntity::Node, "Person", ConstraintNames{"last", "first", "last"}), "Person.(last, first, last)")
      << "no name registered: the descriptor in the given order";
  // Registered for last, first and found for first, last, first: matching ignores order and
  // repeats, while the descriptor above kept both. The entity still counts, so a relationship with
  // these properties gets the descriptor.
  dir_graph::register_constraint_name(graph, "people", {ConstraintKind::Unique, ConstraintEntity::Node, "Person", {"last", "first"}});
  EXPECT_EQ(constraint_name(graph, ConstraintEntity::Node, "Person", ConstraintNames{"first", "last", "first"}), "people");
  EXPECT_EQ(constraint_name(graph, ConstraintEntity::Relationship, "Person", ConstraintNames{"first", "last"}), "Person.(first, last)");
}

}  // namespace
}  // namespace ombrel::graph::introspection
