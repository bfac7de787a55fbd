#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <algorithm>
#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ombrel/datatypes/interner_collision.hpp"
#include "ombrel/datatypes/membership.hpp"
#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/cdc/cdc_handoff.hpp"
#include "ombrel/graph/constraints/constraint_violation.hpp"
#include "ombrel/graph/dir_graph/cache_slot.hpp"
#include "ombrel/graph/dir_graph/distinct_counts.hpp"
#include "ombrel/graph/dir_graph/index_layer.hpp"
#include "ombrel/graph/dir_graph/spill_registry.hpp"
#include "ombrel/graph/dir_graph/text_index_map.hpp"
#include "ombrel/graph/dir_graph/type_schema.hpp"
#include "ombrel/graph/ontology/ontology_store.hpp"
#include "ombrel/graph/schema/schema_definition.hpp"
#include "ombrel/graph/schema/type_configs.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"
#include "ombrel/graph/storage/id_index_store.hpp"
#include "ombrel/graph/storage/string_interner.hpp"
#include "ombrel/graph/storage/type_index_store.hpp"
#include "ombrel/graph/tables/property_shape.hpp"

namespace ombrel::graph::schema {
class EmbeddingStore;  // the vectors of one (node type, property) pair
}  // namespace ombrel::graph::schema
namespace ombrel::graph::algorithms {
class TextIndexStore;  // the text index of one (node type, property) pair
}  // namespace ombrel::graph::algorithms
namespace ombrel::graph::cdc {
class CdcLog;  // a graph's change-capture ring, with its own mutex
}  // namespace ombrel::graph::cdc
namespace ombrel::graph::features::spatial {
struct Geometry;  // a geometry parsed from well-known text
}  // namespace ombrel::graph::features::spatial

namespace ombrel::graph::dir_graph {

using storage::InternedKey;

// The process-wide graph id counter: a new graph takes its value and advances it, so the
// first graph of a process has id 1 and id 0 is never handed out.
extern std::atomic<std::uint64_t> NEXT_GRAPH_ID;

template <class T>
using TextMap = std::unordered_map<std::string, T, datatypes::TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, datatypes::TextHash, std::equal_to<>>;
using TypeProperty = std::pair<std::string, std::string>;                     // (node type, property)
using TypeProperties = std::pair<std::string, std::vector<std::string>>;      // (node type, properties)
using PropertyTypes = std::map<std::string, std::string>;                     // property → type name
using NodeTypeMetadata = TextMap<PropertyTypes>;                              // node type → its properties
using ConnectionTypeMetadata = TextMap<schema::ConnectionTypeInfo>;           // connection type → info
using TypeSchemas = TextMap<std::shared_ptr<const TypeSchema>>;               // node type → column order
using EdgeTypeCounts = std::unordered_map<std::string, std::uint64_t>;        // connection type → edges

// Orders index keys by type, then property (or property list), and finds them by borrowed
// names.
struct IndexKeyLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    if (const auto order = std::string_view(a.first) <=> std::string_view(b.first); order != 0) return order < 0;
    if constexpr (std::is_convertible_v<decltype(a.second), std::string_view>) {
      return std::string_view(a.second) < std::string_view(b.second);
    } else {
      return std::lexicographical_compare(a.second.begin(), a.second.end(), b.second.begin(), b.second.end(),
                                          [](std::string_view x, std::string_view y) { return x < y; });
    }
  }
};
template <class T>
using TypePropertyMap = std::map<TypeProperty, T, IndexKeyLess>;
template <class T>
using TypePropertiesMap = std::map<TypeProperties, T, IndexKeyLess>;

struct CompositeValueHash {
  std::size_t operator()(const CompositeValue& value) const;
};
// A unique index: each composite value held by one node.
using UniqueIndex = std::unordered_map<CompositeValue, std::uint32_t, CompositeValueHash>;
// Declared property types: type → property → declared type.
using DeclaredTypes = std::map<std::string, std::map<std::string, constraints::DeclaredType>>;
// The most recent violation a write or declaration met, with its message.
struct LastViolation {
  std::string message;
  constraints::ConstraintViolation violation;
};
// A label the ontology manages: only ever stamped by it, or also added by hand elsewhere.
enum class ManagedLabelState : std::uint8_t { Closed, Open };

// Geometries parsed from well-known text, keyed by the exact text. Shared by every copy of a
// graph; filled by features::spatial::parse_wkt_cached.
struct GeometryCache {
  // guarded by mutex
  mutable std::shared_mutex mutex;
  TextMap<std::shared_ptr<const features::spatial::Geometry>> entries;
  std::size_t key_bytes = 0;  // the total length of the keys of entries
};

