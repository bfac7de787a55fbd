#include "ombrel/graph/cdc/commit_drain.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"

namespace ombrel::graph::cdc {
namespace {

namespace rec = storage::recording;
using rec::BeforeImage;
using rec::BeforeSlot;

// One changed element, borrowing its record and image from the journal: a live element (the
// last write of its slot), a removed node or a removed relationship. No record: a position whose
// element wrote again later.
struct Entry {
  const rec::RawOp* record = nullptr;
  BeforeSlot slot{};
  bool existed = false;
  const BeforeImage* image = nullptr;
};

const BeforeImage* image_of(const std::optional<BeforeImage>& image) { return image ? &*image : nullptr; }

std::string name_of(const storage::StringInterner& interner, storage::InternedKey key) {
  return std::string(interner.try_resolve(key).value_or(""));
}

// An open-addressing map from a slot to the position of its live entry, sized for every record
// of the journal so that it never grows.
class SlotPositions {
 public:
  explicit SlotPositions(std::size_t records)
      : bits_(std::bit_width(records * 2 + 1)), cells_(std::size_t{1} << bits_, kVacant) {}

  // The cell for `slot`: its entry's position, or kVacant where it goes.
  std::uint32_t& cell(BeforeSlot slot, const std::vector<Entry>& entries) {
    const std::size_t mask = cells_.size() - 1;
    for (std::size_t at = hash(slot);; at = (at + 1) & mask) {
      std::uint32_t& cell = cells_[at];
      if (cell == kVacant || entries[cell].slot == slot) return cell;
    }
  }

  static constexpr std::uint32_t kVacant = std::numeric_limits<std::uint32_t>::max();

 private:
  std::size_t hash(BeforeSlot slot) const {
    const std::uint64_t key = std::uint64_t{slot.index} << 1 | static_cast<std::uint64_t>(slot.kind);
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - bits_));
  }

  unsigned bits_;
  std::vector<std::uint32_t> cells_;
};

// Folds the journal into entries: an element stands at the position of its last write, exists
// before the statement only if every write says so, and keeps the image of its first write.
class Folder {
 public:
  explicit Folder(const std::vector<rec::RawOp>& journal) : positions_(journal.size()) {
    entries_.reserve(journal.size());
    for (const auto& record : journal) {
      record_ = &record;
      std::visit(*this, record);
    }
  }

  void operator()(const rec::NodeUpsertOp& op) { live(BeforeSlot::node(op.node), op.is_update, op.before); }
  void operator()(const rec::NodeLabelsOp& op) { live(BeforeSlot::node(op.node), true, op.before); }
  void operator()(const rec::EdgeUpsertOp& op) { live(BeforeSlot::edge(op.edge), op.is_update, op.before); }
  void operator()(const rec::NodeRemovedOp& op) { entries_.push_back({record_, {}, false, image_of(op.before)}); }
  void operator()(const rec::EdgeRemovedOp& op) { entries_.push_back({record_, {}, false, image_of(op.before)}); }
  void operator()(const auto&) {}

  std::vector<Entry> take() && { return std::move(entries_); }

 private:
  void live(BeforeSlot slot, bool existed, const std::optional<BeforeImage>& image) {
    Entry entry{record_, slot, existed, image_of(image)};
    std::uint32_t& cell = positions_.cell(slot, entries_);
    if (cell != SlotPositions::kVacant) {
      const Entry old = std::exchange(entries_[cell], Entry{});
      entry.existed = old.existed && existed;
      if (old.image != nullptr) entry.image = old.image;
    }
    cell = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(entry);
  }

  const rec::RawOp* record_ = nullptr;
  std::vector<Entry> entries_;
  SlotPositions positions_;
};

class EventMaker {
 public:
  explicit EventMaker(const dir_graph::DirGraph& graph) : graph_(graph) {}

  // Whether the entry makes an event: its element still exists, with both ends for a relationship.
  bool makes_event(const Entry& e) const {
    if (e.record == nullptr) return false;
    if (std::holds_alternative<rec::NodeRemovedOp>(*e.record) || std::holds_alternative<rec::EdgeRemovedOp>(*e.record)) {
      return true;
    }
    if (e.slot.kind == BeforeSlot::Kind::Node) return graph_.backend.node_view(e.slot.index).has_value();
    const auto ends = graph_.backend.edge_endpoints(e.slot.index);
    return graph_.backend.edge_weight(e.slot.index) != nullptr && ends &&
           graph_.backend.node_view(ends->first).has_value() && graph_.backend.node_view(ends->second).has_value();
  }

  std::optional<PendingEvent> operator()(const Entry& e) const {
    if (e.record == nullptr) return std::nullopt;
    if (const auto* removed = std::get_if<rec::NodeRemovedOp>(e.record)) return removed_node(*removed, e.image);
    if (const auto* removed = std::get_if<rec::EdgeRemovedOp>(e.record)) return removed_edge(*removed, e.image);
    return e.slot.kind == BeforeSlot::Kind::Node ? live_node(e) : live_edge(e);
  }

