/*
 * Rebuilds the column stores of a graph's node types and moves stores to files when they outgrow
 * the memory limit. A rebuild first settles the schemas and the lists of live nodes, then fills
 * new stores from the old ones and from the records' own maps. Only when every store is built are
 * the records pointed at their new rows and the stores swapped in, because the filling still reads
 * the old state. Spilling runs last, on the installed stores, and can also be called alone.
 */
#include "ombrel/graph/dir_graph/columnar_rebuild.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/io/spill_dir.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using datatypes::OmError;
using storage::KeyValue;
using storage::SharedColumnStore;
using Lists = std::unordered_map<std::string, std::vector<std::uint32_t>>;

OmError collision_error(datatypes::InternerCollision collision) {
  return OmError(OmError::InternerCollision{std::move(collision)});
}

// Interning the names may add them to the graph's interner, hence the mutable graph. A type
// declared without properties still gets an empty schema.
std::expected<TypeSchemas, OmError> schemas_from_metadata(DirGraph& graph) {
  TypeSchemas schemas;
  for (const auto& [type, properties] : *graph.node_type_metadata) {
    TypeSchema schema;
    for (const auto& [name, declared] : properties) {  // a std::map: names ascending
      auto key = graph.interner.get_or_intern(name);
      if (!key) return std::unexpected(collision_error(std::move(key.error())));
      if (auto slot = schema.add_key(*key); !slot) return std::unexpected(std::move(slot.error()));
    }
    schemas.emplace(type, std::make_shared<const TypeSchema>(std::move(schema)));
  }
  return schemas;
}

// Adds the keys of the record's own map, ascending by key value; a columnar record adds none.
std::expected<void, OmError> add_map_keys(TypeSchema& schema, const NodeData& record) {
  const storage::PropertyMap* map = record.properties.map();
  if (map == nullptr) return {};
  std::vector<InternedKey> keys;
  keys.reserve(map->size());
  for (const auto& entry : *map) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  for (const InternedKey key : keys) {
    if (auto slot = schema.add_key(key); !slot) return std::unexpected(std::move(slot.error()));
  }
  return {};
}

// Keys are offered to a type's schema node by node, sorted within each record: a first node with
// keys 7 and 2 and a second with key 5 give the order 2, 7, 5. A type whose records are all
// columnar ends up with an empty schema, since the map entry is made before the record is looked
// at.
std::expected<TypeSchemas, OmError> schemas_from_nodes(const DirGraph& graph) {
  std::map<std::string, TypeSchema, std::less<>> built;
  for (const std::uint32_t node : graph.backend.node_indices()) {
    const NodeData* record = graph.backend.node_weight(node);
    if (record == nullptr) continue;
    auto type = graph.interner.resolve(record->node_type);
    if (!type) return std::unexpected(std::move(type.error()));
    if (auto added = add_map_keys(built[std::string(*type)], *record); !added) return std::unexpected(added.error());
  }
  TypeSchemas schemas;
  for (auto& [type, schema] : built) schemas.emplace(type, std::make_shared<const TypeSchema>(std::move(schema)));
  return schemas;
}

// A type that has nodes but neither a schema nor a store (its nodes keep their own maps, and
// a save would otherwise leave their properties out) gets its schema from those maps.
std::expected<void, OmError> add_missing_schemas(DirGraph& graph, const Lists& lists) {
  for (const auto& [type, nodes] : lists) {
    // A type that has a store but no schema is left alone here; build_stores then skips it and its
    // old store stays.
    if (graph.type_schemas->contains(type) || graph.backend.column_store(InternedKey::from_name(type)) != nullptr) continue;
    TypeSchema schema;
    for (const std::uint32_t node : nodes) {
      if (const NodeData* record = graph.backend.node_weight(node)) {
        if (auto added = add_map_keys(schema, *record); !added) return added;
      }
    }
    type_schemas_mut(graph).emplace(type, std::make_shared<const TypeSchema>(std::move(schema)));
  }
  return {};
}

