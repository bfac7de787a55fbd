/*
 * Records changes to the graph's node lists and reverses them on rollback. A writer tests whether
 * a journal is open and pushes a record that names the list by its keys, not by a pointer, so
 * reversal looks the list up afresh. Undoing an append takes the node out again; undoing an
 * eviction puts it back where it stood. Since a recorded position fits the list as the eviction
 * left it, later changes to the same list have to be reversed first.
 */
#include "ombrel/graph/dir_graph/index_undo.hpp"

#include <algorithm>
#include <memory>

#include "common/overloaded.hpp"
#include "ombrel/graph/dir_graph/detail/graph_undo_step.hpp"

namespace ombrel::graph::dir_graph {

namespace {

// An append adds at the end, so the last occurrence is the one to take out. A reverse iterator's
// base lies one past its element, hence the step before base(): for 5 in {5, 9, 5} it yields index
// 2 and leaves {5, 9}. A missing node changes nothing.
void erase_last(NodeList& list, std::uint32_t node) {
  if (const auto last = std::find(list.rbegin(), list.rend(), node); last != list.rend()) {
    list.erase(std::next(last).base());
  }
}

// An eviction is recorded before it is made, and a failed allocation may stop the write in
// between: a node still at its recorded position was never taken out (a list holds a node once).
void insert_at(NodeList& list, std::uint32_t node, std::size_t position) {
  if (position < list.size() && list[position] == node) return;
  // Evicting 8 from {3, 8, 5} recorded position 1, so inserting there in {3, 5} restores the old
  // order. The clamp keeps the iterator within a list that is now shorter than the position.
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(position, list.size())), node);
}

// Also holds when the recorded append never happened: a missing key gives no list, and removing it
// changes nothing. A key that the append created goes as a whole, so that get finds it absent
// again.
template <class Index>
void undo_append(Index& index, const Value& value, std::uint32_t node, bool was_absent) {
  if (NodeList* list = index.get_mut(value)) erase_last(*list, node);
  if (was_absent) index.remove(value);
}

// Gives null when the index is not in the map; the reversals then skip the record instead of
// creating an index.
template <class Map, class Key>
auto* find_index(Map& map, const Key& key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace

// Writers ask this first so that they build a record, with its copied keys and values, only when
// it will be kept.
bool undo_open(DirGraph& graph) { return graph.backend.open_undo_journal() != nullptr; }

void push_undo(DirGraph& graph, IndexAppend record) {
  detail::push_graph_undo(graph.backend.open_undo_journal(), std::move(record));
}

void push_undo(DirGraph& graph, IndexEviction record) {
  detail::push_graph_undo(graph.backend.open_undo_journal(), std::move(record));
}

// Dispatches on the kind of list the record names. The property, range and composite cases do
// nothing when their index is gone, and the label case when its entry is.
void reverse(DirGraph& graph, const IndexAppend& record) {
  const std::uint32_t node = record.node;
  std::visit(common::Overloaded{
                 [&](const bucket::Type& b) {
                   graph.type_indices.undo_append(b.node_type, node);
                   if (record.was_absent) graph.type_indices.remove(b.node_type);
                 },
                 [&](const bucket::Label& b) {
                   const auto found = graph.secondary_labels.find(b.label);
                   if (found == graph.secondary_labels.end()) return;
                   std::erase(found->second, node);
                   // The entry is erased through the iterator already found, after the node has
                   // been taken out of its list.
                   if (record.was_absent || found->second.empty()) graph.secondary_labels.erase(found);
                 },
                 [&](const bucket::Property& b) {
                   if (auto* index = find_index(graph.property_indices, TypeProperty{b.node_type, b.property})) {
                     undo_append(*index, b.value, node, record.was_absent);
                   }
                 },
                 [&](const bucket::Range& b) {
                   if (auto* index = find_index(graph.range_indices, TypeProperty{b.node_type, b.property})) {
                     undo_append(*index, b.value, node, record.was_absent);
                   }
                 },
                 [&](const bucket::Composite& b) {
                   if (auto* index = find_index(graph.composite_indices, TypeProperties{b.node_type, b.properties})) {
                     index->undo_append(b.values, node, record.was_absent);
                   }
                 }},
             record.bucket);
}

// An eviction drops a key whose list empties, so the key may be missing here; entry_or_default and
// operator[] create it with an empty list, and the node then lands at its start.
void reverse(DirGraph& graph, const IndexEviction& record) {
  const std::uint32_t node = record.node;
  std::visit(common::Overloaded{
                 [&](const bucket::Type& b) { insert_at(graph.type_indices.entry_or_default(b.node_type), node, record.position); },
                 [&](const bucket::Label& b) { insert_at(graph.secondary_labels[b.label], node, record.position); },
                 [&](const bucket::Property& b) {
                   if (auto* index = find_index(graph.property_indices, TypeProperty{b.node_type, b.property})) {
                     insert_at(index->entry_or_default(b.value), node, record.position);
                   }
                 },
                 [&](const bucket::Range& b) {
                   if (auto* index = find_index(graph.range_indices, TypeProperty{b.node_type, b.property})) {
                     insert_at(index->entry_or_default(b.value), node, record.position);
                   }
                 },
                 [&](const bucket::Composite& b) {
                   if (auto* index = find_index(graph.composite_indices, TypeProperties{b.node_type, b.properties})) {
                     index->insert_at(b.values, node, record.position);
                   }
                 }},
             record.bucket);
}

}  // namespace ombrel::graph::dir_graph
