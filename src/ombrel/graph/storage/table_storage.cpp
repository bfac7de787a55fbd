/*
 * Wraps the stable graph's tables with the column stores by node type, an optional undo journal
 * and a mirror of the slots freed. Each write passes through here so that the three stay in step
 * with the graph: insertions take an entry off the mirror, removals add one, and with a journal a
 * reversal or earlier value is recorded. Room and copies are prepared before the graph changes,
 * and the bookkeeping follows once the change has succeeded. Reads go straight to the graph.
 */
#include "ombrel/graph/storage/table_storage.hpp"

#include "ombrel/graph/storage/detail/make_room.hpp"

namespace ombrel::graph::storage {

using datatypes::OmError;

TableStorage::TableStorage(StableGraph graph) : graph_(std::move(graph)) {
  // The mirror starts empty, so it is kept only for tables with no vacant slot below the bound:
  // live nodes in slots 0, 1 and 2 give 3 == 3, but with slot 1 vacant the count is 2 against a
  // bound of 3.
  mirror_.enabled =
      graph_.node_count() == graph_.node_slot_bound() && graph_.edge_count() == graph_.edge_slot_bound();
}

TableStorage TableStorage::clone() const {
  TableStorage copy{StableGraph(graph_)};
  // Replaces the mirror the constructor set up, because the order in which slots were freed cannot
  // be told from the counts. The journal is not carried over to the copy.
  copy.mirror_ = mirror_;
  copy.stores_ = stores_;
  return copy;
}

bool TableStorage::fork_allowed() const {
  if (!mirror_.enabled) return false;
  // The edge freed last must be the slot right after the highest occupied one. With edges 0 to 4,
  // removing 4 gives bound 4 and last freed 4, which passes; removing 2 instead leaves bound 5 and
  // fails. For nodes, kNoIndex serves as the largest count, so the whole vacant list is tested.
  const bool edges_ok = mirror_.edges.empty() || mirror_.edges.back() == graph_.edge_slot_bound();
  return edges_ok && graph_.hands_out_from_bound(kNoIndex);
}

std::optional<NodeView> TableStorage::node_view(std::uint32_t node) const {
  const NodeData* record = graph_.node(node);
  if (record == nullptr) return std::nullopt;
  const std::optional<std::uint32_t> row = record->properties.columnar_row();
  // A record that is not columnar gets no store and row 0.
  const ColumnStore* store = row.has_value() ? find_store(stores_, record->node_type) : nullptr;
  return NodeView(*record, store, row.value_or(0));
}

std::expected<std::uint32_t, OmError> TableStorage::add_node(NodeData node) {
  // Read before the node is moved into the graph, as the journal entry needs it afterwards.
  const InternedKey node_type = node.node_type;
  undo::reserve_entries(journal_ptr());
  const auto index = graph_.add_node(std::move(node));
  if (!index.has_value()) return index;
  // The graph reuses the most recently freed slot first, so the last entry is the one just taken.
  // An empty mirror means the slot was appended.
  if (mirror_.enabled && !mirror_.nodes.empty()) mirror_.nodes.pop_back();
  undo::note_node_added(journal_ptr(), *index, node_type);
  return index;
}

std::expected<std::uint32_t, OmError> TableStorage::add_edge(std::uint32_t source, std::uint32_t target,
                                                             EdgeData edge) {
  undo::reserve_entries(journal_ptr());
  const auto index = graph_.add_edge(source, target, std::move(edge));
  if (!index.has_value()) return index;
  if (mirror_.enabled && !mirror_.edges.empty()) mirror_.edges.pop_back();
  undo::note_edge_added(journal_ptr(), *index);
  return index;
}

std::optional<EdgeData> TableStorage::remove_edge(std::uint32_t edge) {
  const StableGraph::EdgeSlot* slot = graph_.edge_slot(edge);
  if (slot == nullptr) return std::nullopt;
  // The reversal and the mirror's room are made before the edge goes, so that nothing after
  // its removal can fail.
  std::optional<undo::EdgeRemoved> reversal;
  if (journal_) {
    undo::reserve_entries(journal_ptr());
    reversal = undo::EdgeRemoved{edge, slot->source, slot->target, slot->data};
  }
  if (mirror_.enabled) detail::make_room(mirror_.edges);
  std::optional<EdgeData> removed = graph_.remove_edge(edge);
  if (mirror_.enabled) mirror_.edges.push_back(edge);
  if (reversal) journal_->entries.emplace_back(std::move(*reversal));
  return removed;
}

std::vector<std::uint32_t> TableStorage::freed_edges_for_removal(std::uint32_t node) const {
  std::vector<std::uint32_t> freed;
  freed.reserve(4);
  const auto& slots = graph_.edge_slots();
  // Follows the order in which the graph's remove_node frees edges, so the mirror matches its free
  // list. A self-loop sits in both chains and is listed from the outgoing one only: with outgoing
  // chain 8 (a loop), 7 and incoming chain 8, 6, the result is 8, 7, 6.
  for (std::uint32_t e = graph_.out_head(node); e != kNoIndex; e = slots[e].next_out) freed.push_back(e);
  for (std::uint32_t e = graph_.in_head(node); e != kNoIndex; e = slots[e].next_in) {
    if (slots[e].source != node) freed.push_back(e);
  }
  return freed;
}

// Removes the edges one by one through remove_edge, so that each gets its own reversal. The heads
// are read afresh each round because every removal relinks the chains; a missing node has no heads
// and ends the loop at once.
void TableStorage::detach_for_journal(std::uint32_t node) {
  for (;;) {
    std::uint32_t edge = graph_.out_head(node);
    if (edge == kNoIndex) edge = graph_.in_head(node);
    if (edge == kNoIndex) return;
    remove_edge(edge);
  }
}

std::optional<NodeData> TableStorage::remove_node(std::uint32_t node) {
  if (journal_) detach_for_journal(node);
  // Empty when there is a journal, since the edges are already gone and remove_edge has mirrored
  // them; they are not entered twice.
  const std::vector<std::uint32_t> freed = freed_edges_for_removal(node);
  // What the removal needs after it is made ready before it, so that nothing after it can fail:
  // the reversal, the journal's and the mirror's room, the private store of a columnar row.
  const NodeData* live = graph_.node(node);
  if (live == nullptr) return std::nullopt;
  std::optional<undo::NodeRemoved> reversal;
  if (journal_) {
    // Two entries: the node's reversal and, for a columnar row with a store, the row's.
    undo::reserve_entries(journal_ptr(), 2);
    reversal = undo::NodeRemoved{node, *live};
  }
  if (mirror_.enabled) {
    detail::make_room(mirror_.edges, freed.size());
    detail::make_room(mirror_.nodes);
  }
  const std::optional<std::uint32_t> row = live->properties.columnar_row();
  SharedColumnStore* slot = row.has_value() ? store_slot(live->node_type) : nullptr;
  ColumnStore* store = slot != nullptr ? &make_private(*slot) : nullptr;
  std::optional<NodeData> removed = graph_.remove_node(node);
  if (mirror_.enabled) {
    mirror_.edges.insert(mirror_.edges.end(), freed.begin(), freed.end());
    mirror_.nodes.push_back(node);
  }
  if (reversal) journal_->entries.emplace_back(std::move(*reversal));
  if (store != nullptr) {
    store->set_row_removed(*row, true);
    // The type comes from the removed record, as `live` pointed into the slot that has just been
    // vacated.
    if (journal_) journal_->entries.emplace_back(undo::RowRemoved{*row, removed->node_type});
  }
  return removed;
}

NodeData* TableStorage::node_weight_mut(std::uint32_t node) {
  // Must come before node_mut, while the record still holds what the journal has to restore.
  capture_node_weight(node);
  return graph_.node_mut(node);
}

void TableStorage::bind_columnar_rows(std::span<const std::uint32_t> nodes, bool drop_id_title) {
  if (journal_) {
    for (const std::uint32_t node : nodes) capture_node_weight(node);
  }
  graph_.bind_columnar_rows(nodes, drop_id_title);
}

EdgeData* TableStorage::edge_weight_mut(std::uint32_t edge) {
  if (journal_) {
    const StableGraph::EdgeSlot* slot = graph_.edge_slot(edge);
    undo::capture_edge_weight(&*journal_, edge, slot != nullptr ? &slot->data : nullptr);
  }
  return graph_.edge_mut(edge);
}

void TableStorage::capture_node_weight(std::uint32_t node) {
  undo::capture_node_weight(journal_ptr(), node, graph_.node(node));
}

void TableStorage::capture_property_pre_image(std::uint32_t node, undo::CaptureScope scope) {
  undo::capture_property_pre_image(journal_ptr(), node, graph_.node(node), stores_, scope);
}

SharedColumnStore* TableStorage::store_slot(InternedKey node_type) {
  const auto found = stores_.find(node_type);
  return found == stores_.end() ? nullptr : &found->second;
}

CountResult TableStorage::count_edges_filtered_impl(std::uint32_t node, Direction direction,
                                                    std::optional<InternedKey> conn_type,
                                                    std::optional<InternedKey> peer_type, const Deadline& deadline,
                                                    bool skip_self_loops) const {
  const auto& slots = graph_.edge_slots();
  const bool outgoing = direction == Direction::Outgoing;
  std::uint64_t walked = 0;
  std::uint64_t counted = 0;
  for (std::uint32_t e = outgoing ? graph_.out_head(node) : graph_.in_head(node); e != kNoIndex;
       e = outgoing ? slots[e].next_out : slots[e].next_in) {
    // Counts every edge walked, matching or not, so a long chain with few matches still meets the
    // deadline. Passing it gives an error, not a partial count.
    if (deadline_passed(deadline, walked++)) return std::unexpected(std::string(kQueryTimedOut));
    const StableGraph::EdgeSlot& slot = slots[e];
    const std::uint32_t peer = outgoing ? slot.target : slot.source;
    if (conn_type.has_value() && slot.data.conn_type != *conn_type) continue;
    if (skip_self_loops && peer == node) continue;
    // Tested last, as it alone has to read the peer's record; the other filters need only the edge
    // slot.
    if (peer_type.has_value()) {
      const NodeData* peer_record = graph_.node(peer);
      if (peer_record == nullptr || peer_record->node_type != *peer_type) continue;
    }
    ++counted;
  }
  return counted;
}

}  // namespace ombrel::graph::storage
