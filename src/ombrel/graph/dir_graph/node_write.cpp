/*
 * Inserts nodes whose properties live as rows of a column store per node type, and answers the
 * clock, schema and allocation questions around such a write. Both overloads of insert_node_routed
 * end in insert_node_routed_keeping_names, which stamps provenance, turns names into keys, readies
 * the type's store, pushes the row and then adds the node record that points at it. Metadata and
 * column schema have to be extended before the store is made, since a new store is created from
 * both. A NodeShapeMemo carried from row to row lets later nodes of the same shape skip that
 * recording.
 */
#include "ombrel/graph/dir_graph/node_write.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "ombrel/graph/dir_graph/column_store_undo.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/node_shape_memo.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using datatypes::OmError;
using datatypes::Value;
using storage::KeyValue;

constexpr std::int64_t kNanosPerDay = std::int64_t{86400} * 1000000000;

}  // namespace

datatypes::Timestamp wall_clock_timestamp(bool local) {
  return wall_clock_timestamp(std::chrono::system_clock::now(), local);
}

datatypes::Timestamp wall_clock_timestamp(std::chrono::system_clock::time_point instant, bool local) {
  std::int64_t offset = 0;
  if (local) {
    // The offset is the one in force at `instant`, in seconds east of UTC, so daylight saving
    // follows the date converted and not the current one.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
    std::tm parts{};
    if (localtime_r(&seconds, &parts) != nullptr) offset = static_cast<std::int64_t>(parts.tm_gmtoff);
  }
  const std::int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count() + offset * 1000000000;
  // Rounds the day down, also before 1970, where plain division would round towards zero. For
  // nanos = -1 the day is (-1 - 86400000000000 + 1) / 86400000000000 = -1 and `within` is
  // 86399999999999, which gives 86399 seconds and 999999999 nanoseconds. With day 0, `within`
  // would be negative and the unsigned casts would wrap.
  const std::int64_t day = nanos >= 0 ? nanos / kNanosPerDay : (nanos - kNanosPerDay + 1) / kNanosPerDay;
  const std::int64_t within = nanos - day * kNanosPerDay;
  return datatypes::Timestamp{*datatypes::Date::from_days(day), static_cast<std::uint32_t>(within / 1000000000),
                              static_cast<std::uint32_t>(within % 1000000000)};
}