// The resolved name of a property ("id", "title" or the property) and its registered key.
struct PropertyReader {
  std::string name;
  InternedKey key;
};

// Every field of a graph but its storage. Each field's type carries its copy rule: plain data
// is copied deeply, shared pointers are shared (and copied on write by whoever changes them),
// the type index shares its levels, and the per-object caches start unbuilt. A member-wise
// copy of this record is therefore the graph copy for everything but the storage.
// The portable file a graph was loaded from or last saved to, and that file's size, device,
// inode and modification time then: a save over the file refuses when they changed since.
struct PortableSource {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_seconds = 0;
  std::uint32_t mtime_nanos = 0;
};

struct GraphFields {
  storage::TypeIndexStore type_indices;
  std::optional<schema::SchemaDefinition> schema_definition;
  // The user indexes: copies share their layers (index_layer.hpp).
  TypePropertyMap<ValueIndex> property_indices;
  TypePropertiesMap<CompositeIndex> composite_indices;  // properties sorted
  std::vector<TypeProperty> property_index_keys;
  std::vector<TypeProperties> composite_index_keys;
  TypePropertyMap<LayeredRangeIndex> range_indices;
  std::vector<TypeProperty> range_index_keys;
  bool index_rebuild_deferred = false;
  TypePropertiesMap<UniqueIndex> unique_indices;  // properties in declared order
  std::vector<TypeProperties> unique_constraint_keys;
  std::set<TypeProperties> ddl_unique_constraints;
  std::unordered_map<std::string, constraints::NamedConstraint> constraint_names;
  std::set<TypeProperty> ddl_not_null_constraints;
  DeclaredTypes ddl_property_type_constraints;
  std::set<TypeProperty> rel_ddl_not_null_constraints;
  DeclaredTypes rel_ddl_property_type_constraints;
  storage::IdIndexStore id_indices;
  std::unordered_set<InternedKey, storage::InternedKeyHash> connection_types;  // a cache: empty = not built
  std::shared_ptr<NodeTypeMetadata> node_type_metadata = std::make_shared<NodeTypeMetadata>();
  std::shared_ptr<ConnectionTypeMetadata> connection_type_metadata = std::make_shared<ConnectionTypeMetadata>();
  std::shared_ptr<TextMap<std::string>> id_field_aliases = std::make_shared<TextMap<std::string>>();
  std::shared_ptr<TextMap<std::string>> title_field_aliases = std::make_shared<TextMap<std::string>>();
  std::shared_ptr<TextMap<std::string>> parent_types = std::make_shared<TextMap<std::string>>();
  std::shared_ptr<const ontology::OntologyStore> ontology = std::make_shared<const ontology::OntologyStore>();
  std::map<std::string, tables::TablePropertyMeta> table_property_meta;
  std::map<std::string, tables::PropertyShape> property_shapes;  // "{type}\x1f{property}" → shape
  std::map<std::string, ManagedLabelState> managed_labels;
  std::unordered_map<InternedKey, std::vector<InternedKey>, storage::InternedKeyHash> ontology_closures;
  std::unordered_map<std::string, std::string> graph_instructions;
  std::uint32_t user_schema_version = 0;
  std::uint64_t checkpoint_lsn = 0;
  std::optional<cdc::CdcHandoff> cdc_handoff;
  std::optional<double> auto_vacuum_threshold = 0.3;
  TextMap<schema::SpatialConfig> spatial_configs;
  std::shared_ptr<GeometryCache> geometry_cache = std::make_shared<GeometryCache>();
  CacheSlot<std::shared_ptr<const EdgeTypeCounts>> edge_type_counts_cache;
  CacheSlot<std::vector<schema::ConnectivityTriple>> type_connectivity_cache;
  std::shared_ptr<NdvCache> ndv_cache = std::make_shared<NdvCache>();
  std::optional<NdvWatch> ndv_watch;  // the running writing statement's; none between statements
  // Shared by copies until one side writes (see DirGraph::embedding_store_mut).
  std::map<TypeProperty, std::shared_ptr<schema::EmbeddingStore>> embeddings;
  TextIndexMap text_indexes;
  TextMap<schema::TimeseriesConfig> timeseries_configs;
  std::unordered_map<std::uint32_t, schema::NodeTimeseries> node_timeseries;
  TextMap<schema::TemporalConfig> temporal_node_configs;
  TextMap<std::vector<schema::TemporalConfig>> temporal_edge_configs;
  std::optional<std::uint64_t> memory_limit;  // column heap bytes above which columns spill
  std::optional<std::filesystem::path> spill_dir;
  std::shared_ptr<SpillRegistry> spill_dirs = std::make_shared<SpillRegistry>();
  std::optional<TextSet> write_scope;  // none: writes may touch every type
  std::optional<std::string> git_sha;
  std::optional<std::string> modified_by;
  std::optional<PortableSource> portable_source;  // none: not loaded from or saved to a portable file
  std::optional<LastViolation> last_violation;
  std::uint64_t generation = 0;  // raised once after every committed mutation
  std::uint64_t graph_id = 0;
  std::shared_ptr<cdc::CdcLog> cdc_log;  // none: change capture is off
  std::uint32_t next_auto_id = 0;
  storage::StringInterner interner;
  std::shared_ptr<TypeSchemas> type_schemas = std::make_shared<TypeSchemas>();
  bool has_secondary_labels = false;
  std::unordered_map<InternedKey, std::vector<std::uint32_t>, storage::InternedKeyHash> secondary_labels;
  // The write-ahead-log sidecar the graph was opened with; a save takes it off.
  std::optional<std::filesystem::path> wal_sidecar;
};