// Works only on a graph with no schemas at all. The nodes are consulted when the metadata succeeds
// but names no type; an error from the metadata is returned and not hidden by the fallback.
std::expected<void, OmError> ensure_schemas(DirGraph& graph) {
  if (!graph.type_schemas->empty()) return {};
  auto schemas = schemas_from_metadata(graph);
  if (schemas && schemas->empty()) schemas = schemas_from_nodes(graph);
  if (!schemas) return std::unexpected(std::move(schemas.error()));
  graph.type_schemas = std::make_shared<TypeSchemas>(std::move(*schemas));
  return {};
}

// The type index as owned lists of live nodes only, base and removed names folded in.
Lists live_type_lists(DirGraph& graph) {
  Lists lists;
  for (const auto& [type, nodes] : graph.type_indices.iter()) {
    // The entry is made even if no node of the type is alive, so such a type keeps an empty list
    // and, given a schema, gets a store with no rows.
    std::vector<std::uint32_t>& list = lists[std::string(type)];
    list.reserve(nodes.size());
    for (const std::uint32_t node : nodes) {
      if (graph.backend.node_weight(node) != nullptr) list.push_back(node);
    }
  }
  // The index is replaced at this point, so it stays replaced even if a later step of the rebuild
  // fails.
  graph.type_indices.replace_with(lists);
  return lists;
}

// The id, title and properties a node brings into its type's new store.
void node_row(const DirGraph& graph, const NodeData& record, Value& id, Value& title, std::vector<KeyValue>& props) {
  // The caller reuses one buffer for all nodes, so the previous node's properties must go first.
  props.clear();
  const auto row = record.properties.columnar_row();
  const storage::ColumnStore* current = row ? graph.backend.column_store(record.node_type) : nullptr;
  if (const storage::PropertyMap* map = record.properties.map()) {
    props.assign(map->begin(), map->end());
  }
  // Covers a record with its own map and a columnar record whose type has no store: id and title
  // are then taken from the record itself.
  if (current == nullptr) {
    id = record.id;
    title = record.title;
    return;
  }
  // A columnar record holds Null for id and title after a rebuild, so both are read through the
  // view of its old row and turned into owned values for the new store.
  const storage::NodeView view(record, current, *row);
  id = std::move(view.id()).into_owned();
  title = std::move(view.title()).into_owned();
  current->row_properties_into(*row, props);
}

// The type's new store: a column per key of its schema, then one per further column of the
// current store, typed as that column is, so that a column the metadata does not declare keeps
// its slot and its kind (a mixed column stays mixed) instead of taking the kind of its first
// value.
std::expected<storage::ColumnStore, OmError> seeded_store(const DirGraph& graph, std::string_view type,
                                                          std::shared_ptr<const TypeSchema> schema) {
  storage::column_store::DeclaredTypes declared;
  if (const auto meta = graph.node_type_metadata->find(type); meta != graph.node_type_metadata->end()) {
    declared.insert(meta->second.begin(), meta->second.end());
  }
  auto store = storage::ColumnStore::create(std::move(schema), declared, graph.interner);
  if (!store) return store;
  const storage::ColumnStore* current = graph.backend.column_store(InternedKey::from_name(type));
  if (current == nullptr) return store;
  const auto keys = current->schema()->keys();
  for (std::size_t slot = 0; slot < keys.size(); ++slot) {
    const auto* column = current->column(static_cast<std::uint16_t>(slot));
    // With schema keys a and b and a current store holding b and c, only c is appended, which
    // gives a, b, c.
    if (column == nullptr || store->schema()->slot_of(keys[slot])) continue;
    const auto kind = storage::column_store::kind_name(column->kind());
    if (auto added = store->append_column_typed(keys[slot], kind); !added) return std::unexpected(added.error());
  }
  return store;
}

