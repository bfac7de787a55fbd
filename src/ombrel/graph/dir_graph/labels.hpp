#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/interner_collision.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::dir_graph {

// Secondary labels: further labels of a node beside its primary type, kept per label as an
// ascending node list. Callers register a label's name in the interner before passing its key.

// Adds the label to the node, with its undo record and journal note; false when the node does
// not exist, already has the label, or has it as its primary type.
bool add_node_label(DirGraph& graph, std::uint32_t node, InternedKey label);
// Takes the secondary label off the node, with its undo record (the node's former position in
// the label's list) and journal note; the label's list goes when it empties, and the in-use
// flag when no secondary label is left. False when the node does not carry it as a secondary
// label.
bool remove_node_label(DirGraph& graph, std::uint32_t node, InternedKey label);
// Adds the label to every given node that lacks it (any order, duplicates allowed); gives how
// many got it.
std::size_t add_node_labels_bulk(DirGraph& graph, std::span<const std::uint32_t> nodes, InternedKey label);
// Whether any node carries a secondary label.
bool labels_present(const DirGraph& graph);
// The node's secondary labels, by their names' bytes.
std::vector<InternedKey> secondary_labels(const DirGraph& graph, std::uint32_t node);
std::vector<std::string> secondary_label_names(const DirGraph& graph, std::uint32_t node);
// The primary type, then the secondary labels; empty when the node does not exist.
std::vector<InternedKey> node_labels(const DirGraph& graph, std::uint32_t node);
bool node_has_label(const DirGraph& graph, std::uint32_t node, InternedKey label);
// The nodes of the type of that name, then those carrying the label of that name.
std::vector<std::uint32_t> nodes_with_label(const DirGraph& graph, std::string_view name);
std::uint64_t label_cardinality(const DirGraph& graph, std::string_view name);
// Hands a recording storage that keeps before-images the node's image with its labels.
void capture_label_before_image(DirGraph& graph, std::uint32_t node);
// A label the ontology manages, added by hand outside the node type's closure, becomes Open.
void note_manual_add_on_managed(DirGraph& graph, std::uint32_t node, InternedKey label);

// Rebuilds each ontology class's list of ancestor keys; fails with the interner's collision.
[[nodiscard]] std::expected<void, datatypes::InternerCollision> rebuild_ontology_closures(DirGraph& graph);
// Stamps the type's ancestor labels on its last `count` nodes (after a bulk load).
void stamp_ontology_closure_on_tail(DirGraph& graph, std::string_view node_type, std::size_t count);

}  // namespace ombrel::graph::dir_graph
