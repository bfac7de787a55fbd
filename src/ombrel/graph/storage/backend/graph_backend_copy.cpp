/*
 * Creates and copies graph backends, folds forks back into memory storages, and handles undo
 * journals and recording notes. Copying a memory storage can yield a fork that shares its base,
 * and try_compact and flatten_fork later undo that sharing. Folding and undo reach through
 * recording layers to the innermost backend, whereas the note functions look only at the outermost
 * layer and do nothing when it is not a recording.
 */
#include "common/overloaded.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"
#include "ombrel/graph/storage/detail/shared_elsewhere.hpp"

namespace ombrel::graph::storage::backend {

using common::Overloaded;
using datatypes::OmError;

namespace {

using MemoryHandle = std::shared_ptr<MemoryGraph>;
using MappedHandle = std::shared_ptr<MappedGraph>;

// Folds `fork` into its base when nobody else holds the base; none when it is still shared.
// A fork that cannot be folded gives the internal error and leaves fork and base unchanged.
std::expected<std::optional<MemoryHandle>, OmError> fold_in_place(ForkedGraph& fork) {
  // Must come before the local handle is taken, because that handle is itself one more owner of
  // the base.
  if (storage::detail::shared_elsewhere(fork.base_handle())) return std::nullopt;
  MemoryHandle base = fork.base_handle();
  // Writes the overlay into the base itself, which is acceptable only because the test above found
  // no other holder.
  if (auto applied = fork.apply_overlay(*base); !applied) return std::unexpected(std::move(applied.error()));
  return base;
}

}  // namespace

GraphBackend GraphBackend::memory(StableGraph graph) {
  return GraphBackend(std::make_shared<MemoryGraph>(std::move(graph)));
}

GraphBackend GraphBackend::mapped(StableGraph graph) {
  return GraphBackend(std::make_shared<MappedGraph>(std::move(graph)));
}

GraphBackend GraphBackend::disk(DiskGraph graph) { return GraphBackend(std::move(graph)); }

GraphBackend GraphBackend::recording(GraphBackend inner, bool journaling, bool before_images) {
  return GraphBackend(RecordingGraph(std::move(inner), journaling, before_images));
}

std::expected<GraphBackend, IoError> GraphBackend::try_clone() const {
  using Copy = std::expected<GraphBackend, IoError>;
  return std::visit(
      Overloaded{[](const MemoryHandle& m) -> Copy {
                   // The fork keeps this handle, so the original storage counts as shared for as
                   // long as the fork holds it.
                   if (m->tables().fork_allowed()) return GraphBackend(ForkedGraph(m));
                   return GraphBackend(std::make_shared<MemoryGraph>(m->clone()));
                 },
                 [](const ForkedGraph& f) -> Copy { return GraphBackend(f.copy()); },
                 [](const MappedHandle& m) -> Copy { return GraphBackend(std::make_shared<MappedGraph>(m->clone())); },
                 [](const DiskGraph& d) -> Copy {
                   auto copy = d.clone();
                   if (!copy) return std::unexpected(std::move(copy.error()));
                   return GraphBackend(std::move(*copy));
                 },
                 [](const RecordingGraph& r) -> Copy {
                   // Recursion copies the layers from the inside out, so a recording of a
                   // recording comes back as two layers. Each gets its source's two switches, but
                   // not the operations recorded so far.
                   auto inner = r.inner().try_clone();
                   if (!inner) return inner;
                   return recording(std::move(*inner), r.journaling, r.before_images);
                 }},
      storage_);
}

GraphBackend GraphBackend::clone() const { return std::move(try_clone().value()); }

std::optional<DiskQueryGuard> GraphBackend::begin_query() const {
  const DiskGraph* d = disk();
  if (d == nullptr) return std::nullopt;
  // Built directly inside the optional, so no temporary guard is created and destroyed on the way
  // out.
  return std::optional<DiskQueryGuard>(std::in_place, d->arenas());
}

void GraphBackend::adopt_shared_writer_lineage(const GraphBackend& other) {
  // Both sides are looked up beneath their recordings; if either is not a disk graph, nothing
  // changes.
  DiskGraph* self = disk_mut();
  const DiskGraph* source = other.disk();
  if (self != nullptr && source != nullptr) self->adopt_shared_writer_lineage(*source);
}

std::expected<void, OmError> GraphBackend::try_compact() {
  // Only the innermost storage is replaced, so recording layers around it keep their operations.
  GraphBackend& inner = innermost_mut();
  auto* fork = std::get_if<ForkedGraph>(&inner.storage_);
  if (fork == nullptr) return {};
  auto folded = fold_in_place(*fork);
  if (!folded) return std::unexpected(std::move(folded.error()));
  // An empty result means the base is still shared: the fork stays and the call still succeeds, so
  // success alone does not prove a fold. The assignment destroys the fork, after which `fork`
  // dangles; the base survives through the handle in `folded`.
  if (folded->has_value()) inner.storage_ = std::move(**folded);
  return {};
}

std::expected<void, OmError> GraphBackend::flatten_fork() {
  GraphBackend& inner = innermost_mut();
  auto* fork = std::get_if<ForkedGraph>(&inner.storage_);
  if (fork == nullptr) return {};
  // The fold in place is tried first because it avoids the deep copy of the base made below.
  auto folded = fold_in_place(*fork);
  if (!folded) return std::unexpected(std::move(folded.error()));
  if (folded->has_value()) {
    inner.storage_ = std::move(**folded);
    return {};
  }
  // The overlay goes onto a private copy that is swapped in only once it has been applied, so the
  // other holders of the base see no change and a failure leaves the fork in use.
  auto copy = std::make_shared<MemoryGraph>(fork->base().clone());
  if (auto applied = fork->apply_overlay(*copy); !applied) return applied;
  inner.storage_ = std::move(copy);
  return {};
}

void GraphBackend::install_undo_journal() {
  GraphBackend& inner = innermost_mut();
  if (std::holds_alternative<DiskGraph>(inner.storage_)) return;  // checkpointed by a copy instead
  if (auto* fork = std::get_if<ForkedGraph>(&inner.storage_)) {
    fork->journal() = undo::UndoJournal{};
  } else if (MappedGraph* m = inner.mapped_mut()) {
    m->tables_mut().journal() = undo::UndoJournal{};
  } else {
    // Dereferenced without a test: recordings are unwrapped, and disk, forked and mapped storages
    // are handled above, which leaves a memory storage.
    inner.memory_mut()->tables_mut().journal() = undo::UndoJournal{};
  }
}

std::optional<undo::UndoJournal> GraphBackend::take_undo_journal() {
  // Finds the optional that holds the journal, not the journal itself, so that it can be emptied
  // below. The recording case is not reached, as the innermost backend is never one, but the
  // visitor has to cover every alternative.
  std::optional<undo::UndoJournal>* slot = std::visit(
      Overloaded{[](MemoryHandle& m) { return &m->tables_mut().journal(); },
                 [](ForkedGraph& f) { return &f.journal(); },
                 [](MappedHandle& m) { return &m->tables_mut().journal(); },
                 [](DiskGraph&) -> std::optional<undo::UndoJournal>* { return nullptr; },
                 [](RecordingGraph&) -> std::optional<undo::UndoJournal>* { return nullptr; }},
      innermost_mut().storage_);
  if (slot == nullptr) return std::nullopt;  // disk storage is checkpointed by a copy instead
  std::optional<undo::UndoJournal> taken = std::move(*slot);
  // Needed because a moved-from optional still has a value; without the reset, open_undo_journal
  // would go on handing out the emptied journal.
  slot->reset();
  return taken;
}

undo::UndoJournal* GraphBackend::open_undo_journal() {
  GraphBackend& inner = innermost_mut();
  if (auto* fork = std::get_if<ForkedGraph>(&inner.storage_)) return fork->journal() ? &*fork->journal() : nullptr;
  const TableStorage* tables = inner.table_storage();
  // Asked through read-only access first, since the mutable accessors below copy a shared storage.
  // With no journal open, no copy is made.
  if (tables == nullptr || !tables->journal().has_value()) return nullptr;
  MappedGraph* m = inner.mapped_mut();
  return m != nullptr ? m->tables_mut().journal_ptr() : inner.memory_mut()->tables_mut().journal_ptr();
}

void GraphBackend::note_recorded_node_labels(std::uint32_t node) {
  auto* rec = std::get_if<RecordingGraph>(&storage_);
  if (rec == nullptr) return;
  rec->note_wal_node(node, false);
  auto image = rec->take_node_image(node);
  // The site is the index the next operation will take, so it is recorded before the append: with
  // 4 operations present, site 4 is noted and the operation lands at index 4.
  if (image.has_value()) rec->record_image_site(recording::BeforeSlot::node(node), rec->ops.size());
  rec->ops.emplace_back(recording::NodeLabelsOp{node, std::move(image)});
}

void GraphBackend::note_recorded_declaration(wal::MutationOp op) {
  auto* rec = std::get_if<RecordingGraph>(&storage_);
  if (rec == nullptr || !rec->journaling) return;
  rec->ops.emplace_back(recording::DeclarationOp{std::make_unique<wal::MutationOp>(std::move(op))});
}

void GraphBackend::note_node_before_image(std::uint32_t node, recording::BeforeImage image) {
  auto* rec = std::get_if<RecordingGraph>(&storage_);
  const auto slot = recording::BeforeSlot::node(node);
  // A node that already has an image site gets no further image, so a later state cannot pass for
  // the one before the change.
  if (rec == nullptr || !rec->before_images || rec->image_sites.contains(slot)) return;
  rec->pending_image.emplace(slot, std::move(image));
}

void GraphBackend::backfill_node_before_labels(std::uint32_t node, std::vector<std::string> labels) {
  auto* rec = std::get_if<RecordingGraph>(&storage_);
  if (rec == nullptr || !rec->before_images) return;
  const auto site = rec->image_sites.find(recording::BeforeSlot::node(node));
  if (site == rec->image_sites.end()) return;
  // Visits the first and the latest operation that carry an image of this node: sites 2 and 7 are
  // both filled, while equal sites end the loop after one round.
  for (const std::size_t at : {site->second.first, site->second.latest}) {
    if (at >= rec->ops.size()) continue;
    std::optional<recording::BeforeImage>* image = recording::op_image(rec->ops[at]);
    // Labels already present are kept. The list is copied, not moved, because the second site may
    // need it too.
    if (image != nullptr && image->has_value() && !(*image)->labels.has_value()) (*image)->labels = labels;
    if (site->second.first == site->second.latest) break;
  }
}

}  // namespace ombrel::graph::storage::backend
