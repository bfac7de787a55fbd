/*
 * Keeps each secondary label's ascending node list in step with the graph's undo log, recording
 * storage and in-use flag. Writers share one order: reject what cannot change, capture the node's
 * before-image, push the undo record, change the list, then notify the backend. Capturing comes
 * first because the image reads its labels from these same lists. Readers binary-search the lists,
 * so every insertion here must keep them sorted and free of duplicates. The ontology functions
 * derive each class's ancestor keys, which bulk stamping then feeds back through the ordinary bulk
 * add.
 */
#include "ombrel/graph/dir_graph/labels.hpp"

#include <algorithm>
#include <limits>

#include "ombrel/graph/dir_graph/index_undo.hpp"

namespace ombrel::graph::dir_graph {

namespace {

// Gives null, not an empty list, for a label without an entry; add_node_label and the bulk add
// take that null to mean their undo record must carry was_absent.
const NodeList* label_list(const DirGraph& graph, InternedKey label) {
  const auto found = graph.secondary_labels.find(label);
  return found == graph.secondary_labels.end() ? nullptr : &found->second;
}

// Refusing the primary type keeps a node from being listed under one label twice: nodes_with_label
// and label_cardinality join the type's nodes and the label's list without looking for duplicates.
bool can_carry(const DirGraph& graph, std::uint32_t node, InternedKey label) {
  const auto primary = graph.backend.node_type_of(node);
  return primary.has_value() && *primary != label;
}

}  // namespace

bool labels_present(const DirGraph& graph) { return graph.has_secondary_labels && !graph.secondary_labels.empty(); }

bool add_node_label(DirGraph& graph, std::uint32_t node, InternedKey label) {
  if (!can_carry(graph, node, label)) return false;
  bool was_absent = true;
  std::size_t position = 0;
  if (const NodeList* list = label_list(graph, label)) {
    was_absent = false;
    // One search answers both questions: in [2, 5, 9], node 7 lands on the 9, so it is absent and
    // belongs at position 2, while node 5 lands on itself and is refused.
    const auto at = std::lower_bound(list->begin(), list->end(), node);
    if (at != list->end() && *at == node) return false;
    position = static_cast<std::size_t>(at - list->begin());
  }
  capture_label_before_image(graph, node);
  // Recorded first: its reversal does nothing for an append a failed allocation stopped.
  push_undo(graph, IndexAppend{bucket::Label{label}, node, was_absent});
  // Creates the list when the label is new; position is then still 0, which is the end of the
  // empty list.
  NodeList& list = graph.secondary_labels[label];
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(position), node);
  graph.has_secondary_labels = true;
  note_manual_add_on_managed(graph, node, label);
  graph.backend.note_recorded_node_labels(node);
  return true;
}

bool remove_node_label(DirGraph& graph, std::uint32_t node, InternedKey label) {
  const auto found = graph.secondary_labels.find(label);
  if (found == graph.secondary_labels.end()) return false;
  NodeList& list = found->second;
  const auto at = std::lower_bound(list.begin(), list.end(), node);
  if (at == list.end() || *at != node) return false;
  const auto position = static_cast<std::size_t>(at - list.begin());
  capture_label_before_image(graph, node);
  // The position has to be taken and recorded before the erase: removing 5 from [2, 5, 9] records
  // position 1.
  push_undo(graph, IndexEviction{bucket::Label{label}, node, position});
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
  // This destroys the vector `list` refers to, so nothing below may touch `list` again.
  if (list.empty()) graph.secondary_labels.erase(found);
  if (graph.secondary_labels.empty()) graph.has_secondary_labels = false;
  graph.backend.note_recorded_node_labels(node);
  return true;
}