// A rebuild moves values and never converts one: an integer that meets a float column turns
// that column mixed before it is pushed, where the push would have stored it as a float.
void keep_integers_exact(storage::ColumnStore& store, std::span<const KeyValue> props) {
  // An integer 3 meeting a Float64 column that holds 1.5 makes the column mixed, and 3 stays an
  // integer. Once mixed, the column no longer passes the kind test, so later integers leave it as
  // it is. Keys without a slot in the store are passed over.
  for (const auto& [key, value] : props) {
    if (!value.is(datatypes::Kind::Int64)) continue;
    const auto slot = store.schema()->slot_of(key);
    if (slot && store.column(*slot)->kind() == storage::column_store::ColumnKind::Float64) store.demote_to_mixed(*slot);
  }
}

// A store being filled, together with the nodes behind its rows. Both grow together, so that
// point_records_at_rows can use an index into the list as the row number.
struct NewStore {
  SharedColumnStore store;
  std::vector<std::uint32_t> rows;  // row i belongs to rows[i]
};

// Fills every new store apart from the graph, which is only read here. An error can therefore drop
// all of them and leave records and installed stores as they were.
std::expected<std::map<std::string, NewStore>, OmError> build_stores(const DirGraph& graph, Lists& lists,
                                                                     std::unordered_set<InternedKey, storage::InternedKeyHash>& skipped) {
  std::map<std::string, NewStore> built;
  std::vector<KeyValue> props;
  for (auto& [type, nodes] : lists) {
    const auto schema = graph.type_schemas->find(type);
    if (schema == graph.type_schemas->end()) {
      // Nodes of this type may still refer to rows of the existing store, so the type is noted and
      // install_stores keeps that store.
      skipped.insert(InternedKey::from_name(type));
      continue;
    }
    auto store = seeded_store(graph, type, schema->second);
    if (!store) return std::unexpected(std::move(store.error()));
    NewStore entry{std::make_shared<storage::ColumnStore>(std::move(*store)), {}};
    entry.rows.reserve(nodes.size());
    // Sorting fixes the row order: nodes 9, 4 and 6 become rows 2, 0 and 1.
    std::sort(nodes.begin(), nodes.end());
    for (const std::uint32_t node : nodes) {
      const NodeData* record = graph.backend.node_weight(node);
      // A node without a record must take no row, or the rows after it would no longer match their
      // nodes.
      if (record == nullptr) continue;
      Value id, title;
      node_row(graph, *record, id, title, props);
      // Each node pushes one id, one title and one property row, which keeps the three in step.
      // The check for integers has to come before push_row, because afterwards the value would
      // already be a float.
      entry.store->push_id(id);
      entry.store->push_title(title);
      keep_integers_exact(*entry.store, props);
      if (auto row = entry.store->push_row(props); !row) return std::unexpected(std::move(row.error()));
      entry.rows.push_back(node);
    }
    built.insert_or_assign(type, std::move(entry));
  }
  return built;
}

// Overwrites the maps, ids and titles that node_row reads, so it may run only after build_stores
// has copied them for every type. With rows holding nodes 4, 6 and 9, node 6 is pointed at row 1.
void point_records_at_rows(DirGraph& graph, const std::map<std::string, NewStore>& built) {
  for (const auto& [type, entry] : built) {
    for (std::uint32_t i = 0; i < entry.rows.size(); ++i) {
      NodeData* record = graph.backend.node_weight_mut(entry.rows[i]);
      if (record == nullptr) continue;
      record->properties = storage::PropertyStorage(storage::PropertyStorage::Columnar{i});
      record->id = Value::null();
      record->title = Value::null();
      // Reports each changed node to the backend, since the record was altered in place through a
      // pointer.
      graph.backend.node_written(entry.rows[i]);
    }
  }
}

void install_stores(DirGraph& graph, std::map<std::string, NewStore>& built,
                    const std::unordered_set<InternedKey, storage::InternedKeyHash>& skipped) {
  // The keys are copied out first because taking a store changes the map being walked.
  std::vector<InternedKey> old_keys;
  for (const auto& entry : graph.backend.column_stores()) old_keys.push_back(entry.first);
  for (const InternedKey key : old_keys) {
    // Stores of types that are missing from the type index are removed here too, as only skipped
    // types are exempt.
    if (!skipped.contains(key)) graph.backend.take_column_store(key);
  }
  for (auto& [type, entry] : built) graph.backend.install_column_store(InternedKey::from_name(type), std::move(entry.store));
}