 private:
  NamedValues resolve(const std::vector<storage::KeyValue>& pairs) const {
    return resolve_properties(pairs, graph_.interner);
  }
  std::string name(storage::InternedKey key) const { return name_of(graph_.interner, key); }
  static CdcOperation operation(const Entry& e) { return e.existed ? CdcOperation::Update : CdcOperation::Create; }

  PendingEvent removed_node(const rec::NodeRemovedOp& op, const BeforeImage* image) const {
    NodeChange change{name(op.node_type), op.id, std::nullopt, std::nullopt};
    if (image != nullptr) {
      change.before = NodeState{image->labels.value_or(std::vector<std::string>{}), resolve(image->properties), image->title};
    }
    return PendingEvent{std::move(change), CdcOperation::Delete};
  }

  PendingEvent removed_edge(const rec::EdgeRemovedOp& op, const BeforeImage* image) const {
    RelationshipChange change{name(op.conn_type), name(op.source_type), op.source_id, name(op.target_type),
                              op.target_id, std::nullopt, std::nullopt};
    if (image != nullptr) change.before = EdgeState{resolve(image->properties)};
    return PendingEvent{std::move(change), CdcOperation::Delete};
  }

  std::optional<PendingEvent> live_node(const Entry& e) const {
    auto view = graph_.backend.node_view(e.slot.index);
    if (!view) return std::nullopt;
    auto labels = dir_graph::secondary_label_names(graph_, e.slot.index);
    NodeChange change{name(view->node().node_type), view->id().into_owned(), std::nullopt, std::nullopt};
    if (e.existed && e.image != nullptr) {
      change.before = NodeState{e.image->labels.value_or(labels), resolve(e.image->properties), e.image->title};
    }
    view->property_pairs_into(scratch_);
    change.after = NodeState{std::move(labels), resolve(scratch_), view->title().into_owned()};
    return PendingEvent{std::move(change), operation(e)};
  }

  std::optional<PendingEvent> live_edge(const Entry& e) const {
    const auto* edge = graph_.backend.edge_weight(e.slot.index);
    const auto ends = graph_.backend.edge_endpoints(e.slot.index);
    if (edge == nullptr || !ends) return std::nullopt;
    auto source = logical_node(graph_.backend, ends->first, graph_.interner);
    auto target = logical_node(graph_.backend, ends->second, graph_.interner);
    if (!source || !target) return std::nullopt;
    RelationshipChange change{name(edge->conn_type), std::move(source->first), std::move(source->second),
                              std::move(target->first), std::move(target->second), std::nullopt, std::nullopt};
    if (e.existed && e.image != nullptr) change.before = EdgeState{resolve(e.image->properties)};
    change.after = EdgeState{resolve_properties(edge->properties.pairs(), graph_.interner)};
    return PendingEvent{std::move(change), operation(e)};
  }

  const dir_graph::DirGraph& graph_;
  mutable std::vector<storage::KeyValue> scratch_;  // a node's current pairs, reused across events
};

}  // namespace

NamedValues resolve_properties(std::span<const storage::KeyValue> pairs, const storage::StringInterner& interner) {
  NamedValues out;
  out.reserve(pairs.size());
  for (const auto& [key, value] : pairs) {
    if (auto name = interner.try_resolve(key)) out.emplace_back(std::string(*name), value);
  }
  return out;
}

std::optional<std::pair<std::string, Value>> logical_node(const storage::backend::GraphBackend& storage,
                                                          std::uint32_t node, const storage::StringInterner& interner) {
  auto view = storage.node_view(node);
  if (!view) return std::nullopt;
  return std::pair{name_of(interner, view->node().node_type), Value(*view->id())};
}

std::vector<rec::RawOp> drain_at_commit(dir_graph::DirGraph& graph) {
  auto* recording = std::get_if<rec::RecordingGraph>(&graph.backend.storage_mut());
  if (recording == nullptr) return {};
  recording->image_sites.clear();
  recording->pending_image.reset();
  recording->forgotten_sites.clear();
  std::vector<rec::RawOp> journal = std::exchange(recording->ops, {});
  if (journal.empty() || !graph.cdc_log) return journal;
  const std::vector<Entry> entries = Folder(journal).take();
  const EventMaker make(graph);
  // A commit larger than the ring keeps only its newest events: the older changes are numbered
  // but never built. The writer that drains is the only one that reconfigures, so the capacity holds.
  const std::uint64_t capacity = graph.cdc_log->status().capacity;
  std::size_t first = 0;      // the first entry whose event is built
  std::uint64_t skipped = 0;  // the events of the entries before it
  if (entries.size() > capacity) {
    first = entries.size();
    for (std::uint64_t later = 0; first > 0 && later < capacity;) later += make.makes_event(entries[--first]);
    for (std::size_t i = 0; i < first; ++i) skipped += make.makes_event(entries[i]);
  }
  std::vector<PendingEvent> events;
  events.reserve(std::min<std::uint64_t>(entries.size() - first, capacity));
  for (std::size_t i = first; i < entries.size(); ++i) {
    if (auto event = make(entries[i])) events.push_back(std::move(*event));
  }
  if (events.empty()) return journal;
  graph.cdc_log->append(std::move(events), skipped);
  return journal;
}

}  // namespace ombrel::graph::cdc
