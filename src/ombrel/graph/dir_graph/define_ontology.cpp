/*
 * Replaces a graph's ontology in two phases, first checks that can fail and then changes that are
 * not expected to. The store is validated by itself, compared with the live node types, and its
 * class names are tried against the interner. After that the declaration is journaled, the shared
 * handle is swapped and the closures are rebuilt. Warnings from the type comparison travel through
 * to the result.
 */
#include "ombrel/graph/dir_graph/define_ontology.hpp"

#include <fmt/format.h>

#include <cassert>
#include <memory>
#include <string_view>
#include <utility>

#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/ontology/ontology_json.hpp"
#include "ombrel/graph/wal/mutation_op.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using Warnings = std::vector<std::string>;

// A class name and a node type share one namespace: the type index or the declared schema.
bool is_live_node_type(const DirGraph& graph, const std::string& name) {
  if (graph.type_indices.contains_key(name)) return true;
  return graph.schema_definition.has_value() && graph.schema_definition->node_schemas.contains(name);
}

// Two of the four cases are silent: a live concrete class and an abstract class with no node type.
// The first abstract class that is live ends the check, and warnings gathered so far are dropped.
std::expected<Warnings, std::string> check_live_types(const DirGraph& graph, const ontology::OntologyStore& store) {
  Warnings warnings;
  for (const auto& [name, cls] : store.classes) {
    const bool live = is_live_node_type(graph, name);
    if (live && cls.abstract) {
      return std::unexpected(fmt::format(
          "ontology class '{0}' is declared abstract, but '{0}' is a live node type — a class name and a node type "
          "share one namespace, and an abstract class may not shadow a concrete type",
          name));
    }
    if (!live && !cls.abstract) {
      warnings.push_back(fmt::format(
          "ontology class '{}' is concrete but no node type of that name exists (declare it abstract, or load its "
          "nodes)",
          name));
    }
  }
  return warnings;
}

// The closure rebuild interns every class with a parent and its ancestors; checking them first
// keeps that rebuild from failing after the handle is swapped.
std::expected<void, std::string> check_closure_names(const DirGraph& graph, const ontology::OntologyStore& store) {
  std::vector<std::string> names;
  for (const auto& [name, cls] : store.classes) {
    std::vector<std::string> ancestors = store.ancestors(name);
    if (ancestors.empty()) continue;
    // With A under B and B under C, the list becomes A, B, C, B, C; repeats are left in.
    names.push_back(name);
    for (std::string& ancestor : ancestors) names.push_back(std::move(ancestor));
  }
  // The views are taken once names is complete, since growing the vector would move the strings
  // they point into.
  const std::vector<std::string_view> views(names.begin(), names.end());
  if (auto checked = graph.interner.validate_names(views); !checked) return std::unexpected(checked.error().message());
  return {};
}

}  // namespace

std::expected<Warnings, std::string> define_ontology(DirGraph& graph, ontology::OntologyStore store) {
  if (auto valid = store.validate(); !valid) return std::unexpected(std::move(valid.error()));
  auto warnings = check_live_types(graph, store);
  if (!warnings) return std::unexpected(std::move(warnings.error()));
  if (auto names = check_closure_names(graph, store); !names) return std::unexpected(std::move(names.error()));
  // Encoded here because the next statement moves the store away, and after the checks so that a
  // refused ontology is not journaled.
  graph.backend.note_recorded_declaration(
      wal::DefineOntology{common::json::encode(store, common::json::Layout::kCompact)});
  graph.ontology = std::make_shared<const ontology::OntologyStore>(std::move(store));
  // Works from the graph alone, so the new handle has to be installed first.
  [[maybe_unused]] const auto rebuilt = rebuild_ontology_closures(graph);
  assert(rebuilt.has_value());
  return warnings;
}

}  // namespace ombrel::graph::dir_graph
