#include "ombrel/graph/languages/cypher/executor/write/columnar_write.hpp"

#include <utility>
#include <variant>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/undo/undo_journal.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using storage::ColumnStore;
using storage::backend::GraphBackend;
using storage::recording::BeforeImage;
using storage::recording::BeforeSlot;
using storage::recording::RecordingGraph;

RecordingGraph* recording_of(GraphBackend& layer) { return std::get_if<RecordingGraph>(&layer.storage_mut()); }

// Each recording layer that keeps before-images and holds none of the node yet gets the node as
// it is now, so that the upsert journaled after the cell write carries the node from before it.
void note_before_images(GraphBackend& backend, std::uint32_t node) {
  const BeforeSlot slot = BeforeSlot::node(node);
  std::optional<BeforeImage> image;
  for (RecordingGraph* rec = recording_of(backend); rec != nullptr; rec = recording_of(rec->inner_mut())) {
    if (!rec->before_images || rec->image_sites.contains(slot)) continue;
    if (!image.has_value()) {
      const auto view = rec->inner().node_view(node);
      if (!view.has_value()) return;
      image = BeforeImage{view->property_pairs(), std::nullopt, view->title().into_owned()};
    }
    rec->pending_image.emplace(slot, *image);
  }
}

void journal_upserts(GraphBackend& backend, std::uint32_t node) {
  for (RecordingGraph* rec = recording_of(backend); rec != nullptr; rec = recording_of(rec->inner_mut())) {
    if (storage::backend::node_exists(rec->inner(), node)) rec->push_node_upsert(node);
  }
}

// Files the cell's contents in the statement's undo journal, which a rollback replays.
void record_cell_pre_image(GraphBackend& storage, const ColumnWrite& write) {
  if (storage.disk() != nullptr) return;
  storage::undo::UndoJournal* journal = storage.open_undo_journal();  // makes a shared storage private
  if (journal == nullptr) return;
  const ColumnStore* store = storage.column_store(write.type_key);
  if (store == nullptr) return;
  storage::undo::ColumnarPreImages::capture(*store, write.row, write.property_key)
      .record(*journal, write.type_key, write.row);
}

// The type the metadata records for the property, which types the column a first write adds.
std::optional<std::string_view> recorded_type(const dir_graph::DirGraph& graph, const ColumnWrite& write) {
  const auto name = graph.interner.try_resolve(write.property_key);
  if (!name.has_value()) return std::nullopt;
  const auto type = graph.node_type_metadata->find(write.type_name);
  if (type == graph.node_type_metadata->end()) return std::nullopt;
  const auto property = type->second.find(std::string(*name));
  if (property == type->second.end()) return std::nullopt;
  return property->second;
}

bool store_cell(const dir_graph::DirGraph& graph, ColumnStore& store, const ColumnWrite& write) {
  if (const auto slot = store.schema()->slot_of(write.property_key)) {
    return store.set_at_slot(write.row, *slot, write.value);
  }
  // The cell is empty already; a column for it would only widen the store.
  if (write.value.is_null() && !store.contains_value(write.row, write.property_key)) return true;
  const auto stored = store.set(write.row, write.property_key, write.value, recorded_type(graph, write));
  return stored.has_value() && *stored;
}

}  // namespace

std::optional<NodeSite> locate_node(const dir_graph::DirGraph& graph, std::uint32_t node) {
  if (graph.backend.disk() != nullptr) {
    const auto type = graph.backend.node_type_of(node);
    if (!type.has_value()) return std::nullopt;
    return NodeSite{.type = *type, .row = std::nullopt};
  }
  const dir_graph::NodeData* record = graph.backend.node_weight(node);
  if (record == nullptr) return std::nullopt;
  return NodeSite{.type = record->node_type, .row = record->properties.columnar_row()};
}

ColumnWriteOutcome write_column_master(dir_graph::DirGraph& graph, const ColumnWrite& write, bool want_old) {
  note_before_images(graph.backend, write.node);
  GraphBackend& storage = graph.backend.innermost_mut();
  record_cell_pre_image(storage, write);
  storage::SharedColumnStore* handle = storage.column_store_mut(write.type_key);
  if (handle == nullptr) return {};
  ColumnWriteOutcome outcome;
  if (want_old) outcome.previous = (*handle)->get_cow(write.row, write.property_key);
  if (!store_cell(graph, storage::make_private(*handle), write)) return {};
  // A mapped storage's lookup indexes are built from the cells, so they go with the write.
  if (storage::mapped::MappedGraph* mapped = storage.mapped_mut()) mapped->invalidate_property_index();
  journal_upserts(graph.backend, write.node);
  outcome.written = true;
  return outcome;
}

}  // namespace ombrel::graph::languages::cypher::executor
