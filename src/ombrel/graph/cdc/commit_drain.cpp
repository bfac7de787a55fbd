#include "ombrel/graph/cdc/commit_drain.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/storage/stable_graph.hpp"

namespace ombrel::graph::cdc {
namespace {

namespace rec = storage::recording;
using rec::BeforeImage;
using rec::BeforeSlot;

// How many records ahead the walk over the journal asks for the one it will read, and the
// cache line it asks for at a time.
constexpr std::size_t kAhead = 16;
constexpr std::size_t kLine = 64;

// One changed element, borrowing its record from the journal: a live element (the last write
// of its slot), a removed node or a removed relationship. Empty: a position whose element wrote
// again later. Kept small, since the journal's many writes make as many entries.
struct Entry {
  enum class Kind : std::uint8_t { Empty, Live, RemovedNode, RemovedEdge };
  // A removal's own record or, for a live element, the write whose image it keeps: its first
  // write that carries one, else its last.
  const rec::RawOp* record = nullptr;
  std::uint32_t index = 0;  // a live element's slot
  BeforeSlot::Kind slot_kind = BeforeSlot::Kind::Node;
  Kind kind = Kind::Empty;
  bool existed = false;
  bool has_image = false;

  BeforeSlot slot() const { return {slot_kind, index}; }
  const BeforeImage* image() const { return has_image ? &**rec::op_image(*record) : nullptr; }
};
static_assert(sizeof(Entry) == 16);

// A node's type key and id, as logical_node reads them; none when the node does not exist.
std::optional<std::pair<storage::InternedKey, Value>> node_identity(const storage::backend::GraphBackend& storage,
                                                                   std::uint32_t node) {
  auto view = storage.node_view(node);
  if (!view) return std::nullopt;
  return std::pair{view->node().node_type, view->id().into_owned()};
}

// A map from a slot to the position of its live entry. A node below `node_bound` has a cell of
// its own when that table is at most a few times the journal, as for a write over many of a
// graph's nodes, whose probes then stay in order; the other slots share an open-addressing table
// sized for every record of the journal so that it never grows, made at the first such slot.
class SlotPositions {
 public:
  SlotPositions(std::size_t records, std::uint32_t node_bound)
      : direct_(node_bound <= kDirectSpan * records ? node_bound : 0, kVacant),
        bits_(std::bit_width(records * 2 + 1)) {}

  // The cell for `slot`: its entry's position, or kVacant where it goes.
  std::uint32_t& cell(BeforeSlot slot, const std::vector<Entry>& entries) {
    if (slot.kind == BeforeSlot::Kind::Node && slot.index < direct_.size()) return direct_[slot.index];
    if (cells_.empty()) cells_.assign(std::size_t{1} << bits_, kVacant);
    const std::size_t mask = cells_.size() - 1;
    for (std::size_t at = hash(slot);; at = (at + 1) & mask) {
      std::uint32_t& cell = cells_[at];
      if (cell == kVacant || entries[cell].slot() == slot) return cell;
    }
  }

  static constexpr std::uint32_t kVacant = std::numeric_limits<std::uint32_t>::max();

 private:
  std::size_t hash(BeforeSlot slot) const {
    const std::uint64_t key = std::uint64_t{slot.index} << 1 | static_cast<std::uint64_t>(slot.kind);
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - bits_));
  }

  static constexpr std::size_t kDirectSpan = 4;

  std::vector<std::uint32_t> direct_;
  unsigned bits_;
  std::vector<std::uint32_t> cells_;
};

// Folds the journal into entries: an element stands at the position of its last write, exists
// before the statement only if every write says so, and keeps the image of its first write.
class Folder {
 public:
  Folder(const std::vector<rec::RawOp>& journal, std::uint32_t node_bound)
      : positions_(journal.size(), node_bound) {
    entries_.reserve(journal.size());
    for (std::size_t i = 0; i < journal.size(); ++i) {
      if (i + kAhead < journal.size()) ask_for(journal[i + kAhead]);
      record_ = &journal[i];
      std::visit(*this, journal[i]);
    }
  }

  void operator()(const rec::NodeUpsertOp& op) { live(BeforeSlot::node(op.node), op.is_update, op.before); }
  void operator()(const rec::NodeLabelsOp& op) { live(BeforeSlot::node(op.node), true, op.before); }
  void operator()(const rec::EdgeUpsertOp& op) { live(BeforeSlot::edge(op.edge), op.is_update, op.before); }
  void operator()(const rec::NodeRemovedOp& op) { removed(Entry::Kind::RemovedNode, op.before); }
  void operator()(const rec::EdgeRemovedOp& op) { removed(Entry::Kind::RemovedEdge, op.before); }
  void operator()(const auto&) {}

