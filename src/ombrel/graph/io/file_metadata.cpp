/*
 * Turns a graph into the metadata record of a saved file, and that record into JSON and back.
 * from_graph copies settings, constraints and statistics out of the graph, but leaves section
 * sizes, digests and column sections at their defaults. The writer omits many empty or zero
 * members, and the reader has a default for every member of the record, so a missing member is no
 * error. A new member therefore needs a line in both functions. Text is read either by parsing
 * alone or with further checks on the section count and the kind names.
 */
#include "ombrel/graph/io/file_metadata.hpp"

#include <variant>

#include <fmt/format.h>

#include "ombrel/graph/cdc/cdc_log.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/connectivity.hpp"
#include "ombrel/graph/schema/schema_json.hpp"
#include "ombrel/graph/storage/column_store/column_kind.hpp"
#include "ombrel/graph/tables/tables_json.hpp"
#include "ombrel/graph/io/detail/invalid_data.hpp"

namespace ombrel::graph::cdc {

// Both numbers are required, so a handoff with only one of them is a parse error. The function
// stands in the namespace of its type, where argument-dependent lookup can find it.
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, CdcHandoff& out) {
  return common::json::Fields("CdcHandoff").required("epoch", out.epoch).required("last_seq", out.last_seq).read(in);
}

// Writes both members even when they are zero, because the reader requires them.
void write_value(common::json::Writer& out, const CdcHandoff& v) {
  out.begin_object();
  out.member("epoch", v.epoch);
  out.member("last_seq", v.last_seq);
  out.end_object();
}

}  // namespace ombrel::graph::cdc

namespace ombrel::graph::schema {

// Every member has a default, so an empty object is a valid configuration.
[[nodiscard]] json::Status read_value(json::Reader& in, TimeseriesConfig& out) {
  return json::Fields("TimeseriesConfig")
      .defaulted("resolution", out.resolution)
      .defaulted("channels", out.channels)
      .defaulted("units", out.units)
      .defaulted("bin_type", out.bin_type)
      .read(in);
}

// The resolution is written even when it is empty; the other members appear only when they hold
// something, which the reader's defaults allow.
void write_value(json::Writer& out, const TimeseriesConfig& v) {
  out.begin_object();
  out.member("resolution", v.resolution);
  if (!v.channels.empty()) out.member("channels", v.channels);
  if (!v.units.empty()) out.member("units", v.units);
  out.member_if_present("bin_type", v.bin_type);
  out.end_object();
}

}  // namespace ombrel::graph::schema