// Sorts, deduplicates and subtracts first, then merges once instead of inserting node by node.
// With nodes {7, 3, 7, 5} and a list [3, 9], fresh becomes [3, 5, 7], then [5, 7]; the list ends
// as [3, 5, 7, 9] and the result is 2.
std::size_t add_node_labels_bulk(DirGraph& graph, std::span<const std::uint32_t> nodes, InternedKey label) {
  NodeList fresh;
  for (const std::uint32_t node : nodes) {
    if (can_carry(graph, node, label)) fresh.push_back(node);
  }
  std::sort(fresh.begin(), fresh.end());
  fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
  const NodeList* existing = label_list(graph, label);
  const bool label_is_new = existing == nullptr;
  if (existing != nullptr) {
    NodeList kept;
    std::set_difference(fresh.begin(), fresh.end(), existing->begin(), existing->end(), std::back_inserter(kept));
    fresh = std::move(kept);
  }
  if (fresh.empty()) return 0;
  // Every image is taken before the one list change below, so none of them shows the new label.
  for (const std::uint32_t node : fresh) capture_label_before_image(graph, node);
  if (undo_open(graph)) {
    // Only the first carries was_absent, so that the rollback (newest first) drops the entry last.
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      push_undo(graph, IndexAppend{bucket::Label{label}, fresh[i], label_is_new && i == 0});
    }
  }
  // Built apart from the stored list, which therefore stays whole if an allocation fails during
  // the merge.
  NodeList merged;
  const NodeList* current = label_list(graph, label);
  merged.reserve((current != nullptr ? current->size() : 0) + fresh.size());
  if (current != nullptr) {
    std::merge(current->begin(), current->end(), fresh.begin(), fresh.end(), std::back_inserter(merged));
  } else {
    // Copied, not moved: fresh is still needed for the notes and the returned count.
    merged = fresh;
  }
  graph.secondary_labels[label] = std::move(merged);
  graph.has_secondary_labels = true;
  for (const std::uint32_t node : fresh) note_manual_add_on_managed(graph, node, label);
  for (const std::uint32_t node : fresh) graph.backend.note_recorded_node_labels(node);
  return fresh.size();
}

std::vector<InternedKey> secondary_labels(const DirGraph& graph, std::uint32_t node) {
  std::vector<InternedKey> out;
  if (!labels_present(graph)) return out;
  // Nothing maps a node to its labels, so a call costs one binary search for each secondary label
  // in the graph.
  for (const auto& [label, list] : graph.secondary_labels) {
    if (std::binary_search(list.begin(), list.end(), node)) out.push_back(label);
  }
  // Sorting by name makes the result independent of the map's iteration order.
  std::sort(out.begin(), out.end(), [&](InternedKey a, InternedKey b) { return graph.interner.name_less(a, b); });
  return out;
}

std::vector<std::string> secondary_label_names(const DirGraph& graph, std::uint32_t node) {
  std::vector<std::string> out;
  for (const InternedKey label : secondary_labels(graph, node)) {
    // A key the interner cannot resolve becomes an empty name, so the names still match
    // secondary_labels one for one.
    out.emplace_back(graph.interner.try_resolve(label).value_or(""));
  }
  return out;
}

