/*
 * Gives a graph about to be served the bound embedder and the bound ontology, and can also write
 * the ontology's class hierarchy onto the nodes as labels. The entry point at the end sets the
 * embedder, obtains a writable graph, defines the ontology on it and only then hands it to the
 * materializing step. That step collects the target nodes per ancestor label, picks a state for
 * the label, then stamps the nodes and records the label. Failures go to the log, and the boolean
 * result tells the caller only whether the ontology was defined.
 */
#include "ombrel_mcp/tools/binding.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/define_ontology.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/ontology/ontology_store.hpp"
#include "vireo/log/emit.hpp"

namespace ombrel_mcp::tools {

namespace {

using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::dir_graph::ManagedLabelState;
using ombrel::graph::storage::InternedKey;

constexpr std::string_view kTarget = "ombrel_mcp::tools::binding";

// Label name → the nodes that get it, both in ascending order.
using LabelTargets = std::map<std::string, std::vector<std::uint32_t>>;

void materialize_failed(std::string_view reason) {
  vireo::log::error(kTarget, fmt::format("manifest ontology materialize failed: {}", reason));
}

// For every class with ancestors that is also a node type: its nodes, once per ancestor.
LabelTargets label_targets(const DirGraph& graph) {
  LabelTargets targets;
  for (const auto& [name, declaration] : graph.ontology->classes) {
    const std::vector<std::string> ancestors = graph.ontology->ancestors(name);
    if (ancestors.empty()) continue;
    const auto nodes = graph.type_indices.get(name);
    if (!nodes) continue;
    const std::vector<std::uint32_t> positions = nodes->to_vec();
    // Lists of several classes under one ancestor are joined end to end: with Dog on nodes 3 and 5
    // and Cat on node 4, both below Animal, Animal gets all three.
    for (const std::string& ancestor : ancestors) {
      auto& list = targets[ancestor];
      list.insert(list.end(), positions.begin(), positions.end());
    }
  }
  return targets;
}

// Open when a node outside `targets` already carries the label; otherwise the state the label
// has, or closed for a label not managed yet.
ManagedLabelState decide_state(const DirGraph& graph, const std::string& label, std::vector<std::uint32_t> targets) {
  // The binary search below needs sorted input; the list is taken by value, so sorting leaves the
  // caller's map untouched.
  std::ranges::sort(targets);
  if (const auto carried = graph.secondary_labels.find(InternedKey::from_name(label));
      carried != graph.secondary_labels.end()) {
    // With targets 3 and 5, a label already carried by 3 and 9 turns Open because of node 9;
    // carried by 3 alone, it falls through to its recorded state.
    const bool foreign = std::ranges::any_of(
        carried->second, [&](std::uint32_t node) { return !std::ranges::binary_search(targets, node); });
    if (foreign) return ManagedLabelState::Open;
  }
  const auto managed = graph.managed_labels.find(label);
  return managed != graph.managed_labels.end() ? managed->second : ManagedLabelState::Closed;
}

// Stamps the ontology's ancestor labels on the nodes of its classes and records them as managed.
void materialize(DirGraph& graph) {
  if (graph.ontology->classes.empty() && graph.ontology->relationships.empty()) {
    materialize_failed("no ontology declared — call define_ontology first");
    return;
  }
  // Must come before the ancestors are collected; a failure here leaves every node unstamped.
  if (auto rebuilt = ombrel::graph::dir_graph::rebuild_ontology_closures(graph); !rebuilt) {
    materialize_failed(rebuilt.error().message());
    return;
  }
  const LabelTargets targets = label_targets(graph);
  std::size_t stamped = 0;
  for (const auto& [label, nodes] : targets) {
    const ManagedLabelState state = decide_state(graph, label, nodes);
    const InternedKey key = InternedKey::from_name(label);
    // A refused registration ends the whole run, so labels earlier in the map's order stay stamped
    // and recorded while this one and the later ones do not.
    if (auto registered = graph.interner.try_register(key, label); !registered) {
      materialize_failed(registered.error().message());
      return;
    }
    stamped += ombrel::graph::dir_graph::add_node_labels_bulk(graph, nodes, key);
    graph.managed_labels[label] = state;
  }
  vireo::log::info(kTarget, "manifest ontology materialized (memory-only)",
                   {{"labels", std::to_string(targets.size())}, {"stamped", std::to_string(stamped)}});
}

}  // namespace

bool apply_bound_embedder(const GraphState& state, ombrel::graph::KnowledgeGraph& graph) {
  // Set ahead of the ontology steps, so the embedder stays in place even when the ontology is
  // refused and the result is false.
  if (auto embedder = state.bound_embedder()) graph.embedder = std::move(embedder);
  const std::optional<BoundOntology> ontology = state.bound_ontology();
  if (!ontology) return false;
  auto writable = ombrel::graph::dir_graph::make_dir_graph_mut_preserving_lineage(graph.graph);
  if (!writable) {
    vireo::log::error(kTarget, fmt::format("manifest ontology rejected for this graph: {}", writable.error().message()));
    return false;
  }
  DirGraph& target = **writable;
  auto defined = ombrel::graph::dir_graph::define_ontology(target, *ontology->store);
  if (!defined) {
    vireo::log::error(kTarget, fmt::format("manifest ontology rejected for this graph: {}", defined.error()));
    return false;  // the graph is served as its file has it: nothing to save
  }
  for (const std::string& warning : *defined) vireo::log::warn(kTarget, fmt::format("manifest ontology: {}", warning));
  // Materializing reports nothing back: if it fails, the definition still stands and the result is
  // still true.
  if (ontology->materialize) materialize(target);
  return true;
}

}  // namespace ombrel_mcp::tools
