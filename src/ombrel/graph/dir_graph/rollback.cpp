/*
 * Opening a checkpoint picks one of three captures: a few metadata members for a lone node, a
 * whole copy for disk storage, or the metadata alone for other writes. The two light captures also
 * install an undo journal, which the statement's writes fill. A rollback replays that journal on
 * the live graph, then puts the captured metadata back, and last repairs what the replay noted.
 * The order matters, because the replay resolves type keys with the failed statement's interner,
 * while the repair works on the restored metadata.
 */
#include "ombrel/graph/dir_graph/rollback.hpp"

#include <utility>
#include <vector>

#include "common/overloaded.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/storage/backend/undo_replay.hpp"

namespace ombrel::graph::dir_graph::rollback {

namespace {

namespace undo = storage::undo;
using Names = std::set<std::string, std::less<>>;

// The node type of a column entry; none for the other kinds.
std::optional<InternedKey> column_entry_type(const undo::UndoEntry& entry) {
  // The four named overloads beat the generic one, so an entry kind without its own overload here
  // is replayed without the check for a known type in apply.
  return std::visit(common::Overloaded{[](const undo::ColumnCell& e) -> std::optional<InternedKey> { return e.node_type; },
                                       [](const undo::ColumnSchema& e) -> std::optional<InternedKey> { return e.node_type; },
                                       [](const undo::TitleCell& e) -> std::optional<InternedKey> { return e.node_type; },
                                       [](const undo::RowRemoved& e) -> std::optional<InternedKey> { return e.node_type; },
                                       [](const auto&) -> std::optional<InternedKey> { return std::nullopt; }},
                    entry);
}

// Types are kept by name, not by key, because a rollback replaces the interner before the repair
// uses them. A key that does not resolve is left out.
void note_name(const DirGraph& graph, const std::optional<InternedKey>& key, Names& names) {
  if (!key.has_value()) return;
  const std::optional<std::string_view> name = graph.interner.try_resolve(*key);
  if (name.has_value() && !names.contains(*name)) names.emplace(*name);
}

// Any work budget rules the light capture out, even one of 0, and so does a recording layer, even
// with memory storage beneath it.
bool lone_node_suffices(const DirGraph& graph, StatementShape shape, std::optional<std::uint64_t> max_work_units) {
  const auto& storage = graph.backend.storage();
  const bool memory_or_fork = std::holds_alternative<std::shared_ptr<storage::MemoryGraph>>(storage) ||
                              std::holds_alternative<storage::forked::ForkedGraph>(storage);
  return memory_or_fork && !max_work_units.has_value() && shape == StatementShape::kLoneNode;
}

std::expected<StatementCheckpoint::FullCopy, datatypes::OmError> full_copy(const DirGraph& graph) {
  auto copy = graph.clone();
  if (!copy) return std::unexpected(std::move(copy.error()));
  copy->graph_id = NEXT_GRAPH_ID.fetch_add(1);
  copy->backend.adopt_shared_writer_lineage(graph.backend);
  return StatementCheckpoint::FullCopy{std::make_unique<DirGraph>(std::move(*copy))};
}

// The two shared pointers cost no map copy, but later writes must go through accessors that
// unshare first, such as node_type_metadata_mut, or they would change this capture too.
StatementCheckpoint::LoneNode lone_node(DirGraph& graph) {
  StatementCheckpoint::LoneNode checkpoint{.next_auto_id = graph.next_auto_id,
                                           .interner = graph.interner,
                                           .node_type_metadata = graph.node_type_metadata,
                                           .type_schemas = graph.type_schemas,
                                           .has_secondary_labels = graph.has_secondary_labels,
                                           .managed_labels = graph.managed_labels};
  graph.backend.install_undo_journal();
  return checkpoint;
}

// The metadata is copied with the data-scale parts swapped out, so that the copy costs what
// the metadata costs.
StatementCheckpoint::Journaled journaled(DirGraph& graph) {
  StatementCheckpoint::Journaled checkpoint;
  if (const auto* recording = std::get_if<storage::recording::RecordingGraph>(&graph.backend.storage())) {
    checkpoint.recording_mark = StatementCheckpoint::RecordingMark{recording->ops.size(), recording->journaling,
                                                                   recording->before_images};
  }
  DirGraph empty;
  std::optional<std::expected<DirGraph, datatypes::OmError>> metadata;
  swap_data_scale(graph, empty);
  try {
    metadata.emplace(graph.clone());  // a memory storage stands in, so the copy fails only to allocate
  } catch (...) {
    // The graph must have its data back before the exception leaves, or it would be left with the
    // empty parts.
    swap_data_scale(graph, empty);
    throw;
  }
  swap_data_scale(graph, empty);
  checkpoint.metadata = std::make_unique<DirGraph>(std::move(**metadata));
  graph.backend.install_undo_journal();
  return checkpoint;
}

// Each entry restores the state just before its own write, so order counts. For a value that went
// 1, 2, 3 the entries hold 1 and then 2; going backwards gives 2 and then 1, while going forwards
// would end at 2.
void replay(DirGraph& graph, undo::UndoJournal journal, ReplayFallout& fallout) {
  for (auto entry = journal.entries.rbegin(); entry != journal.entries.rend(); ++entry) {
    apply(graph, std::move(*entry), fallout);
  }
}

void rebuild_unique_indexes(DirGraph& graph, const Names& types) {
  std::vector<TypeProperties> keys;
  for (const auto& [key, index] : graph.unique_indices) {
    if (types.contains(key.first)) keys.push_back(key);
  }
  for (const TypeProperties& key : keys) {
    if (auto built = build_unique_index(graph, key.first, key.second)) graph.unique_indices[key] = std::move(built->index);
  }
}

// A statement may have switched change capture on or off, wrapping or unwrapping the storage;
// the restored change log expects the recording layer it had at opening, so that layer comes
// back too: cut back to its mark, rewrapped when it went, dropped when it came (unless it
// journals for the write-ahead log).
void restore_recording_layer(storage::backend::GraphBackend& backend,
                             const std::optional<StatementCheckpoint::RecordingMark>& mark) {
  auto* recording = std::get_if<storage::recording::RecordingGraph>(&backend.storage_mut());
  if (!mark.has_value()) {
    if (recording != nullptr && !recording->journaling) backend = std::move(*recording).take_inner();
    return;
  }
  if (recording == nullptr) {
    backend = storage::backend::GraphBackend::recording(std::move(backend), mark->journaling, mark->before_images);
    return;
  }
  // With a mark of 3 and 5 operations now, the cut is to 3. The switches are set separately, since
  // the statement may have flipped them on this same layer.
  recording->cut_back(mark->ops);
  recording->journaling = mark->journaling;
  recording->before_images = mark->before_images;
}

// The storage's journal undone newest first; the id-index entries it left stale are dropped.
ReplayFallout replay_journal(DirGraph& graph) {
  ReplayFallout fallout;
  // Taking the journal off the storage ends the capture, so the replay's own writes are not
  // recorded. Without a journal the fallout stays empty.
  if (std::optional<undo::UndoJournal> journal = graph.backend.take_undo_journal()) {
    replay(graph, std::move(*journal), fallout);
    for (const std::string& type : fallout.id_index_types) (void)graph.id_indices.remove(type);
  }
  return fallout;
}

// What the replay could not put back in place, mended once the metadata is restored.
void repair(DirGraph& graph, const ReplayFallout& fallout) {
  // Must follow the metadata restore, which in the journaled case replaces the whole graph and
  // would overwrite a generation raised earlier. Opened at 7, the graph ends at 8 after a
  // reinsertion.
  if (fallout.reinserted) ++graph.generation;
  if (!fallout.unique_index_types.empty() && !graph.unique_indices.empty()) {
    rebuild_unique_indexes(graph, fallout.unique_index_types);
  }
  invalidate_edge_type_counts_cache(graph);
}

// The replay comes before the interner goes back, because entries of a node type first named by
// this statement would otherwise no longer resolve, and apply would skip them.
void roll_back_lone_node(DirGraph& graph, StatementCheckpoint::LoneNode& checkpoint) {
  const ReplayFallout fallout = replay_journal(graph);
  graph.next_auto_id = checkpoint.next_auto_id;
  graph.interner = std::move(checkpoint.interner);
  graph.node_type_metadata = std::move(checkpoint.node_type_metadata);
  graph.type_schemas = std::move(checkpoint.type_schemas);
  graph.has_secondary_labels = checkpoint.has_secondary_labels;
  graph.managed_labels = std::move(checkpoint.managed_labels);
  repair(graph, fallout);
}

void roll_back_journaled(DirGraph& graph, StatementCheckpoint::Journaled& checkpoint) {
  const ReplayFallout fallout = replay_journal(graph);
  restore_recording_layer(graph.backend, checkpoint.recording_mark);
  // Gives the saved metadata the live, already replayed data, so that the assignment below puts
  // both together into the graph. Without the swap the graph would end up with the checkpoint's
  // empty data parts.
  swap_data_scale(*checkpoint.metadata, graph);
  graph = std::move(*checkpoint.metadata);
  repair(graph, fallout);
}

}  // namespace

void apply(DirGraph& graph, undo::UndoEntry entry, ReplayFallout& fallout) {
  if (const auto type = column_entry_type(entry); type.has_value() && !graph.interner.try_resolve(*type).has_value()) {
    return;
  }
  undo::ReplayNotes notes;
  storage::backend::replay_entry(entry, undo::UndoTarget{graph.backend, &graph, notes});
  note_name(graph, notes.id_index_type, fallout.id_index_types);
  for (const auto& key : notes.unique_index_types) note_name(graph, key, fallout.unique_index_types);
  fallout.reinserted = fallout.reinserted || notes.reinserted;
}

// A second call with the same graphs undoes the first, on which journaled() relies. A member
// listed here is restored by the replay and the repair, while one left out is copied at opening
// and comes back from that copy.
void swap_data_scale(DirGraph& a, DirGraph& b) {
  using std::swap;
  swap(a.backend, b.backend);
  swap(a.type_indices, b.type_indices);
  swap(a.property_indices, b.property_indices);
  swap(a.composite_indices, b.composite_indices);
  swap(a.range_indices, b.range_indices);
  swap(a.unique_indices, b.unique_indices);
  swap(a.id_indices, b.id_indices);
  swap(a.embeddings, b.embeddings);
  swap(a.text_indexes, b.text_indexes);
  swap(a.node_timeseries, b.node_timeseries);
  swap(a.secondary_labels, b.secondary_labels);
}

std::expected<StatementCheckpoint, datatypes::OmError> StatementCheckpoint::open(
    DirGraph& graph, StatementShape shape, std::optional<std::uint64_t> max_work_units) {
  if (lone_node_suffices(graph, shape, max_work_units)) return StatementCheckpoint(lone_node(graph));
  if (graph.backend.disk() != nullptr) {
    auto copy = full_copy(graph);
    if (!copy) return std::unexpected(std::move(copy.error()));
    return StatementCheckpoint(std::move(*copy));
  }
  return StatementCheckpoint(journaled(graph));
}

// A full copy installed no journal, so there is none to take off. The checkpoint ends as Consumed,
// on which a further commit or rollback does nothing to the captured state.
void StatementCheckpoint::commit(DirGraph& graph) && {
  if (std::holds_alternative<Journaled>(kind_) || std::holds_alternative<LoneNode>(kind_)) {
    (void)graph.backend.take_undo_journal();
  }
  kind_ = Consumed{};
}

void StatementCheckpoint::rollback(DirGraph& graph) && {
  std::visit(common::Overloaded{[](Consumed&) {}, [&](LoneNode& saved) { roll_back_lone_node(graph, saved); },
                                [&](FullCopy& saved) { graph = std::move(*saved.copy); },
                                [&](Journaled& saved) { roll_back_journaled(graph, saved); }},
             kind_);
  kind_ = Consumed{};
}

}  // namespace ombrel::graph::dir_graph::rollback