  std::vector<Entry> take() && { return std::move(entries_); }

 private:
  // A large journal is read once, in order, from memory: each record is asked for, every line of
  // it, well before it is reached, so that the walk does not wait for each one's kind, which sits
  // at its end.
  static void ask_for(const rec::RawOp& record) {
    const auto* bytes = reinterpret_cast<const char*>(&record);
    for (std::size_t at = 0; at < sizeof(rec::RawOp); at += kLine) __builtin_prefetch(bytes + at);
    __builtin_prefetch(bytes + sizeof(rec::RawOp) - 1);
  }

  void removed(Entry::Kind kind, const std::optional<BeforeImage>& image) {
    Entry& entry = entries_.emplace_back();
    entry.record = record_;
    entry.kind = kind;
    entry.has_image = image.has_value();
  }

  void live(BeforeSlot slot, bool existed, const std::optional<BeforeImage>& image) {
    const rec::RawOp* imaged = record_;
    bool has_image = image.has_value();
    std::uint32_t& cell = positions_.cell(slot, entries_);
    if (cell != SlotPositions::kVacant) {
      Entry& old = entries_[cell];
      existed = old.existed && existed;
      if (old.has_image) {
        imaged = old.record;
        has_image = true;
      }
      old = Entry{};
    }
    cell = static_cast<std::uint32_t>(entries_.size());
    // Field by field into its place: a whole Entry built aside would be copied in with wide loads
    // that wait for its narrow stores.
    Entry& entry = entries_.emplace_back();
    entry.record = imaged;
    entry.index = slot.index;
    entry.slot_kind = slot.kind;
    entry.kind = Entry::Kind::Live;
    entry.existed = existed;
    entry.has_image = has_image;
  }

  const rec::RawOp* record_ = nullptr;
  std::vector<Entry> entries_;
  SlotPositions positions_;
};

// Adds the change of each entry to a batch, with the states read from the graph.
class EventMaker {
 public:
  EventMaker(const dir_graph::DirGraph& graph, EventBatch& batch)
      : graph_(graph),
        storage_(graph.backend.innermost()),
        table_(storage_.node_table()),
        batch_(batch),
        labelled_(dir_graph::labels_present(graph)) {}

  // Whether the entry makes an event: its element still exists, with both ends for a relationship.
  bool makes_event(const Entry& e) const {
    if (e.kind != Entry::Kind::Live) return e.kind != Entry::Kind::Empty;
    if (e.slot_kind == BeforeSlot::Kind::Node) {
      return table_ != nullptr ? table_->node_live(e.index) : storage_.node_weight(e.index) != nullptr;
    }
    const auto ends = storage_.edge_endpoints(e.index);
    return storage_.edge_weight(e.index) != nullptr && ends && storage_.node_weight(ends->first) != nullptr &&
           storage_.node_weight(ends->second) != nullptr;
  }

  void operator()(const Entry& e) {
    switch (e.kind) {
      case Entry::Kind::Empty: return;
      case Entry::Kind::RemovedNode: return removed_node(std::get<rec::NodeRemovedOp>(*e.record), e.image());
      case Entry::Kind::RemovedEdge: return removed_edge(std::get<rec::EdgeRemovedOp>(*e.record), e.image());
      case Entry::Kind::Live: return e.slot_kind == BeforeSlot::Kind::Node ? live_node(e) : live_edge(e);
    }
  }

 private:
  static CdcOperation operation(const Entry& e) { return e.existed ? CdcOperation::Update : CdcOperation::Create; }

  // A node image's state; an image without labels takes `current`.
  // Sets a node image as the change's state before; an image without labels takes `current`.
  void node_image(BatchChange& change, const BeforeImage& image, std::span<const storage::InternedKey> current) {
    if (!image.labels) return batch_.set_before(change, image.properties, current, image.title);
    labels_.clear();
    for (const auto& label : *image.labels) labels_.push_back(storage::InternedKey::from_name(label));
    batch_.set_before(change, image.properties, labels_, image.title);
  }

  void removed_node(const rec::NodeRemovedOp& op, const BeforeImage* image) {
    BatchChange& change = batch_.add(op.node_type, op.id, CdcOperation::Delete);
    if (image != nullptr) node_image(change, *image, {});
  }

