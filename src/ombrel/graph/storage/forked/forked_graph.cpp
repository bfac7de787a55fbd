/*
 * Keeps a writer's node changes in an overlay above a base graph that it only reads, and later
 * moves them into a target graph. Reads try the overlay first, then the base; a base record is
 * copied into the overlay before it is changed, and new nodes take the indices just past the
 * base's slots. The capture calls hand over a record as it stands, so they must run before the
 * change they cover.
 */
#include "ombrel/graph/storage/forked/forked_graph.hpp"

#include <fmt/format.h>

namespace ombrel::graph::storage::forked {

using datatypes::OmError;

// Members initialise in declaration order: mirror_ reads the parameter before it is moved into
// base_, and the later members read through base_. Reordering the fields would break this.
ForkedGraph::ForkedGraph(std::shared_ptr<MemoryGraph> base)
    : mirror_(base->tables().slot_mirror()),
      base_(std::move(base)),
      stores_(base_->tables().column_stores()),
      base_bound_(base_->tables().graph().node_slot_bound()) {}

ForkedGraph ForkedGraph::copy() const {
  ForkedGraph fork(base_);
  fork.mirror_ = mirror_;
  fork.overlay_ = overlay_;
  fork.stores_ = stores_;
  fork.appended_ = appended_;
  return fork;
}

const NodeData* ForkedGraph::record(std::uint32_t node) const {
  const auto found = overlay_.find(node);
  if (found != overlay_.end()) return &found->second;
  return base_->tables().graph().node(node);
}

std::optional<NodeView> ForkedGraph::node_view(std::uint32_t node) const {
  const NodeData* found = record(node);
  if (found == nullptr) return std::nullopt;
  const std::optional<std::uint32_t> row = found->properties.columnar_row();
  // The store comes from the fork's own map, so the view shows column writes the base does not
  // have. Without a columnar row the store is null and row 0 is only a filler.
  const ColumnStore* store = row.has_value() ? find_store(stores_, found->node_type) : nullptr;
  return NodeView(*found, store, row.value_or(0));
}

NodeData* ForkedGraph::cow_node(std::uint32_t node) {
  const auto found = overlay_.find(node);
  if (found != overlay_.end()) return &found->second;
  const NodeData* base_record = base_->tables().graph().node(node);
  if (base_record == nullptr) return nullptr;
  return &overlay_.emplace(node, *base_record).first->second;
}

std::expected<std::uint32_t, OmError> ForkedGraph::add_node(NodeData node) {
  // Added in 64 bits so the sum cannot wrap before the test. With a base bound of 10 and two nodes
  // appended, the next index is 12.
  const std::uint64_t next = std::uint64_t{base_bound_} + appended_;
  if (next >= kNoIndex) {
    return std::unexpected(OmError{OmError::Argument{fmt::format("the node table is full: at most {} slots", kNoIndex)}});
  }
  const auto index = static_cast<std::uint32_t>(next);
  const InternedKey node_type = node.node_type;
  // Reserving comes before the overlay changes, so an exception here leaves records and count as
  // they were.
  undo::reserve_entries(journal_ptr());
  overlay_.insert_or_assign(index, std::move(node));
  ++appended_;
  if (mirror_.enabled && !mirror_.nodes.empty()) mirror_.nodes.pop_back();
  undo::note_node_added(journal_ptr(), index, node_type);
  return index;
}

void ForkedGraph::capture_node_weight(std::uint32_t node) {
  undo::capture_node_weight(journal_ptr(), node, record(node));
}

void ForkedGraph::capture_property_pre_image(std::uint32_t node, undo::CaptureScope scope) {
  undo::capture_property_pre_image(journal_ptr(), node, record(node), stores_, scope);
}

SharedColumnStore* ForkedGraph::store_slot(InternedKey node_type) {
  const auto found = stores_.find(node_type);
  return found == stores_.end() ? nullptr : &found->second;
}

std::expected<void, OmError> ForkedGraph::check_fold(const StableGraph& target) const {
  const std::uint32_t bound = target.node_slot_bound();
  const auto internal = [](std::string message) {
    return std::unexpected(OmError{OmError::Internal{std::move(message), "ForkedGraph::apply_overlay"}});
  };
  for (std::uint32_t k = 0; k < appended_; ++k) {
    if (!overlay_.contains(bound + k)) return internal("an appended overlay index must carry its node weight");
  }
  if (!target.hands_out_from_bound(appended_)) {
    return internal(fmt::format("the base would not give the {} appended nodes the indices from {}", appended_, bound));
  }
  return {};
}

std::expected<void, OmError> ForkedGraph::apply_overlay(MemoryGraph& target) {
  TableStorage& tables = target.tables_mut();
  if (auto checked = check_fold(tables.graph()); !checked) return checked;
  const std::uint32_t bound = tables.graph().node_slot_bound();
  // Appended records go in by rising index, since the map's own order could give them other
  // indices than the fork handed out. Erasing each one leaves only changed base records for the
  // next loop.
  for (std::uint32_t k = 0; k < appended_; ++k) {
    const auto entry = overlay_.find(bound + k);
    // Cannot fail: check_fold saw every record and the run of free indices.
    (void)tables.add_node(std::move(entry->second));
    overlay_.erase(entry);
  }
  for (auto& [node, changed] : overlay_) {
    if (NodeData* slot = tables.graph_mut().node_mut(node)) *slot = std::move(changed);
  }
  overlay_.clear();
  tables.column_stores_mut() = std::move(stores_);
  stores_.clear();
  tables.journal() = std::move(journal_);
  // A moved-from optional still holds a value, so only the reset leaves the fork without a
  // journal.
  journal_.reset();
  appended_ = 0;
  return {};
}

}  // namespace ombrel::graph::storage::forked
