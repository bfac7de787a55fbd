#include "ombrel/graph/cdc/commit_drain.hpp"

#include <unordered_map>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"

namespace ombrel::graph::cdc {
namespace {

namespace rec = storage::recording;
using rec::BeforeImage;
using rec::BeforeSlot;
using Image = std::optional<BeforeImage>;

struct LiveEntry {
  BeforeSlot slot;
  bool existed;
  Image image;
};
struct RemovedNodeEntry {
  std::string node_type;
  Value id;
  Image image;
};
struct RemovedEdgeEntry {
  std::string conn_type;
  std::string source_type;
  std::string target_type;
  Value source_id;
  Value target_id;
  Image image;
};
// std::monostate: a position whose element wrote again later.
using Entry = std::variant<std::monostate, LiveEntry, RemovedNodeEntry, RemovedEdgeEntry>;

std::string name_of(const storage::StringInterner& interner, storage::InternedKey key) {
  return std::string(interner.try_resolve(key).value_or(""));
}

class Folder {
 public:
  Folder(const storage::StringInterner& interner, std::size_t size) : interner_(interner) { entries_.reserve(size); }

  void live(BeforeSlot slot, bool existed, const Image& image) {
    LiveEntry entry{slot, existed, image};
    if (auto at = positions_.find(slot); at != positions_.end()) {
      auto old = std::get<LiveEntry>(std::exchange(entries_[at->second], std::monostate{}));
      entry.existed = old.existed && existed;
      if (old.image) entry.image = std::move(old.image);
    }
    positions_[slot] = entries_.size();
    entries_.push_back(std::move(entry));
  }

  void operator()(const rec::NodeUpsertOp& op) { live(BeforeSlot::node(op.node), op.is_update, op.before); }
  void operator()(const rec::NodeLabelsOp& op) { live(BeforeSlot::node(op.node), true, op.before); }
  void operator()(const rec::EdgeUpsertOp& op) { live(BeforeSlot::edge(op.edge), op.is_update, op.before); }
  void operator()(const rec::NodeRemovedOp& op) {
    entries_.push_back(RemovedNodeEntry{name_of(interner_, op.node_type), op.id, op.before});
  }
  void operator()(const rec::EdgeRemovedOp& op) {
    entries_.push_back(RemovedEdgeEntry{name_of(interner_, op.conn_type), name_of(interner_, op.source_type),
                                        name_of(interner_, op.target_type), op.source_id, op.target_id, op.before});
  }
  void operator()(const auto&) {}

  std::vector<Entry> take() && { return std::move(entries_); }

 private:
  const storage::StringInterner& interner_;
  std::vector<Entry> entries_;
  std::unordered_map<BeforeSlot, std::size_t, rec::BeforeSlotHash> positions_;
};

NamedValues named(const std::unordered_map<std::string, Value>& properties) {
  return {properties.begin(), properties.end()};
}

class EventMaker {
 public:
  explicit EventMaker(const dir_graph::DirGraph& graph) : graph_(graph) {}

  std::optional<PendingEvent> operator()(const std::monostate&) const { return std::nullopt; }

  std::optional<PendingEvent> operator()(const RemovedNodeEntry& e) const {
    NodeChange change{e.node_type, e.id, std::nullopt, std::nullopt};
    if (e.image) change.before = NodeState{e.image->labels.value_or(std::vector<std::string>{}), resolve(e.image->properties), e.image->title};
    return PendingEvent{std::move(change), CdcOperation::Delete};
  }

  std::optional<PendingEvent> operator()(const RemovedEdgeEntry& e) const {
    RelationshipChange change{e.conn_type, e.source_type, e.source_id, e.target_type, e.target_id, std::nullopt,
                              std::nullopt};
    if (e.image) change.before = EdgeState{resolve(e.image->properties)};
    return PendingEvent{std::move(change), CdcOperation::Delete};
  }

  std::optional<PendingEvent> operator()(const LiveEntry& e) const {
    return e.slot.kind == BeforeSlot::Kind::Node ? live_node(e) : live_edge(e);
  }

 private:
  NamedValues resolve(const std::vector<storage::KeyValue>& pairs) const {
    return resolve_properties(pairs, graph_.interner);
  }
  static CdcOperation operation(const LiveEntry& e) { return e.existed ? CdcOperation::Update : CdcOperation::Create; }

  std::optional<PendingEvent> live_node(const LiveEntry& e) const {
    auto view = graph_.backend.node_view(e.slot.index);
    if (!view) return std::nullopt;
    auto labels = dir_graph::secondary_label_names(graph_, e.slot.index);
    NodeChange change{name_of(graph_.interner, view->node().node_type), *view->id(), std::nullopt, std::nullopt};
    if (e.existed && e.image) {
      change.before = NodeState{e.image->labels.value_or(labels), resolve(e.image->properties), e.image->title};
    }
    change.after = NodeState{std::move(labels), named(view->properties_cloned(graph_.interner)), *view->title()};
    return PendingEvent{std::move(change), operation(e)};
  }

  std::optional<PendingEvent> live_edge(const LiveEntry& e) const {
    const auto* edge = graph_.backend.edge_weight(e.slot.index);
    const auto ends = graph_.backend.edge_endpoints(e.slot.index);
    if (edge == nullptr || !ends) return std::nullopt;
    auto source = logical_node(graph_.backend, ends->first, graph_.interner);
    auto target = logical_node(graph_.backend, ends->second, graph_.interner);
    if (!source || !target) return std::nullopt;
    RelationshipChange change{name_of(graph_.interner, edge->conn_type), std::move(source->first),
                              std::move(source->second), std::move(target->first), std::move(target->second),
                              std::nullopt, std::nullopt};
    if (e.existed && e.image) change.before = EdgeState{resolve(e.image->properties)};
    const auto pairs = edge->properties.pairs();
    change.after = EdgeState{resolve_properties(pairs, graph_.interner)};
    return PendingEvent{std::move(change), operation(e)};
  }

  const dir_graph::DirGraph& graph_;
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
  Folder folder(graph.interner, journal.size());
  for (const auto& op : journal) std::visit(folder, op);
  std::vector<PendingEvent> events;
  const EventMaker make(graph);
  for (const auto& entry : std::move(folder).take()) {
    if (auto event = std::visit(make, entry)) events.push_back(std::move(*event));
  }
  if (!events.empty()) graph.cdc_log->append(std::move(events));
  return journal;
}

}  // namespace ombrel::graph::cdc