  void removed_edge(const rec::EdgeRemovedOp& op, const BeforeImage* image) {
    BatchChange& change = batch_.add(op.conn_type, op.source_id, CdcOperation::Delete,
                                     ChangeEnds{op.source_type, op.target_type, op.target_id});
    if (image != nullptr) batch_.set_before(change, image->properties, {}, Value());
  }

  // The node's view: read in place from a memory or mapped node table when the record keeps its
  // own properties, as the storage itself reads it, without a walk down the storage's layers.
  std::optional<storage::NodeView> node_view(std::uint32_t node) const {
    if (table_ == nullptr) return storage_.node_view(node);
    const dir_graph::NodeData* record = table_->node(node);
    if (record == nullptr) return std::nullopt;
    if (record->properties.columnar_row()) return storage_.node_view(node);
    return storage::NodeView(*record, nullptr, 0);
  }

  void live_node(const Entry& e) {
    auto view = node_view(e.index);
    if (!view) return;
    const auto labels = labelled_ ? dir_graph::secondary_labels(graph_, e.index) : std::vector<storage::InternedKey>();
    BatchChange& change = batch_.add(view->node().node_type, view->id().into_owned(), operation(e));
    if (e.existed && e.has_image) node_image(change, *e.image(), labels);
    view->property_pairs_into(pairs_);
    batch_.set_after(change, pairs_, labels, *view->title());
  }

  void live_edge(const Entry& e) {
    const auto* edge = storage_.edge_weight(e.index);
    const auto ends = storage_.edge_endpoints(e.index);
    if (edge == nullptr || !ends) return;
    auto source = node_identity(storage_, ends->first);
    auto target = node_identity(storage_, ends->second);
    if (!source || !target) return;
    BatchChange& change = batch_.add(edge->conn_type, std::move(source->second), operation(e),
                                     ChangeEnds{source->first, target->first, std::move(target->second)});
    if (e.existed && e.has_image) batch_.set_before(change, e.image()->properties, {}, Value());
    batch_.set_after(change, edge->properties.pairs(), {}, Value());
  }

  const dir_graph::DirGraph& graph_;
  const storage::backend::GraphBackend& storage_;  // the storage inside the recording layer
  const storage::StableGraph* table_;              // its node table; nullptr for forks and disk graphs
  EventBatch& batch_;
  std::vector<storage::KeyValue> pairs_;        // a node's current pairs, reused across events
  std::vector<storage::InternedKey> labels_;    // an image's labels as keys, reused across events
  bool labelled_;  // whether any node has secondary labels, read once for the commit
};

}  // namespace

std::optional<std::pair<std::string, Value>> logical_node(const storage::backend::GraphBackend& storage,
                                                          std::uint32_t node, const storage::StringInterner& interner) {
  auto identity = node_identity(storage, node);
  if (!identity) return std::nullopt;
  return std::pair{std::string(interner.try_resolve(identity->first).value_or("")), std::move(identity->second)};
}

std::vector<rec::RawOp> drain_at_commit(dir_graph::DirGraph& graph) {
  auto* recording = std::get_if<rec::RecordingGraph>(&graph.backend.storage_mut());
  if (recording == nullptr) return {};
  recording->image_sites.clear();
  recording->pending_image.reset();
  recording->forgotten_sites.clear();
  std::vector<rec::RawOp> journal = std::exchange(recording->ops, {});
  if (journal.empty() || !graph.cdc_log) return journal;
  const std::vector<Entry> entries = Folder(journal, graph.backend.node_slot_bound()).take();
  auto batch = graph.cdc_log->new_batch(graph.interner);
  EventMaker make(graph, *batch);
  // A commit larger than the ring keeps only its newest events, so the batch is built newest
  // first: the older changes are numbered but never built. The writer that drains is the only
  // one that reconfigures, so the capacity holds.
  const std::uint64_t capacity = graph.cdc_log->status().capacity;
  batch->reserve(std::min<std::uint64_t>(entries.size(), capacity));
  std::size_t next = entries.size();
  while (next > 0 && batch->size() < capacity) make(entries[--next]);
  std::uint64_t skipped = 0;  // the events of the entries before those built
  while (next > 0) skipped += make.makes_event(entries[--next]);
  batch->drop_leftovers();
  if (batch->empty()) return journal;
  graph.cdc_log->append(std::move(batch), skipped);
  return journal;
}

}  // namespace ombrel::graph::cdc
