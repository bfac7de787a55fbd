/*
 * Applies queued node creations and updates to the graph in chunks. add_action only queues until a
 * chunked load has enough creations, and execute flushes the rest; both go through flush_chunk,
 * which runs creations before updates. For creations, the column stores of the types involved are
 * taken out of the storage, appended to row by row and put back, even when a row fails. Updates
 * then go through the backend one at a time, by conflict mode. The first error ends the chunk, and
 * work already applied is kept.
 */
#include "ombrel/graph/mutation/batch_processor.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "ombrel/graph/dir_graph/column_store_undo.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/columnar_rebuild.hpp"
#include "ombrel/graph/dir_graph/node_write.hpp"
#include "ombrel/graph/dir_graph/type_index_appends.hpp"
#include "ombrel/graph/write_hooks.hpp"

namespace ombrel::graph::mutation {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using storage::ColumnStore;
using storage::InternedKey;
using storage::SharedColumnStore;

// Serves both as the largest chunk and as the load size from which chunking starts.
constexpr std::size_t kChunk = 1000;
constexpr std::string_view kProvisional = "_provisional";

std::expected<InternedKey, std::string> register_name(DirGraph& graph, std::string_view name) {
  const InternedKey key = InternedKey::from_name(name);
  if (auto registered = graph.interner.try_register(key, name); !registered) {
    return std::unexpected(registered.error().message());
  }
  return key;
}

// What a chunk appends to for one type: its store, taken out of the storage while rows are
// appended to it, and the type's list in the type index (opened once the stores are taken).
struct TypeWork {
  // Null while the type has no store; create_node then makes one and leaves it here for the type's
  // later creations.
  SharedColumnStore store;
  std::optional<dir_graph::TypeIndexAppends> index;
};
using WorkingSet = std::map<std::string, TypeWork, std::less<>>;

// Takes each existing store out (made private and appendable) and records every type's
// pre-image; a type without a store gets one at its first creation.
std::expected<WorkingSet, std::string> take_stores(DirGraph& graph, const std::vector<NodeCreation>& creations) {
  WorkingSet stores;
  for (const NodeCreation& creation : creations) {
    // A type is taken once per chunk however many creations name it; a second take would find its
    // store already gone.
    if (stores.contains(creation.node_type)) continue;
    const InternedKey key = InternedKey::from_name(creation.node_type);
    SharedColumnStore taken = graph.backend.take_column_store(key);
    if (taken == nullptr) {
      // With no store there is nothing to measure, so the pre-image holds zero rows, zero columns
      // and an empty schema.
      dir_graph::append_column_store_pre_image(graph.backend, key, true, 0, 0,
                                               std::make_shared<const dir_graph::TypeSchema>());
      stores.emplace(creation.node_type, TypeWork{});
      continue;
    }
    // The store is held by a shared pointer, so it is made private first; otherwise rows appended
    // here could show up for other holders.
    ColumnStore& store = storage::make_private(taken);
    if (auto ready = store.materialize_for_append(dir_graph::declared_column_types(graph, creation.node_type), graph.interner); !ready) {
      graph.backend.install_column_store(key, std::move(taken));
      return std::unexpected(ready.error().message());
    }
    // The counts are read before this chunk appends a row, so they describe the store as it was
    // ahead of the creations.
    dir_graph::append_column_store_pre_image(graph.backend, key, false, store.row_count(), store.column_count(),
                                             store.schema());
    stores.emplace(creation.node_type, TypeWork{.store = std::move(taken), .index = std::nullopt});
  }
  return stores;
}

// Also runs after a failed creation. A store is still null when its type had none and no creation
// got as far as making one; those entries are skipped.
void install_stores(DirGraph& graph, WorkingSet& stores) {
  for (auto& [type, work] : stores) {
    SharedColumnStore& store = work.store;
    if (store != nullptr) graph.backend.install_column_store(InternedKey::from_name(type), std::move(store));
  }
}

// Appends one creation's row and record; gives (node, row).
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> create_node(DirGraph& graph, NodeCreation& creation,
                                                                               TypeWork& work) {
  SharedColumnStore& store = work.store;
  auto key = register_name(graph, creation.node_type);
  if (!key) return std::unexpected(std::move(key.error()));
  if (store == nullptr) {
    auto created = ColumnStore::create(dir_graph::type_schema_of(graph, creation.node_type),
                                       dir_graph::declared_column_types(graph, creation.node_type), graph.interner);
    if (!created) return std::unexpected(created.error().message());
    store = std::make_shared<ColumnStore>(std::move(*created));
  }
  // Id, title and properties are pushed for the same row, and push_row gives that row's number.
  store->push_id(creation.id);
  store->push_title(creation.title);
  const auto row = store->push_row(creation.properties);
  if (!row) return std::unexpected(row.error().message());
  // The node record has null for id and title because the values live in the column store; the
  // record refers to them by row number alone.
  const auto node = graph.backend.add_node(
      dir_graph::NodeData{Value::null(), Value::null(), *key, storage::PropertyStorage(storage::PropertyStorage::Columnar{*row})});
  if (!node) return std::unexpected(node.error().message());
  // This looks at the outer storage, while record_disk_rows reaches through to the innermost one.
  // The id goes into the journal entry itself.
  if (auto* recording = std::get_if<storage::recording::RecordingGraph>(&graph.backend.storage_mut());
      recording != nullptr && recording->journaling) {
    recording->ops.emplace_back(storage::recording::NodeIdentityOp{true, *node, *key, creation.id});
  }
  // The list must already be open: apply_creations fills `index` for each type before the first
  // creation.
  work.index->push(*node);
  write_hooks::note_node_created(graph, *node, creation.node_type);
  return std::pair{*node, *row};
}

// The disk slots of new nodes name their column-store rows.
void record_disk_rows(DirGraph& graph, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& created) {
  auto* disk = std::get_if<storage::disk::DiskGraph>(&graph.backend.innermost_mut().storage_mut());
  if (disk == nullptr) return;
  for (const auto& [node, row] : created) {
    if (node >= disk->node_slot_bound()) continue;
    // The slot is read, changed and written back whole, so its other fields keep their values.
    storage::disk::DiskNodeSlot slot = disk->node_slot(node);
    slot.row = row;
    disk->set_node_slot(node, slot);
  }
}

// A property may sit in a column store row or in the node's own map, so both forms are covered; a
// node without a view holds nothing.
bool holds_provisional(const DirGraph& graph, std::uint32_t node, InternedKey provisional) {
  const auto view = graph.backend.node_view(node);
  if (!view.has_value()) return false;
  if (view->store() != nullptr) return view->store()->contains_value(view->row(), provisional);
  const storage::PropertyMap* map = view->node().properties.map();
  return map != nullptr && map->contains(provisional);
}

// Reduces a write result to success or an error text, dropping any value it carries.
std::expected<void, std::string> written(const storage::PropertyWrite& write) {
  if (!write) return std::unexpected(write.error().message());
  return {};
}

// Applies one update by its mode; a node that is gone is left alone (false).
std::expected<bool, std::string> apply_update(DirGraph& graph, NodeUpdate& update, InternedKey provisional) {
  storage::backend::GraphBackend& backend = graph.backend;
  // False is not an error: apply_updates then neither counts the update nor tells the indexes.
  if (update.mode == ConflictMode::Skip || backend.node_weight(update.node) == nullptr) return false;
  const std::uint32_t node = update.node;
  // Preserve only fills gaps. A node with a=1 and a null title, given a=2, b=3 and a title, keeps
  // a=1 and gains b=3 and the title.
  if (update.mode == ConflictMode::Preserve) {
    if (update.title.has_value()) {
      const auto current = backend.get_node_title(node);
      if (!current.has_value() || current->is_null()) backend.set_node_title(node, std::move(*update.title));
    }
    for (auto& [key, value] : update.properties) {
      if (auto done = written(backend.set_node_property_if_absent(node, key, std::move(value))); !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
    return true;
  }
  if (update.title.has_value()) backend.set_node_title(node, std::move(*update.title));
  if (update.mode == ConflictMode::Replace) {
    if (auto done = written(backend.replace_node_properties(node, std::move(update.properties))); !done) {
      return std::unexpected(std::move(done.error()));
    }
    return true;
  }
  // Update and Sum share this path: a stored 2 and a given 3 end as 3 under either mode.
  // Properties the update does not name are not touched.
  for (auto& [key, value] : update.properties) {
    if (auto done = written(backend.set_node_property(node, key, std::move(value))); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  // The null is written only if the marker is there, which spares other nodes a needless write.
  if (holds_provisional(graph, node, provisional)) {
    if (auto done = written(backend.set_node_property(node, provisional, Value::null())); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  return true;
}

// Tells the indexes that the whole node changed; the type is looked up only when one listens.
void note_node_written(DirGraph& graph, std::uint32_t node) {
  if (!write_hooks::watches_property_writes(graph)) return;
  const auto type = graph.backend.node_type_of(node);
  if (!type.has_value()) return;
  if (const auto name = graph.interner.try_resolve(*type)) write_hooks::note_property_written(graph, node, *name, std::nullopt);
}

}  // namespace

// An expected 250 gives a chunk size of 250 without chunking, 1000 gives 1000 with chunking, and
// 5000 also gives 1000 with chunking.
BatchProcessor::BatchProcessor(std::size_t expected)
    : chunk_size_(std::min(expected, kChunk)), chunked_(expected >= kChunk) {
  creations_.reserve(chunk_size_);
  updates_.reserve(chunk_size_);
}

std::expected<void, std::string> BatchProcessor::add_action(NodeAction action, DirGraph& graph) {
  if (auto* creation = std::get_if<NodeCreation>(&action)) {
    creations_.push_back(std::move(*creation));
  } else {
    updates_.push_back(std::move(std::get<NodeUpdate>(action)));
  }
  // Only pending creations trigger a flush. Updates wait along with them, so a chunked load made
  // up of updates alone is applied in one go by execute.
  if (chunked_ && creations_.size() >= chunk_size_) return flush_chunk(graph);
  return {};
}

std::expected<BatchTotals, std::string> BatchProcessor::execute(DirGraph& graph) && {
  // A chunked load whose last creation filled a chunk has nothing left and skips this. An
  // unchunked one flushes even when empty, so its single pass still registers "_provisional".
  if (!chunked_ || !creations_.empty() || !updates_.empty()) {
    if (auto flushed = flush_chunk(graph); !flushed) return std::unexpected(std::move(flushed.error()));
  }
  dir_graph::maybe_spill_columns(graph);
  return totals_;
}

std::expected<void, std::string> BatchProcessor::flush_chunk(DirGraph& graph) {
  const auto start = std::chrono::steady_clock::now();
  auto applied = apply_creations(graph);
  // Updates run only if the creations succeeded. Both queues are cleared either way, so a failed
  // chunk is never applied a second time.
  if (applied) applied = apply_updates(graph);
  creations_.clear();
  updates_.clear();
  totals_.seconds += std::max(0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return applied;
}

std::expected<void, std::string> BatchProcessor::apply_creations(DirGraph& graph) {
  auto stores = take_stores(graph, creations_);
  if (!stores) return std::unexpected(std::move(stores.error()));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> created;
  created.reserve(creations_.size());
  // Type lists are opened only after the stores of all types have been taken, and before
  // create_node pushes to them.
  for (auto& [type, work] : *stores) work.index.emplace(graph, type);
  std::expected<void, std::string> result;
  for (NodeCreation& creation : creations_) {
    auto made = create_node(graph, creation, stores->find(creation.node_type)->second);
    if (!made) {
      result = std::unexpected(std::move(made.error()));
      // Leaves the loop instead of returning, because the stores must still go back into the
      // storage and the nodes already created still need their disk rows recorded.
      break;
    }
    created.push_back(*made);
    ++totals_.created;
  }
  install_stores(graph, *stores);
  record_disk_rows(graph, created);
  return result;
}

// The key is registered once per chunk, before any update. An error returns at once, leaving
// earlier updates applied and counted.
std::expected<void, std::string> BatchProcessor::apply_updates(DirGraph& graph) {
  auto provisional = register_name(graph, kProvisional);
  if (!provisional) return std::unexpected(std::move(provisional.error()));
  for (NodeUpdate& update : updates_) {
    auto applied = apply_update(graph, update, *provisional);
    if (!applied) return std::unexpected(std::move(applied.error()));
    if (!*applied) continue;
    // Reported after the write, so an index that reads the node sees its new values.
    note_node_written(graph, update.node);
    ++totals_.updated;
  }
  return {};
}

}  // namespace ombrel::graph::mutation