namespace {

// The row's (key, value) pairs, every name registered; the collision stops before the type.
std::expected<std::vector<KeyValue>, OmError> intern_row(DirGraph& graph, const NamedProperties& properties) {
  // The pairs follow the map's iteration order, which lets the memo line keys up with names by
  // position. The values are copied, so `properties` stays whole on this path.
  std::vector<KeyValue> row;
  row.reserve(properties.size());
  for (const auto& [name, value] : properties) {
    const InternedKey key = InternedKey::from_name(name);
    if (auto registered = graph.interner.try_register(key, name); !registered) {
      return std::unexpected(OmError{OmError::InternerCollision{std::move(registered.error())}});
    }
    row.emplace_back(key, value);
  }
  return row;
}

// Adds the names the type's metadata lacks, each with the type name of the value at hand; a name
// already there keeps its recorded type. Nulls are passed over, as they tell nothing about the
// column's type. With `name` known and a row of name, age = 3 and note = null, `added` holds just
// `age`.
void record_new_metadata(DirGraph& graph, std::string_view node_type, const NamedProperties& properties) {
  const auto known = graph.node_type_metadata->find(node_type);
  PropertyTypes added;
  for (const auto& [name, value] : properties) {
    if (value.is_null()) continue;
    if (known != graph.node_type_metadata->end() && known->second.contains(name)) continue;
    added.emplace(name, std::string(value.type_name()));
  }
  if (!added.empty()) upsert_node_type_metadata(graph, node_type, added);
}

std::vector<InternedKey> row_keys(const std::vector<KeyValue>& row) {
  std::vector<InternedKey> keys;
  keys.reserve(row.size());
  for (const auto& [key, value] : row) keys.push_back(key);
  return keys;
}

// Makes sure the type's schema has a slot for each key of the row, null values included, unlike
// the metadata. A type without a schema gets one even when the row is empty.
void extend_column_schema(DirGraph& graph, std::string_view node_type, const std::vector<KeyValue>& row) {
  std::vector<InternedKey> keys = row_keys(row);
  // Sorting makes the order in which new keys are added independent of the hash map's iteration
  // order.
  std::sort(keys.begin(), keys.end());
  const auto current = graph.type_schemas->find(node_type);
  if (current != graph.type_schemas->end() &&
      std::all_of(keys.begin(), keys.end(), [&](InternedKey k) { return current->second->slot_of(k).has_value(); })) {
    return;
  }
  TypeSchemas& schemas = type_schemas_mut(graph);
  auto& slot = schemas[std::string(node_type)];
  // New keys go into a copy that then replaces the old pointer, so whoever still shares the old
  // schema sees no change in it. `current` is not used past this stage, because the map may have
  // been modified since it was read.
  auto schema = slot != nullptr ? std::make_shared<TypeSchema>(*slot) : std::make_shared<TypeSchema>();
  for (const InternedKey key : keys) (void)schema->add_key(key);
  slot = std::move(schema);
}

// A store for the type on the heap: created when missing, a mapped one turned into a private
// heap copy once.
std::expected<void, OmError> ensure_column_store_for_push(DirGraph& graph, std::string_view node_type,
                                                          InternedKey type_key) {
  const storage::ColumnStore* existing = graph.backend.column_store(type_key);
  if (existing == nullptr) {
    auto created = storage::ColumnStore::create(type_schema_of(graph, node_type), declared_column_types(graph, node_type),
                                                graph.interner);
    if (!created) return std::unexpected(std::move(created.error()));
    graph.backend.install_column_store(type_key, std::make_shared<storage::ColumnStore>(std::move(*created)));
    return {};
  }
  // A store without a base is already on the heap and takes rows as it is.
  if (existing->base() == nullptr) return {};
  storage::SharedColumnStore taken = graph.backend.take_column_store(type_key);
  try {
    storage::ColumnStore& store = storage::make_private(taken);
    auto materialized = store.materialize_for_append(declared_column_types(graph, node_type), graph.interner);
    // The store goes back to the backend before the result is looked at, so a materialisation that
    // returns an error does not lose it either.
    graph.backend.install_column_store(type_key, std::move(taken));
    return materialized;
  } catch (...) {
    graph.backend.install_column_store(type_key, std::move(taken));  // the store is not lost with the failure
    throw;
  }
}

// The row's pairs, the names registered, the type registered, the names recorded in the type's
// metadata and column schema: what a node of a shape not yet remembered needs first.
std::expected<std::vector<KeyValue>, OmError> record_shape(DirGraph& graph, std::string_view node_type,
                                                          const NamedProperties& properties) {
  // Names and type are registered first: a collision in either returns before metadata or column
  // schema is touched.
  auto row = intern_row(graph, properties);
  if (!row) return row;
  if (auto registered = graph.interner.try_register(InternedKey::from_name(node_type), node_type); !registered) {
    return std::unexpected(OmError{OmError::InternerCollision{std::move(registered.error())}});
  }
  record_new_metadata(graph, node_type, properties);
  extend_column_schema(graph, node_type, *row);
  return row;
}

// The row's pairs under keys already made sure of, the values moved out of `properties`.
std::expected<std::vector<KeyValue>, OmError> known_row(const std::vector<InternedKey>& keys,
                                                       NamedProperties& properties) {
  // Pairs each value with a key by position, which is right only after keys_of() has matched this
  // very map. The names stay in `properties` with moved-from values. No error arises here; the
  // return type is that of record_shape() so that the caller can choose between the two in one
  // expression.
  std::vector<KeyValue> row;
  row.reserve(keys.size());
  auto key = keys.begin();
  for (auto& [name, value] : properties) row.emplace_back(*key++, std::move(value));
  return row;
}

// The disk slot of a new node records its column-store row.
void record_disk_row(DirGraph& graph, std::uint32_t node, std::uint32_t row) {
  // Does nothing unless the innermost storage is a disk graph that has a slot for the node. The
  // slot is read, changed and written back whole, which keeps its other fields.
  auto* disk = std::get_if<storage::disk::DiskGraph>(&graph.backend.innermost_mut().storage_mut());
  if (disk == nullptr || node >= disk->node_slot_bound()) return;
  storage::disk::DiskNodeSlot slot = disk->node_slot(node);
  slot.row = row;
  disk->set_node_slot(node, slot);
}

}  // namespace