std::vector<InternedKey> node_labels(const DirGraph& graph, std::uint32_t node) {
  const auto primary = graph.backend.node_type_of(node);
  if (!primary.has_value()) return {};
  std::vector<InternedKey> out{*primary};
  const auto rest = secondary_labels(graph, node);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

bool node_has_label(const DirGraph& graph, std::uint32_t node, InternedKey label) {
  // A node that does not exist has no type here, and an empty optional never equals a key.
  if (graph.backend.node_type_of(node) == label) return true;
  if (!labels_present(graph)) return false;
  const NodeList* list = label_list(graph, label);
  return list != nullptr && std::binary_search(list->begin(), list->end(), node);
}

std::vector<std::uint32_t> nodes_with_label(const DirGraph& graph, std::string_view name) {
  std::vector<std::uint32_t> out;
  if (const auto typed = graph.type_indices.get(name)) out = typed->to_vec();
  if (graph.has_secondary_labels) {
    // The key is computed from the name without consulting the interner, so an unknown name simply
    // finds no list.
    if (const NodeList* list = label_list(graph, InternedKey::from_name(name))) {
      out.insert(out.end(), list->begin(), list->end());
    }
  }
  return out;
}

std::uint64_t label_cardinality(const DirGraph& graph, std::string_view name) {
  std::uint64_t count = 0;
  if (const auto typed = graph.type_indices.get(name)) count = typed->size();
  if (graph.has_secondary_labels) {
    if (const NodeList* list = label_list(graph, InternedKey::from_name(name))) {
      const std::uint64_t extra = list->size();
      // Tests the room left before adding, because the sum itself would wrap; the count stops at
      // the largest value instead.
      count = count > std::numeric_limits<std::uint64_t>::max() - extra ? std::numeric_limits<std::uint64_t>::max()
                                                                        : count + extra;
    }
  }
  return count;
}

void capture_label_before_image(DirGraph& graph, std::uint32_t node) {
  const auto* rec = std::get_if<storage::recording::RecordingGraph>(&graph.backend.storage());
  if (rec == nullptr || !rec->before_images) return;
  std::vector<std::string> names = secondary_label_names(graph, node);
  // A node that already has an image only gets its labels filled in; a second full image would be
  // built from properties that may have changed since.
  if (rec->image_sites.contains(storage::recording::BeforeSlot::node(node))) {
    graph.backend.backfill_node_before_labels(node, std::move(names));
    return;
  }
  const auto view = graph.backend.node_view(node);
  if (!view.has_value()) return;
  storage::recording::BeforeImage image{view->property_pairs(), std::move(names), view->title().into_owned()};
  graph.backend.note_node_before_image(node, std::move(image));
}

void note_manual_add_on_managed(DirGraph& graph, std::uint32_t node, InternedKey label) {
  if (graph.managed_labels.empty()) return;
  const auto name = graph.interner.try_resolve(label);
  if (!name.has_value()) return;
  // Managed labels are keyed by name, not by key, hence the resolving above.
  const auto managed = graph.managed_labels.find(std::string(*name));
  if (managed == graph.managed_labels.end()) return;
  if (const auto primary = graph.backend.node_type_of(node)) {
    const auto closure = graph.ontology_closures.find(*primary);
    // An ancestor label of the node's own type is what the ontology itself would give, so it
    // leaves the state alone. If Dog has the ancestor Animal, adding Animal to a Dog node changes
    // nothing, but adding it to a Rock node opens Animal. This also lets stamping use the bulk add
    // without opening the labels it stamps.
    if (closure != graph.ontology_closures.end() &&
        std::find(closure->second.begin(), closure->second.end(), label) != closure->second.end()) {
      return;
    }
  }
  managed->second = ManagedLabelState::Open;
}

std::expected<void, datatypes::InternerCollision> rebuild_ontology_closures(DirGraph& graph) {
  // Cleared up front, so a collision part way leaves only the closures built until then.
  graph.ontology_closures.clear();
  for (const auto& [name, cls] : graph.ontology->classes) {
    const std::vector<std::string> ancestors = graph.ontology->ancestors(name);
    // A class without ancestors gets no entry; the lookups in this namespace read a missing entry
    // as no ancestors.
    if (ancestors.empty()) continue;
    auto key = graph.interner.get_or_intern(name);
    if (!key) return std::unexpected(std::move(key.error()));
    std::vector<InternedKey> keys;
    for (const std::string& ancestor : ancestors) {
      auto ancestor_key = graph.interner.get_or_intern(ancestor);
      if (!ancestor_key) return std::unexpected(std::move(ancestor_key.error()));
      keys.push_back(*ancestor_key);
    }
    graph.ontology_closures[*key] = std::move(keys);
  }
  return {};
}

void stamp_ontology_closure_on_tail(DirGraph& graph, std::string_view node_type, std::size_t count) {
  if (count == 0 || graph.managed_labels.empty()) return;
  const auto closure = graph.ontology_closures.find(InternedKey::from_name(node_type));
  if (closure == graph.ontology_closures.end() || closure->second.empty()) return;
  const auto typed = graph.type_indices.get(node_type);
  if (!typed.has_value()) return;
  const NodeList all = typed->to_vec();
  // Takes the end of the type's index, so the nodes just loaded must be the last ones in it. A
  // count above the index size is clamped: 5 asked of 3 nodes takes all 3.
  const NodeList tail(all.end() - static_cast<std::ptrdiff_t>(std::min(count, all.size())), all.end());
  // A copy, so the loop holds no reference into the graph while the bulk adds write to it.
  const std::vector<InternedKey> ancestors = closure->second;
  for (const InternedKey ancestor : ancestors) add_node_labels_bulk(graph, tail, ancestor);
}

}  // namespace ombrel::graph::dir_graph
