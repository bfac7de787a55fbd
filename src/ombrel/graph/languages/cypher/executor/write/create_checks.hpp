#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/node_write.hpp"
#include "ombrel/graph/dir_graph/write_planning.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // read, and its last violation written
}  // namespace ombrel::graph::dir_graph
namespace ombrel::graph::languages::cypher::executor {
struct IdentityAliases;  // borrowed by NewNode
}  // namespace ombrel::graph::languages::cypher::executor

// The checks a node passes before CREATE inserts it: duplicate ids, the declared constraints,
// the table shapes, the write scope and abstract ontology classes.
namespace ombrel::graph::languages::cypher::executor::write {

// A node CREATE is about to insert: its type, the type's aliases, its id, its title (made up
// from the type when `title_given` is false) and its properties without the id and title
// alias entries. Borrows the type, the aliases and the properties.
struct NewNode {
  std::string_view node_type;
  const IdentityAliases& aliases;
  datatypes::Value id;
  datatypes::Value title;
  bool title_given = false;
  const dir_graph::NamedProperties& properties;

  // The node's value of `name`: the id for the id alias and "id", the title for "title" and
  // for the title alias (when given), else its property; nullptr when it has none or a Null.
  const datatypes::Value* lookup(std::string_view name) const;
};

// Runs the checks in order (duplicate id, required properties, property types, shapes,
// unique values, write scope, abstract class) and gives the unique claims the node makes,
// for registering once it is stored. Fails with the first refusal's text; a declared
// constraint's violation is recorded on the graph as its last.
[[nodiscard]] std::expected<std::vector<dir_graph::UniqueClaim>, std::string> check_new_node(
    dir_graph::DirGraph& graph, const NewNode& node);

}  // namespace ombrel::graph::languages::cypher::executor::write
