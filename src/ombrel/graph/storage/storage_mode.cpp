/*
 * Turns modes into names and back, tells a backend's mode from the storage beneath its layers, and
 * moves a graph between memory and mapped storage. A conversion first tests what it must refuse,
 * then folds a fork, takes the tables out, builds a new backend around them and gives it the
 * column stores again. Refusals and failures come back as text for the caller to report.
 */
#include "ombrel/graph/storage/storage_mode.hpp"

#include <fmt/format.h>

#include "ombrel/graph/storage/backend/graph_backend.hpp"

namespace ombrel::graph::storage {

using backend::GraphBackend;

std::string_view storage_mode_name(StorageMode mode) {
  switch (mode) {
    case StorageMode::Memory:
      return "memory";
    case StorageMode::Mapped:
      return "mapped";
    case StorageMode::Disk:
      return "disk";
  }
  // Reached only by a value outside the enumerators, since each of those returns above.
  return "memory";
}

std::expected<StorageMode, std::string> parse_storage_mode(std::string_view text) {
  if (text == "memory" || text == "default") return StorageMode::Memory;
  if (text == "mapped") return StorageMode::Mapped;
  if (text == "disk") return StorageMode::Disk;
  return std::unexpected(fmt::format("Unknown storage mode '{}'. Expected 'memory', 'mapped', or 'disk'.", text));
}

StorageMode storage_mode_of(const GraphBackend& backend) {
  const auto& storage = backend.innermost().storage();
  if (std::holds_alternative<std::shared_ptr<backend::MappedGraph>>(storage)) return StorageMode::Mapped;
  if (std::holds_alternative<backend::DiskGraph>(storage)) return StorageMode::Disk;
  return StorageMode::Memory;
}

std::string disk_conversion_refusal(bool source_is_mapped) {
  return fmt::format(
      "a '{}' graph cannot be converted to disk mode in place: a disk graph is a directory, not a file. Create the "
      "directory graph with `DirGraph::new_disk(directory)`, load the data into it with `add_nodes` and "
      "`add_edges_from_specs`, and save it to that directory.",
      source_is_mapped ? "mapped" : "memory");
}

std::string disk_directory_refusal(StorageMode target) {
  return fmt::format(
      "this graph is a disk-mode directory, which cannot be converted to '{}': the directory *is* the graph (CSR + "
      "mmap), not a payload a portable backend could adopt. Open a `.omb` file rather than a disk-graph directory, "
      "or export the data and rebuild it in the mode you want.",
      storage_mode_name(target));
}

namespace {

// Needs a mapped or memory backend: when it is not mapped, memory_mut() is dereferenced without a
// test. The backend is left moved from until the caller assigns a new one.
StableGraph take_tables(GraphBackend& backend) {
  if (backend::MappedGraph* m = backend.mapped_mut()) return std::move(*m).take_tables().take_graph();
  return std::move(*backend.memory_mut()).take_tables().take_graph();
}

}  // namespace

std::expected<void, std::string> convert_backend_to_mode(GraphBackend& backend,
                                                         std::optional<std::uint64_t>& column_memory_limit,
                                                         StorageMode target) {
  const StorageMode current = storage_mode_of(backend);
  // Comes before the refusals, so asking for the mode already in use succeeds, even for disk or
  // under a recording, and leaves the memory limit alone.
  if (target == current) return {};
  if (current == StorageMode::Disk) return std::unexpected(disk_directory_refusal(target));
  if (target == StorageMode::Disk) return std::unexpected(disk_conversion_refusal(current == StorageMode::Mapped));
  if (backend.is_recording()) {
    return std::unexpected(fmt::format(
        "cannot switch storage mode to '{}' on a graph with write-ahead logging already attached. Open the graph in "
        "the mode you want, then enable durability.",
        storage_mode_name(target)));
  }
  // A fork counts as memory above, so it gets this far; a failed fold returns here, before the
  // tables are taken.
  if (auto folded = backend.flatten_fork(); !folded) return std::unexpected(folded.error().message());
  // Copied before the tables move out, as the new backend is built from the tables alone and gets
  // its stores back one type at a time.
  const ColumnStoreMap stores = backend.column_stores();
  StableGraph tables = take_tables(backend);
  backend = target == StorageMode::Mapped ? GraphBackend::mapped(std::move(tables)) : GraphBackend::memory(std::move(tables));
  for (const auto& [node_type, store] : stores) backend.install_column_store(node_type, store);
  column_memory_limit = target == StorageMode::Mapped ? std::optional<std::uint64_t>(0) : std::nullopt;
  return {};
}

}  // namespace ombrel::graph::storage
