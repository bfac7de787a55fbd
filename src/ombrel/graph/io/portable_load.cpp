/*
 * Turns a portable graph file into a shared graph, in an order set by what the steps depend on.
 * The head is read, checked and decoded first, and refusals over digest names, memory ceiling and
 * storage mode are made from it alone. One cursor then walks the sections in file order, topology,
 * columns and optional sections, so those reads cannot be swapped. Between the reads the graph
 * receives its metadata, type indexes and normalised references. Conversion to the target storage
 * mode comes last, and a failure at any step returns early and drops the partly built graph.
 */
#include "ombrel/graph/io/portable_load.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/dir_graph/type_rebuild.hpp"
#include "ombrel/graph/io/apply_metadata.hpp"
#include "ombrel/graph/io/legacy_references.hpp"
#include "ombrel/graph/io/load_estimate.hpp"
#include "ombrel/graph/io/load_timing.hpp"
#include "ombrel/graph/io/optional_sections.hpp"
#include "ombrel/graph/io/portable_columns.hpp"
#include "ombrel/graph/io/section_stream.hpp"
#include "ombrel/graph/io/topology_codec.hpp"

namespace ombrel::graph::io {
namespace {

using dir_graph::DirGraph;
using storage::StorageMode;

constexpr std::string_view kRecordedDisk =
    "portable .omb metadata records storage mode 'disk', but a disk-mode graph is a directory, never a portable "
    "file. Refusing to load it as one — open the disk graph's directory instead, or rebuild the file from its "
    "source.";

// What the readers of the optional sections need of the head, copied before it is applied.
OptionalSectionSizes optional_sizes_of(const FileMetadata& metadata) {
  // These values are matched to the struct's fields by position. They are all plain sizes, so a
  // swap would still compile and pair a section with another section's length.
  return {metadata.embeddings_compressed_size, metadata.timeseries_compressed_size,
          metadata.secondary_labels_compressed_size, metadata.vector_index_compressed_size,
          metadata.text_index_compressed_size};
}

// The storage mode the load produces, decided from the head and the options alone.
std::expected<StorageMode, IoError> target_mode(const FileMetadata& metadata, const LoadOptions& options) {
  // The recorded word is parsed even when the options name a mode, so a head with an unknown mode
  // is refused whatever the caller asked for.
  auto recorded = recorded_storage_mode(metadata);
  if (!recorded) return recorded;
  if (*recorded == StorageMode::Disk) return std::unexpected(io_error(IoKind::InvalidData, std::string(kRecordedDisk)));
  // Asking for disk is refused as well. The flag handed on tells the message whether the file was
  // recorded as mapped.
  if (options.storage == StorageMode::Disk) {
    return std::unexpected(
        io_error(IoKind::InvalidInput, storage::disk_conversion_refusal(*recorded == StorageMode::Mapped)));
  }
  // The option wins over the head: a file recorded as 'memory' and loaded with Mapped requested
  // gives Mapped, and with no request it gives Memory.
  return options.storage.value_or(*recorded);
}

constexpr std::string_view kRestore = "Restore the file from a backup or rebuild the graph from its source.";

// True when the head declares the section: the topology, a column section's descriptor, or an
// optional section's non-zero size.
bool declares_section(const FileMetadata& metadata, std::string_view name) {
  if (name == "topology") return true;
  // The prefix is eight characters long, so substr(8) leaves the bare type name: 'columns:City' is
  // looked up as 'City'. A colon inside the type name does no harm, as only the prefix is cut.
  if (name.starts_with("columns:")) {
    return std::ranges::any_of(metadata.column_sections,
                               [&](const auto& section) { return name.substr(8) == section.type_name; });
  }
  // Size 0 means the section is absent, which is how the writer records one it leaves out. The
  // names must match those the writer gives its sections, because a name found nowhere in this
  // table counts as undeclared.
  const std::pair<std::string_view, std::uint64_t> optional[] = {
      {"embeddings", metadata.embeddings_compressed_size},
      {"timeseries", metadata.timeseries_compressed_size},
      {"secondary_labels", metadata.secondary_labels_compressed_size},
      {"vector_index", metadata.vector_index_compressed_size},
      {"text_index", metadata.text_index_compressed_size}};
  return std::ranges::any_of(optional, [&](const auto& section) { return section.first == name && section.second != 0; });
}

// A digest whose section the head does not declare is a head that lost a size or descriptor.
std::expected<void, IoError> check_digests_name_sections(const FileMetadata& metadata) {
  // Only names are compared here, which needs no section bytes. The digests themselves go to the
  // cursor afterwards.
  for (const auto& [name, digest] : metadata.section_digests) {
    if (declares_section(metadata, name)) continue;
    return std::unexpected(io_error(
        IoKind::InvalidData,
        fmt::format("the head of this .omb file records a digest for a '{}' section it does not declare. {}", name,
                    kRestore)));
  }
  return {};
}

// Meaningful only after the last section has been read. With sections_end at 1000 and the cursor
// at 990, the refusal reports 10 bytes. The end passed in already excludes the check stored behind
// the sections.
std::expected<void, IoError> check_sections_end_the_file(const SectionCursor& cursor, std::uint64_t sections_end) {
  if (cursor.offset() == sections_end) return {};
  return std::unexpected(io_error(
      IoKind::InvalidData,
      fmt::format("this .omb file has {} bytes after its last section. {}", sections_end - cursor.offset(), kRestore)));
}

// A name collision keeps the error form that the other collision paths of the load use; any other
// graph error becomes InvalidData with its own message.
IoError graph_error(const datatypes::OmError& error) {
  if (const auto* collision = std::get_if<datatypes::OmError::InternerCollision>(&error.kind())) {
    return collision_io_error(collision->collision);
  }
  return io_error(IoKind::InvalidData, error.message());
}

// The graph of the topology section, and the edges holding node references when the decode
// collected them.
struct TopologyGraph {
  DirGraph graph;
  std::optional<std::vector<EdgeChanges>> edge_changes;
};

std::expected<TopologyGraph, IoError> graph_from_topology(SectionCursor& cursor, std::uint64_t stored_size,
                                                          std::optional<std::uint64_t> memory_ceiling) {
  auto decoded = decode_topology(cursor, stored_size, memory_ceiling);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // The decoded graph is put in memory storage whatever mode was requested, since conversion waits
  // until the load is complete.
  DirGraph graph =
      DirGraph::from_graph(std::make_shared<storage::MemoryGraph>(storage::MemoryGraph::from_graph(std::move(decoded->graph))));
  // Keys in the decoded records are resolved through the interner that was decoded with them, so
  // the two must travel together.
  graph.interner = std::move(decoded->interner);
  return TopologyGraph{std::move(graph), std::move(decoded->edge_changes)};
}

}  // namespace

std::expected<StorageMode, IoError> recorded_storage_mode(const FileMetadata& metadata) {
  if (!metadata.storage_mode) return StorageMode::Memory;
  auto mode = storage::parse_storage_mode(*metadata.storage_mode);
  if (mode) return *mode;
  return std::unexpected(io_error(
      IoKind::InvalidData,
      fmt::format("graph metadata records storage mode '{}', which this build does not recognise (known modes: "
                  "'memory', 'mapped', 'disk'). The graph was probably written by a newer ombrel — upgrade ombrel, "
                  "or rebuild the graph from its source.",
                  *metadata.storage_mode)));
}

std::expected<SharedGraph, IoError> load_portable_container(const FileSource& file, std::string_view container_label,
                                                            const LoadOptions& options) {
  const StageTimer timer = stage_timer();
  auto head = read_source_head(file, container_label);
  if (!head) return std::unexpected(std::move(head.error()));
  // Points into `head`, which therefore has to stay alive until the optional sections have used
  // the data version.
  const ContainerHeader* header = &head->header;
  const auto head_check = verify_head_check(file, head->bytes);
  if (!head_check) return std::unexpected(std::move(head_check.error()));
  // verify_head_check yields the length of the check at the end of the file. A file of 5000 bytes
  // with a 40-byte check has its sections end at 4960, and the cursor is given nothing beyond
  // that.
  const std::uint64_t sections_end = file.size() - *head_check;
  const FileSource sections = file.first(sections_end);
  auto metadata = decode_metadata_json(header->metadata, container_label);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  if (auto digests = check_digests_name_sections(*metadata); !digests) return std::unexpected(std::move(digests.error()));
  SectionCursor cursor(sections, kHeaderSize + header->metadata_len, metadata->section_digests);

  std::optional<LoadBudget> budget;
  if (options.max_load_bytes) {
    const LoadEstimate estimate = estimate_from_metadata(*metadata);
    const std::uint64_t peak = estimate.peak(options.defer_index_rebuild);
    // A peak equal to the ceiling is accepted; only a larger one is refused. The peak depends on
    // whether the index rebuild is deferred, so the same file can pass with one setting and fail
    // with the other.
    if (peak > *options.max_load_bytes) {
      return std::unexpected(load_ceiling_refusal(estimate, *options.max_load_bytes, options.defer_index_rebuild));
    }
    budget = LoadBudget{peak, *options.max_load_bytes};
  }
  const auto target = target_mode(*metadata, options);
  if (!target) return std::unexpected(std::move(target.error()));
  log_stage("header", timer);

  // The column descriptors are moved out of the metadata here. The digest-name check and the
  // estimate work on the whole head and so have to run before this line.
  ColumnSectionsAhead columns(cursor, metadata->topology_compressed_size, std::move(metadata->column_sections),
                              metadata->node_type_metadata);
  auto topology = graph_from_topology(cursor, metadata->topology_compressed_size, options.max_load_bytes);
  if (!topology) return std::unexpected(std::move(topology.error()));
  // Borrows the graph inside `topology`; the edge changes beside it are moved out separately, and
  // the graph itself only at the return.
  DirGraph* graph = &topology->graph;
  log_stage("topology", timer);

  const OptionalSectionSizes optional_sizes = optional_sizes_of(*metadata);
  apply_to_with(std::move(*metadata), *graph, true);
  if (auto rebuilt = dir_graph::rebuild_type_indices_and_schemas(*graph); !rebuilt) {
    return std::unexpected(graph_error(rebuilt.error()));
  }
  if (auto cached = dir_graph::build_connection_types_cache(*graph); !cached) {
    return std::unexpected(collision_io_error(std::move(cached.error())));
  }
  log_stage("metadata", timer);

  if (auto installed = columns.install(*graph, cursor); !installed) return std::unexpected(std::move(installed.error()));
  log_stage("columns", timer);

  dir_graph::defer_index_rebuild_from_keys(*graph);
  auto normalised = normalize_complete_snapshot(*graph, budget, std::move(topology->edge_changes));
  if (!normalised) return std::unexpected(std::move(normalised.error()));
  log_stage("normalize", timer);
  // Indexes are built after normalisation, so they describe the normalised graph. The flag is
  // cleared before the rebuild, and a failed rebuild ends the load, so no caller receives a graph
  // with the flag cleared and its indexes missing.
  if (!options.defer_index_rebuild && graph->index_rebuild_deferred) {
    graph->index_rebuild_deferred = false;
    if (auto built = dir_graph::rebuild_indices_from_keys(*graph); !built) {
      return std::unexpected(collision_io_error(std::move(built.error())));
    }
    log_stage("indexes", timer);
  }

  // The sections held per node are bounded by the nodes the topology declared.
  const SectionLimits limits{options.max_load_bytes, graph->backend.node_count()};
  if (auto optional = load_portable_optional_sections(header->core_data_version, *graph, cursor, optional_sizes,
                                                      *normalised, limits);
      !optional) {
    return std::unexpected(std::move(optional.error()));
  }
  if (auto ended = check_sections_end_the_file(cursor, sections_end); !ended) return std::unexpected(std::move(ended.error()));
  log_stage("optional_sections", timer);

  // The steps above worked on memory storage; the mode chosen from the head and the options takes
  // effect only now.
  if (auto converted = storage::convert_backend_to_mode(graph->backend, graph->memory_limit, *target); !converted) {
    return std::unexpected(io_error(IoKind::Other, converted.error()));
  }
  log_stage("storage_mode", timer);
  return std::make_shared<DirGraph>(std::move(*graph));
}

}  // namespace ombrel::graph::io
