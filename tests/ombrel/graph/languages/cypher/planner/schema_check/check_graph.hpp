#pragma once
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::languages::cypher::planner::schema_check::testing {

// A graph without nodes whose metadata says Person nodes have age and email, Book nodes have
// title and pages, Employee is a secondary label, and WROTE and EDITED run Person → Book,
// KNOWS Person → Person.
inline dir_graph::DirGraph people_graph() {
  dir_graph::DirGraph graph;
  auto& types = *graph.node_type_metadata;
  types["Person"] = {{"age", "Int64"}, {"email", "String"}};
  types["Book"] = {{"pages", "Int64"}, {"title", "String"}};
  graph.secondary_labels[storage::InternedKey::from_name("Employee")] = {};
  auto& rels = *graph.connection_type_metadata;
  rels["WROTE"].source_types = {"Person"};
  rels["WROTE"].target_types = {"Book"};
  rels["EDITED"] = rels["WROTE"];
  rels["KNOWS"].source_types = {"Person"};
  rels["KNOWS"].target_types = {"Person"};
  return graph;
}

}  // namespace ombrel::graph::languages::cypher::planner::schema_check::testing