// The graph container: its storage and every piece of per-graph state. No lock of its own:
// many readers, or one writer; a writer that shares the graph takes a copy (clone) first.
class DirGraph : public GraphFields {
 public:
  // An empty graph over a new memory storage, with the next graph id.
  DirGraph();
  // The same over `storage` (a memory graph a loader has filled).
  static DirGraph from_graph(std::shared_ptr<storage::MemoryGraph> storage);
  // An empty disk-mode graph kept in the directory `dir` (made when missing): loads and writes
  // go into it, and a save to `dir` publishes it for the loader. Refuses a directory that
  // already holds a graph or has another writer, with the disk graph's message.
  [[nodiscard]] static std::expected<DirGraph, std::string> new_disk(const std::filesystem::path& dir);

  DirGraph(DirGraph&&) noexcept = default;
  DirGraph& operator=(DirGraph&&) noexcept = default;
  DirGraph(const DirGraph&) = delete;
  DirGraph& operator=(const DirGraph&) = delete;
  // The spill directories go with the last graph that holds their registry.
  ~DirGraph() = default;

  // A copy that keeps graph_id and generation, shares the shared maps, the type index levels
  // and the storage where it can, and starts both per-object caches unbuilt. Fails only when
  // the storage cannot be copied.
  [[nodiscard]] std::expected<DirGraph, datatypes::OmError> clone() const;

  // True when the type has nodes in the type index or metadata.
  bool has_node_type(std::string_view node_type) const;
  // Every node type name of the type index and the metadata, once each, in no order.
  std::vector<std::string> get_node_types() const;
  // "id" or "title" when `property` is the type's id or title alias (id first), else
  // `property`. Borrows `property`.
  std::string_view resolve_alias(std::string_view node_type, std::string_view property) const;
  // The resolved name and its key, registered in the interner; fails with the collision
  // when another name holds the key, and then registers nothing.
  [[nodiscard]] std::expected<PropertyReader, datatypes::InternerCollision> property_reader(
      std::string_view node_type, std::string_view property);
  // nullptr when the type has no spatial configuration.
  const schema::SpatialConfig* get_spatial_config(std::string_view node_type) const;
  // The store of (node type, property); nullptr when there is none.
  const schema::EmbeddingStore* embedding_store(std::string_view node_type, std::string_view property) const;
  // The same store for change: copies of a graph share their stores until one side writes,
  // so a store that another copy holds is copied first. nullptr when there is none.
  schema::EmbeddingStore* embedding_store_mut(std::string_view node_type, std::string_view property);
  // Builds a disk storage's pending edges, also under a recording wrapper; nothing to do for
  // the other storages. Fails with "disk CSR build failed: {error}".
  [[nodiscard]] std::expected<void, std::string> ensure_disk_edges_built();

  storage::backend::GraphBackend backend;

 private:
  DirGraph(storage::backend::GraphBackend storage, const GraphFields& fields);
};

// A writer's private graph behind a shared handle: a graph other holders share is copied first,
// the copy continuing the disk writer lineage of the graph it replaces; a fork whose base is
// no longer shared is folded; a memory or mapped storage still shared with another graph is
// made private (a fork when its slot mirror agrees, else a deep copy); then the layers of the
// id index, the type index and the equality, composite and range indexes that only this graph
// holds are merged. A graph held alone is used in place; a copy keeps graph_id and generation.
// Fails only when the copy fails ("failed to clone disk {name} snapshot: {error}").
[[nodiscard]] std::expected<DirGraph*, datatypes::OmError> make_dir_graph_mut_preserving_lineage(
    std::shared_ptr<DirGraph>& handle);

}  // namespace ombrel::graph::dir_graph
