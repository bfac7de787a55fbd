#pragma once
#include <expected>
#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/ontology/ontology_store.hpp"

namespace ombrel::graph::dir_graph {

// Installs `store` on the graph in place of the one it holds (the caller holds the graph's
// write lock): validates it, checks each class against the live node types, journals its compact
// JSON on a recording storage with journaling on, swaps the handle and rebuilds the class
// closures. Succeeds with a warning per concrete class that names no node type, in class-name
// order; fails with one message and the graph untouched when the ontology is invalid, an abstract
// class shadows a live node type, or a class name collides in the interner. Readers holding the
// previous handle keep their snapshot.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> define_ontology(DirGraph& graph,
                                                                                   ontology::OntologyStore store);

}  // namespace ombrel::graph::dir_graph