namespace ombrel::graph::io {
namespace {

// Copies a map into one sorted by key, so that the iteration order of the source does not reach
// the JSON and equal graphs give equal text.
template <class Map>
auto ordered(const Map& map) {
  return std::map<std::string, typename Map::mapped_type>(map.begin(), map.end());
}

// Omitting a member is sound only while the reader lists it as defaulted.
template <class T>
void member_unless_empty(json::Writer& out, std::string_view name, const T& v) {
  if (!v.empty()) out.member(name, v);
}

// from_graph converts between these two enums by number, so their enumerators must keep equal
// values; the build stops if Open differs.
static_assert(static_cast<int>(ontology::ManagedLabelState::Open) == static_cast<int>(dir_graph::ManagedLabelState::Open));

using detail::invalid;

// Looks at the innermost backend, so wrappers around a graph do not hide its mode. Any other
// storage gives none, and the member is then left out of the JSON.
std::optional<std::string> storage_mode_of(const dir_graph::DirGraph& graph) {
  const auto& storage = graph.backend.innermost().storage();
  if (std::holds_alternative<std::shared_ptr<storage::mapped::MappedGraph>>(storage)) return "mapped";
  if (std::holds_alternative<storage::disk::DiskGraph>(storage)) return "disk";
  return std::nullopt;
}

// A kind name this build reads as a kind: a value kind's ("Int64") or a column's ("int64").
// Anything else would silently select a mixed column.
bool known_kind_name(std::string_view name) {
  // Counts through the kinds by number, which needs their values to run from 0 without gaps.
  for (std::size_t kind = 0; kind < datatypes::kKindCount; ++kind) {
    if (datatypes::type_name(static_cast<datatypes::Kind>(kind)) == name) return true;
  }
  using storage::column_store::ColumnKind;
  // The column kinds are listed by hand: a new one must be added here, or metadata that names it
  // will be refused. The comparison is exact, including case.
  for (const ColumnKind kind : {ColumnKind::Int64, ColumnKind::Float64, ColumnKind::UniqueId, ColumnKind::Bool,
                                ColumnKind::Date, ColumnKind::Str, ColumnKind::Mixed}) {
    if (storage::column_store::kind_name(kind) == name) return true;
  }
  return false;
}

// Stops at the first unknown name. With the label "portable", a bad kind for age of Person reads:
// portable metadata gives property 'age' of 'Person' the unknown kind 'Int46'.
std::expected<void, IoError> check_kind_names(const FileMetadata& metadata, std::string_view label) {
  const auto unknown = [&](std::string_view what, std::string_view owner, std::string_view kind) {
    // The label, owner and kind go into the message so that the bad entry can be found in a large
    // file.
    return std::unexpected(invalid(fmt::format("{} metadata gives {} of '{}' the unknown kind '{}'", label, what, owner, kind)));
  };
  for (const auto& [type, properties] : metadata.node_type_metadata) {
    for (const auto& [property, kind] : properties) {
      if (!known_kind_name(kind)) return unknown(fmt::format("property '{}'", property), type, kind);
    }
  }
  // Each section carries its own column kinds, apart from the node type metadata, so they are
  // checked separately.
  for (const auto& section : metadata.column_sections) {
    for (const auto& [column, kind] : section.columns) {
      if (!known_kind_name(kind)) return unknown(fmt::format("column '{}'", column), section.type_name, kind);
    }
  }
  return {};
}

}  // namespace

// All four members are required: a section without its type, size, row count or columns fails the
// whole parse instead of reading as an empty one.
json::Status read_value(json::Reader& in, PortableColumnSection& out) {
  return json::Fields("PortableColumnSection")
      .required("type_name", out.type_name)
      .required("compressed_size", out.compressed_size)
      .required("row_count", out.row_count)
      .required("columns", out.columns)
      .read(in);
}

// Writes all four members even when empty or zero, to match the reader.
void write_value(json::Writer& out, const PortableColumnSection& v) {
  out.begin_object();
  out.member("type_name", v.type_name);
  out.member("compressed_size", v.compressed_size);
  out.member("row_count", v.row_count);
  out.member("columns", v.columns);
  out.end_object();
}

// Nothing is required here, so even an empty object parses, and a text that lacks some members
// still loads. The names are the stored format: after a rename, values saved under the old name
// would no longer be found.
json::Status read_value(json::Reader& in, FileMetadata& out) {
  return json::Fields("FileMetadata")
      .defaulted("core_data_version", out.core_data_version)
      .defaulted("library_version", out.library_version)
      .defaulted("schema_definition", out.schema_definition)
      .defaulted("property_index_keys", out.property_index_keys)
      .defaulted("composite_index_keys", out.composite_index_keys)
      .defaulted("range_index_keys", out.range_index_keys)
      .defaulted("unique_constraint_keys", out.unique_constraint_keys)
      .defaulted("constraint_names", out.constraint_names)
      .defaulted("ddl_unique_constraints", out.ddl_unique_constraints)
      .defaulted("ddl_not_null_constraints", out.ddl_not_null_constraints)
      .defaulted("ddl_property_type_constraints", out.ddl_property_type_constraints)
      .defaulted("rel_ddl_not_null_constraints", out.rel_ddl_not_null_constraints)
      .defaulted("rel_ddl_property_type_constraints", out.rel_ddl_property_type_constraints)
      .defaulted("node_type_metadata", out.node_type_metadata)
      .defaulted("connection_type_metadata", out.connection_type_metadata)
      .defaulted("id_field_aliases", out.id_field_aliases)
      .defaulted("title_field_aliases", out.title_field_aliases)
      .defaulted("auto_vacuum_threshold", out.auto_vacuum_threshold)
      .defaulted("storage_mode", out.storage_mode)
      .defaulted("parent_types", out.parent_types)
      .defaulted("ontology", out.ontology)
      .defaulted("managed_labels", out.managed_labels)
      .defaulted("table_property_meta", out.table_property_meta)
      .defaulted("property_shapes", out.property_shapes)
      .defaulted("graph_instructions", out.graph_instructions)
      .defaulted("user_schema_version", out.user_schema_version)
      .defaulted("checkpoint_lsn", out.checkpoint_lsn)
      .defaulted("cdc_handoff", out.cdc_handoff)
      .defaulted("spatial_configs", out.spatial_configs)
      .defaulted("timeseries_configs", out.timeseries_configs)
      .defaulted("temporal_node_configs", out.temporal_node_configs)
      .defaulted("temporal_edge_configs", out.temporal_edge_configs)
      .defaulted("timeseries_data_version", out.timeseries_data_version)
      .defaulted("topology_compressed_size", out.topology_compressed_size)
      .defaulted("column_sections", out.column_sections)
      .defaulted("embeddings_compressed_size", out.embeddings_compressed_size)
      .defaulted("timeseries_compressed_size", out.timeseries_compressed_size)
      .defaulted("secondary_labels_compressed_size", out.secondary_labels_compressed_size)
      .defaulted("vector_index_compressed_size", out.vector_index_compressed_size)
      .defaulted("text_index_compressed_size", out.text_index_compressed_size)
      .defaulted("section_digests", out.section_digests)
      .defaulted("edge_type_counts", out.edge_type_counts)
      .defaulted("type_connectivity", out.type_connectivity)
      .read(in);
}

// Members are written in one of three ways: always, only when not empty or zero, or only when an
// optional holds a value. The order of the calls is the order seen in the pretty layout.
void write_value(json::Writer& out, const FileMetadata& v) {
  out.begin_object();
  out.member("core_data_version", v.core_data_version);
  out.member("library_version", v.library_version);
  out.member("schema_definition", v.schema_definition);
  out.member("property_index_keys", v.property_index_keys);
  out.member("composite_index_keys", v.composite_index_keys);
  out.member("range_index_keys", v.range_index_keys);
  member_unless_empty(out, "unique_constraint_keys", v.unique_constraint_keys);
  member_unless_empty(out, "constraint_names", v.constraint_names);
  member_unless_empty(out, "ddl_unique_constraints", v.ddl_unique_constraints);
  member_unless_empty(out, "ddl_not_null_constraints", v.ddl_not_null_constraints);
  member_unless_empty(out, "ddl_property_type_constraints", v.ddl_property_type_constraints);
  member_unless_empty(out, "rel_ddl_not_null_constraints", v.rel_ddl_not_null_constraints);
  member_unless_empty(out, "rel_ddl_property_type_constraints", v.rel_ddl_property_type_constraints);
  out.member("node_type_metadata", v.node_type_metadata);
  out.member("connection_type_metadata", v.connection_type_metadata);
  out.member("id_field_aliases", v.id_field_aliases);
  out.member("title_field_aliases", v.title_field_aliases);
  out.member("auto_vacuum_threshold", v.auto_vacuum_threshold);  // null when none or not finite
  out.member_if_present("storage_mode", v.storage_mode);
  out.member("parent_types", v.parent_types);
  // The ontology has its own test for emptiness, so it cannot go through member_unless_empty.
  if (!ontology::is_empty(v.ontology)) out.member("ontology", v.ontology);
  member_unless_empty(out, "managed_labels", v.managed_labels);
  member_unless_empty(out, "table_property_meta", v.table_property_meta);
  member_unless_empty(out, "property_shapes", v.property_shapes);
  member_unless_empty(out, "graph_instructions", v.graph_instructions);
  // Zero stands for not set in this member and the next, so a stored zero and a missing member
  // mean the same.
  if (v.user_schema_version != 0) out.member("user_schema_version", v.user_schema_version);
  if (v.checkpoint_lsn != 0) out.member("checkpoint_lsn", v.checkpoint_lsn);
  out.member_if_present("cdc_handoff", v.cdc_handoff);
  out.member("spatial_configs", v.spatial_configs);
  out.member("timeseries_configs", v.timeseries_configs);
  out.member("temporal_node_configs", v.temporal_node_configs);
  out.member("temporal_edge_configs", v.temporal_edge_configs);
  out.member("timeseries_data_version", v.timeseries_data_version);
  out.member("topology_compressed_size", v.topology_compressed_size);
  out.member("column_sections", v.column_sections);
  out.member("embeddings_compressed_size", v.embeddings_compressed_size);
  out.member("timeseries_compressed_size", v.timeseries_compressed_size);
  out.member("secondary_labels_compressed_size", v.secondary_labels_compressed_size);
  out.member("vector_index_compressed_size", v.vector_index_compressed_size);
  // Left out at zero, unlike the section sizes above, which are written even then.
  if (v.text_index_compressed_size != 0) out.member("text_index_compressed_size", v.text_index_compressed_size);
  member_unless_empty(out, "section_digests", v.section_digests);
  // Here missing and empty differ: an optional that holds an empty collection is still written,
  // while one without a value is left out. A reader can so tell "no entries" from "not known when
  // saved".
  out.member_if_present("edge_type_counts", v.edge_type_counts);
  out.member_if_present("type_connectivity", v.type_connectivity);
  out.end_object();
}

// The members are sorted after encoding, so this text does not depend on the order of calls in
// write_value.
std::string portable_metadata_json(const FileMetadata& metadata) {
  return json::sorted_members(json::encode(metadata, json::Layout::kCompact), json::Layout::kCompact);
}

// Keeps the order of write_value, since no sorting follows.
std::string pretty_metadata_json(const FileMetadata& metadata) { return json::encode(metadata, json::Layout::kPretty); }

// Parses only: neither the number of column sections nor the kind names are checked, and the error
// holds just the parser's message. Use decode_metadata_json where those checks are wanted.
std::expected<FileMetadata, IoError> read_metadata_record(std::string_view text) {
  auto record = json::decode<FileMetadata>(text);
  if (!record) return std::unexpected(invalid(record.error().message()));
  return std::move(*record);
}

// Three steps, each needing the one before: parse, limit the number of sections, then check the
// kind names. The label names the source in every error.
std::expected<FileMetadata, IoError> decode_metadata_json(Bytes bytes, std::string_view label) {
  // The text is a view of the caller's bytes, which must stay alive during the parse.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto record = json::decode<FileMetadata>(text);
  if (!record) {
    return std::unexpected(invalid(fmt::format("failed to parse {} metadata: {}", label, record.error().message())));
  }
  // Exactly kMaxColumnSections is still accepted. The limit is tested before the kind names, so
  // that loop never walks more sections than allowed.
  if (record->column_sections.size() > kMaxColumnSections) {
    return std::unexpected(invalid(fmt::format("{} metadata declares too many column sections", label)));
  }
  if (auto kinds = check_kind_names(*record, label); !kinds) return std::unexpected(std::move(kinds.error()));
  return std::move(*record);
}

// Copies nearly everything, so later changes to the graph do not show in the record. The graph is
// only read.
FileMetadata FileMetadata::from_graph(const dir_graph::DirGraph& graph) {
  FileMetadata m;
  // The three versions come from this build and not from the graph, so saving a graph loaded from
  // another version stamps it with the current ones.
  m.core_data_version = kCoreDataVersion;
  m.library_version = kLibraryVersion;
  m.timeseries_data_version = kTimeseriesDataVersion;
  m.schema_definition = graph.schema_definition;
  m.property_index_keys = graph.property_index_keys;
  m.composite_index_keys = graph.composite_index_keys;
  m.range_index_keys = graph.range_index_keys;
  m.unique_constraint_keys = graph.unique_constraint_keys;
  m.constraint_names = ordered(graph.constraint_names);
  m.ddl_property_type_constraints = graph.ddl_property_type_constraints;
  m.rel_ddl_property_type_constraints = graph.rel_ddl_property_type_constraints;
  for (const auto& [label, state] : graph.managed_labels) {
    // A cast by number, which relies on the two enums having equal values.
    m.managed_labels.emplace(label, static_cast<ontology::ManagedLabelState>(state));
  }
  // These three are copied element by element in the graph's own iteration order; no sorting is
  // done here.
  m.ddl_unique_constraints.assign(graph.ddl_unique_constraints.begin(), graph.ddl_unique_constraints.end());
  m.ddl_not_null_constraints.assign(graph.ddl_not_null_constraints.begin(), graph.ddl_not_null_constraints.end());
  m.rel_ddl_not_null_constraints.assign(graph.rel_ddl_not_null_constraints.begin(),
                                        graph.rel_ddl_not_null_constraints.end());
  // The members read through a pointer here and below, including the aliases, the parent types and
  // the ontology, must be set, as none is tested first.
  m.node_type_metadata = ordered(*graph.node_type_metadata);
  m.connection_type_metadata = ordered(*graph.connection_type_metadata);
  m.id_field_aliases = ordered(*graph.id_field_aliases);
  m.title_field_aliases = ordered(*graph.title_field_aliases);
  m.auto_vacuum_threshold = graph.auto_vacuum_threshold;
  m.storage_mode = storage_mode_of(graph);
  m.parent_types = ordered(*graph.parent_types);
  m.ontology = *graph.ontology;
  m.table_property_meta = graph.table_property_meta;
  m.property_shapes = graph.property_shapes;
  m.graph_instructions = ordered(graph.graph_instructions);
  m.user_schema_version = graph.user_schema_version;
  m.checkpoint_lsn = graph.checkpoint_lsn;
  // A live log decides: with epoch 7 and current number 120 the handoff becomes {7, 120}. Without
  // one, the handoff the graph already carries is passed on, so saving again with no log running
  // does not lose the position.
  if (const auto live = cdc::status(graph.cdc_log)) {
    m.cdc_handoff = cdc::CdcHandoff{live->epoch, live->current};
  } else {
    m.cdc_handoff = graph.cdc_handoff;
  }
  m.spatial_configs = ordered(graph.spatial_configs);
  m.timeseries_configs = ordered(graph.timeseries_configs);
  m.temporal_node_configs = ordered(graph.temporal_node_configs);
  m.temporal_edge_configs = ordered(graph.temporal_edge_configs);
  // Only what the cache already holds is saved; nothing is counted here. The test has two levels
  // because the cache may give nothing or a handle that is itself empty, and in both cases the
  // member stays without a value. Cached counts with no entries are saved as present but empty.
  if (auto counts = graph.edge_type_counts_cache.get(); counts && *counts) {
    m.edge_type_counts.emplace((*counts)->begin(), (*counts)->end());
  }
  if (auto rows = dir_graph::get_type_connectivity(graph)) {
    // Sorted before they are stored, so that the order in which the triples were gathered does not
    // change the saved text.
    introspection::sort_connectivity_triples(*rows);
    m.type_connectivity = std::move(*rows);
  }
  return m;
}

}  // namespace ombrel::graph::io