// Tells whether a type name can serve as one directory name below the spill root. Names such as
// "a/b" or ".." would lead to another place, and a NUL would end the path early.
bool plain_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The graph's spill root, created and registered on first use; none when it cannot be made.
std::optional<std::filesystem::path> spill_root(DirGraph& graph) {
  if (!graph.spill_dir) {
    auto made = io::create_spill_dir(io::kSpillPrefix);
    if (!made) return std::nullopt;
    graph.spill_dir = std::move(*made);
  }
  const auto listed = graph.spill_dirs->dirs();
  // The check runs on every call, so a spill directory that was set earlier but is not yet listed
  // gets registered as well, and a listed one is not added twice.
  if (std::find(listed.begin(), listed.end(), *graph.spill_dir) == listed.end()) graph.spill_dirs->add(*graph.spill_dir);
  return graph.spill_dir;
}

}  // namespace

// The names are views of text held by the interner, so they must not outlive it. The stores are
// shared handles, not copies of the data.
std::vector<std::pair<std::string_view, SharedColumnStore>> column_stores_by_name(const DirGraph& graph) {
  std::vector<std::pair<std::string_view, SharedColumnStore>> named;
  for (const auto& [key, store] : graph.backend.column_stores()) {
    if (auto name = graph.interner.try_resolve(key)) named.emplace_back(*name, store);
  }
  return named;
}

std::expected<void, OmError> rebuild_column_stores(DirGraph& graph) {
  if (auto schemas = ensure_schemas(graph); !schemas) return schemas;
  Lists lists = live_type_lists(graph);
  if (auto added = add_missing_schemas(graph, lists); !added) return added;
  std::unordered_set<InternedKey, storage::InternedKeyHash> skipped;
  auto built = build_stores(graph, lists, skipped);
  if (!built) return std::unexpected(std::move(built.error()));
  // From here until the stores are installed, records refer to rows of stores the backend does not
  // hold yet, so nothing may read node properties between these two calls.
  point_records_at_rows(graph, *built);
  install_stores(graph, *built, skipped);
  maybe_spill_columns(graph);
  return {};
}

void maybe_spill_columns(DirGraph& graph) {
  if (!graph.memory_limit) return;
  const auto& stores = graph.backend.column_stores();
  if (std::none_of(stores.begin(), stores.end(), [](const auto& entry) { return entry.second->spill_dirty(); })) return;
  // The sum covers all stores, including those whose key has no name and which therefore cannot
  // become candidates below.
  std::uint64_t total = 0;
  for (const auto& entry : stores) total += entry.second->spillable_heap_bytes();
  if (total <= *graph.memory_limit) return;
  const auto root = spill_root(graph);
  if (!root) return;
  std::vector<std::pair<std::string, std::uint64_t>> candidates;
  // Names are copied, and the shared handles are released when this loop ends, before make_private
  // looks at the stores.
  for (const auto& [name, store] : column_stores_by_name(graph)) {
    candidates.emplace_back(std::string(name), store->spillable_heap_bytes());
  }
  // Stores of equal size keep the order of the map.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [name, bytes] : candidates) {
    // With a limit of 100 and stores of 80, 50 and 10 bytes, the total is 140; spilling the first
    // leaves 60 and the loop stops.
    if (total <= *graph.memory_limit) break;
    if (!plain_component(name)) continue;
    SharedColumnStore* handle = graph.backend.column_store_mut(InternedKey::from_name(name));
    if (handle == nullptr || *handle == nullptr) continue;
    storage::ColumnStore& store = storage::make_private(*handle);
    // A store that fails to spill leaves the total unchanged, and the next smaller one is tried.
    // The minimum keeps the unsigned total from wrapping below zero.
    if (store.materialize_to_files(*root / name, graph.interner)) total -= std::min(total, bytes);
  }
}

}  // namespace ombrel::graph::dir_graph
