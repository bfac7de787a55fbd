#pragma once
// The metadata record heading every saved graph: everything about a graph but its node and
// edge data. The portable file writes it as compact JSON with every object's keys in byte
// order; a disk directory's metadata.json is the pretty form, keys in declaration order.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/decode.hpp"
#include "common/json/writer.hpp"
#include "ombrel/graph/cdc/cdc_handoff.hpp"
#include "ombrel/graph/constraints/constraint_json.hpp"
#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/io/portable_container.hpp"
#include "ombrel/graph/ontology/ontology_json.hpp"
#include "ombrel/graph/schema/schema_definition.hpp"
#include "ombrel/graph/schema/type_configs.hpp"
#include "ombrel/graph/tables/property_shape.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::io {

namespace json = common::json;

// The engine version text recorded in every saved graph.
inline constexpr std::string_view kLibraryVersion = "0.17.1";
inline constexpr std::uint32_t kTimeseriesDataVersion = 2;
inline constexpr std::size_t kMaxColumnSections = 1000000;

// The descriptor of one column section of a portable file.
struct PortableColumnSection {
  std::string type_name;
  std::uint64_t compressed_size = 0;
  std::uint32_t row_count = 0;
  std::map<std::string, std::string> columns;  // property → column kind name

  friend bool operator==(const PortableColumnSection&, const PortableColumnSection&) = default;
};

using TypeProperty = std::pair<std::string, std::string>;
using TypeProperties = std::pair<std::string, std::vector<std::string>>;
using DeclaredTypeMap = std::map<std::string, std::map<std::string, constraints::DeclaredType>>;

struct FileMetadata {
  std::uint32_t core_data_version = 0;
  std::string library_version;
  std::optional<schema::SchemaDefinition> schema_definition;
  std::vector<TypeProperty> property_index_keys;
  std::vector<TypeProperties> composite_index_keys;
  std::vector<TypeProperty> range_index_keys;
  std::vector<TypeProperties> unique_constraint_keys;
  std::map<std::string, constraints::NamedConstraint> constraint_names;
  std::vector<TypeProperties> ddl_unique_constraints;  // ascending
  std::vector<TypeProperty> ddl_not_null_constraints;  // ascending
  DeclaredTypeMap ddl_property_type_constraints;
  std::vector<TypeProperty> rel_ddl_not_null_constraints;  // ascending
  DeclaredTypeMap rel_ddl_property_type_constraints;
  std::map<std::string, std::map<std::string, std::string>> node_type_metadata;
  std::map<std::string, schema::ConnectionTypeInfo> connection_type_metadata;
  std::map<std::string, std::string> id_field_aliases;
  std::map<std::string, std::string> title_field_aliases;
  std::optional<double> auto_vacuum_threshold = 0.3;
  std::optional<std::string> storage_mode;
  std::map<std::string, std::string> parent_types;
  ontology::OntologyStore ontology;
  std::map<std::string, ontology::ManagedLabelState> managed_labels;
  std::map<std::string, tables::TablePropertyMeta> table_property_meta;
  std::map<std::string, tables::PropertyShape> property_shapes;
  std::map<std::string, std::string> graph_instructions;
  std::uint32_t user_schema_version = 0;
  std::uint64_t checkpoint_lsn = 0;
  std::optional<cdc::CdcHandoff> cdc_handoff;
  std::map<std::string, schema::SpatialConfig> spatial_configs;
  std::map<std::string, schema::TimeseriesConfig> timeseries_configs;
  std::map<std::string, schema::TemporalConfig> temporal_node_configs;
  std::map<std::string, std::vector<schema::TemporalConfig>> temporal_edge_configs;
  std::uint32_t timeseries_data_version = kTimeseriesDataVersion;
  std::uint64_t topology_compressed_size = 0;
  std::vector<PortableColumnSection> column_sections;
  std::uint64_t embeddings_compressed_size = 0;
  std::uint64_t timeseries_compressed_size = 0;
  std::uint64_t secondary_labels_compressed_size = 0;
  std::uint64_t vector_index_compressed_size = 0;
  std::uint64_t text_index_compressed_size = 0;
  SectionDigests section_digests;
  std::optional<std::map<std::string, std::uint64_t>> edge_type_counts;
  std::optional<std::vector<schema::ConnectivityTriple>> type_connectivity;

  // The record of `graph` for a save: its declarations, metadata, configurations and caches,
  // the current versions, and empty section fields for the writer to fill.
  static FileMetadata from_graph(const dir_graph::DirGraph& graph);
};

[[nodiscard]] json::Status read_value(json::Reader& in, PortableColumnSection& out);
[[nodiscard]] json::Status read_value(json::Reader& in, FileMetadata& out);
void write_value(json::Writer& out, const PortableColumnSection& v);
// The pretty (directory) form when `out` is pretty: declaration order, omission rules applied.
void write_value(json::Writer& out, const FileMetadata& v);

// The portable head: compact JSON with every object's keys in ascending byte order.
std::string portable_metadata_json(const FileMetadata& metadata);
// The directory form: two-space indentation, keys in declaration order.
std::string pretty_metadata_json(const FileMetadata& metadata);

// The record a portable head holds; `label` ("v5" or "v6") names the container in the
// InvalidData refusals. A property or column kind this build does not know is refused.
[[nodiscard]] std::expected<FileMetadata, IoError> decode_metadata_json(Bytes bytes, std::string_view label);
// The same reading without the ceiling on column sections (a directory's metadata.json).
[[nodiscard]] std::expected<FileMetadata, IoError> read_metadata_record(std::string_view text);

}  // namespace ombrel::graph::io