std::vector<std::pair<std::string, Value>> provenance_props(const DirGraph& graph) {
  return provenance_props(graph, std::chrono::system_clock::now());
}

std::vector<std::pair<std::string, Value>> provenance_props(const DirGraph& graph,
                                                            std::chrono::system_clock::time_point instant) {
  std::vector<std::pair<std::string, Value>> props;
  props.reserve(3);
  props.emplace_back("updated_at", Value::timestamp(wall_clock_timestamp(instant, true)));
  if (graph.git_sha.has_value()) props.emplace_back("git_sha", Value::string(*graph.git_sha));
  if (graph.modified_by.has_value()) props.emplace_back("modified_by", Value::string(*graph.modified_by));
  return props;
}

std::unordered_map<std::string, std::string> declared_column_types(const DirGraph& graph,
                                                                  std::string_view node_type) {
  const auto found = graph.node_type_metadata->find(node_type);
  if (found == graph.node_type_metadata->end()) return {};
  return {found->second.begin(), found->second.end()};
}

std::shared_ptr<const TypeSchema> type_schema_of(const DirGraph& graph, std::string_view node_type) {
  const auto found = graph.type_schemas->find(node_type);
  return found != graph.type_schemas->end() ? found->second : std::make_shared<const TypeSchema>();
}

bool auto_timestamp_for_node_type(const DirGraph& graph, std::string_view node_type) {
  if (!graph.schema_definition.has_value()) return false;
  const auto found = graph.schema_definition->node_schemas.find(std::string(node_type));
  // No declared schema, no entry for the type and an unset flag all count as false.
  return found != graph.schema_definition->node_schemas.end() && found->second.auto_timestamp.value_or(false);
}

bool auto_timestamp_for_connection(const DirGraph& graph, std::string_view connection_type) {
  if (!graph.schema_definition.has_value()) return false;
  const auto& declared = graph.schema_definition->connection_schemas;
  const auto found = declared.find(std::string(connection_type));
  return found != declared.end() && found->second.auto_timestamp.value_or(false);
}

std::expected<std::uint32_t, OmError> insert_node_routed(DirGraph& graph, Value id, Value title,
                                                         std::string_view node_type, NamedProperties properties) {
  // A fresh memo remembers nothing, so keys_of() misses and the node takes the full recording
  // path.
  NodeShapeMemo memo;
  return insert_node_routed(graph, std::move(id), std::move(title), node_type, std::move(properties), memo);
}

std::expected<std::uint32_t, OmError> insert_node_routed(DirGraph& graph, Value id, Value title,
                                                         std::string_view node_type, NamedProperties properties,
                                                         NodeShapeMemo& memo) {
  return insert_node_routed_keeping_names(graph, std::move(id), std::move(title), node_type, properties, memo);
}

std::uint64_t node_copy_allocation(const DirGraph& graph, std::string_view node_type) {
  const storage::ColumnStoreMap& stores = graph.backend.column_stores();
  const auto found = stores.find(InternedKey::from_name(node_type));
  if (found == stores.end() || found->second == nullptr) return 0;
  // More than one owner of the handle means the store as a whole is shared, and the store is told
  // so when it works out the size of the copy.
  return found->second->shared_copy_allocation(found->second.use_count() > 1);
}

std::uint64_t node_push_allocation(const DirGraph& graph, std::string_view node_type,
                                   const NamedProperties& properties) {
  const storage::ColumnStore* store = graph.backend.column_store(InternedKey::from_name(node_type));
  if (store == nullptr) return 0;
  std::uint64_t bytes = 0;
  for (const auto& [name, value] : properties) {
    // Only strings are counted. For name = "Ada" and age = 36 just the column of `name` is asked;
    // a name without a slot or column yet adds nothing.
    if (!value.is(datatypes::Kind::String)) continue;
    const auto slot = store->slot_of(InternedKey::from_name(name));
    const storage::column_store::TypedColumn* column = slot ? store->column(*slot) : nullptr;
    if (column != nullptr) bytes += column->push_allocation(value);
  }
  return bytes;
}

std::expected<std::uint32_t, OmError> insert_node_routed_keeping_names(DirGraph& graph, Value id, Value title,
                                                                       std::string_view node_type,
                                                                       NamedProperties& properties,
                                                                       NodeShapeMemo& memo) {
  if (auto_timestamp_for_node_type(graph, node_type)) {
    // Stamping comes before the memo is asked, because the stamped names are part of the shape. A
    // value the caller gave under one of these names is overwritten.
    for (auto& [name, value] : provenance_props(graph)) properties.insert_or_assign(name, std::move(value));
  }
  const InternedKey type_key = InternedKey::from_name(node_type);
  // The pointer leads into the memo itself. It stays good to the end of the call because
  // remember(), which replaces the keys, runs only when it is null.
  const std::vector<InternedKey>* known_keys = memo.keys_of(node_type, properties);
  auto row = known_keys != nullptr ? known_row(*known_keys, properties) : record_shape(graph, node_type, properties);
  if (!row) return std::unexpected(std::move(row.error()));
  // A store made for the statement is recorded before it is made, so that a failure at any
  // later step removes it; an existing one after a mapped store is turned into heap columns,
  // whose count its reversal cuts back to.
  const bool was_absent = graph.backend.column_store(type_key) == nullptr;
  if (was_absent) capture_column_store_append(graph.backend, type_key, true);
  if (auto ensured = ensure_column_store_for_push(graph, node_type, type_key); !ensured) {
    return std::unexpected(std::move(ensured.error()));
  }
  if (!was_absent) capture_column_store_append(graph.backend, type_key, false);
  storage::SharedColumnStore* handle = graph.backend.column_store_mut(type_key);
  // The handle may be shared with another graph, so it is made private before the first write to
  // the store.
  storage::ColumnStore& store = storage::make_private(*handle);
  // Id, title and row are pushed in step, one of each per node. When push_row fails, id and title
  // are already in the store, and the undo captured above is what takes them back.
  store.push_id(id);
  store.push_title(title);
  // Slots are used only when the shape is known and the store still has the schema they were read
  // from. In a run of like rows the first goes through push_row and fills the memo, and the second
  // goes through push_row_at. If the schema is replaced in between, `slots` is empty, push_row
  // runs again and the slots are read anew.
  const std::span<const std::uint16_t> slots = known_keys != nullptr ? memo.slots_in(store) : std::span<const std::uint16_t>();
  const auto pushed = slots.empty() ? store.push_row(*row) : store.push_row_at(*row, slots);
  if (!pushed) return std::unexpected(pushed.error());
  // remember() has to run before remember_slots(), which looks up the keys it stored and gives up
  // when no names are held. `properties` has not changed since the row was built from it, so names
  // and keys still agree in order.
  if (known_keys == nullptr) memo.remember(graph, node_type, properties, row_keys(*row));
  if (slots.empty()) memo.remember_slots(store);
  // The record's own id and title are null, since both were pushed to the store; the record
  // carries the type key and the row number.
  const auto node = graph.backend.add_node(
      NodeData{Value::null(), Value::null(), type_key, storage::PropertyStorage(storage::PropertyStorage::Columnar{*pushed})});
  if (!node) return node;
  // Logging and the disk slot need the node index, so they come after add_node has succeeded. The
  // recording layer is looked for at the outside of the backend, the disk graph at its innermost
  // layer.
  if (auto* recording = std::get_if<storage::recording::RecordingGraph>(&graph.backend.storage_mut())) {
    recording->note_wal_node(*node, true);
  }
  record_disk_row(graph, *node, *pushed);
  return node;
}

}  // namespace ombrel::graph::dir_graph
