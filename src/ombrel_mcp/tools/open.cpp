#include "ombrel_mcp/tools/open.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/text/display_path.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/io/disk/snapshot_writer.hpp"
#include "ombrel/graph/io/graph_writer_lease.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/load_options.hpp"
#include "ombrel/graph/io/wal_guard.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "ombrel/graph/storage/disk/generation.hpp"
#include "ombrel_mcp/tools/binding.hpp"

namespace ombrel_mcp::tools {

namespace {

namespace fs = std::filesystem;
namespace io = ombrel::graph::io;
using ombrel::graph::KnowledgeGraph;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::storage::StorageMode;
using ombrel::graph::storage::disk::DiskGraph;
using SharedGraph = std::shared_ptr<DirGraph>;

// What stands at a path, links followed.
enum class PathKind { kMissing, kFile, kDirectory, kOther };

// The kind of `path`; a status error other than a missing path fails.
std::expected<PathKind, io::IoError> path_kind(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return PathKind::kMissing;
    return std::unexpected(io::os_error(errno));
  }
  if (S_ISREG(info.st_mode)) return PathKind::kFile;
  return S_ISDIR(info.st_mode) ? PathKind::kDirectory : PathKind::kOther;
}

// The graph an opening produced, before it is bound and installed.
struct Opened {
  io::GraphFileIdentity identity;  // of the path, right after opening
  SharedGraph graph;
  bool created = false;
};

// A scratch directory, removed with everything in it when the guard goes.
struct ScratchDir {
  fs::path path;
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// A new, uniquely named directory inside the system temporary directory (made absolute).
std::expected<fs::path, std::string> make_scratch_dir() {
  std::error_code error;
  const fs::path base = fs::absolute(fs::temp_directory_path(error), error);
  if (error) return std::unexpected(error.message());
  std::string pattern = (base / "ombrel-disk-seed-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::error_code(errno, std::system_category()).message());
  return fs::path(pattern);
}

// Publishes an empty graph as the first generation of the disk graph directory `path`.
std::expected<void, std::string> publish_initial_generation(const fs::path& path) {
  const auto failed = [&](std::string_view stage, const std::string& error) {
    return std::unexpected(fmt::format("Failed to publish the initial generation for disk graph at '{}': {}: {}",
                                       common::text::display_path(path), stage, error));
  };
  auto txn = ombrel::graph::storage::disk::GenerationTxn::begin(path);
  if (!txn) return failed("begin", txn.error().message());
  auto scratch_path = make_scratch_dir();
  if (!scratch_path) return failed("scratch", scratch_path.error());
  const ScratchDir scratch{*scratch_path};
  auto seed = DirGraph::new_disk(scratch.path);
  if (!seed) return failed("seed", seed.error());
  if (auto written = io::disk::write_disk_snapshot(*seed, txn->stage_dir); !written) {
    return std::unexpected(std::move(written.error()));
  }
  if (auto published = std::move(*txn).publish(); !published) return failed("publish", published.error().message());
  return {};
}

// An empty disk graph kept in `path`, with a published initial generation unless the
// directory already had one.
std::expected<DiskGraph, std::string> create_disk_directory(const fs::path& path) {
  std::error_code ignored;
  const bool initialised = fs::exists(path / ombrel::graph::storage::disk::kCurrentFile, ignored) ||
                           fs::exists(path / ombrel::graph::storage::disk::kMetaFile, ignored);
  auto disk = DiskGraph::new_at_path(path);
  if (!disk) {
    return std::unexpected(fmt::format("Failed to create disk graph at '{}': {}", common::text::display_path(path),
                                       disk.error().message()));
  }
  if (!initialised) {
    if (auto published = publish_initial_generation(path); !published) return std::unexpected(published.error());
  }
  return std::move(*disk);
}

// An empty graph for the missing path `path`, stored in `mode`.
std::expected<Opened, std::string> create_graph(const fs::path& path, StorageMode mode) {
  if (auto checked = io::unrecovered_sidecar_check(path, 0); !checked) return std::unexpected(checked.error().message());
  DirGraph graph;
  if (mode == StorageMode::Mapped) {
    auto converted = ombrel::graph::storage::convert_backend_to_mode(graph.backend, graph.memory_limit, mode);
    if (!converted) return std::unexpected(converted.error());
  } else if (mode == StorageMode::Disk) {
    auto disk = create_disk_directory(path);
    if (!disk) return std::unexpected(disk.error());
    graph.backend = ombrel::graph::storage::backend::GraphBackend::disk(std::move(*disk));
  }
  auto identity = io::GraphFileIdentity::capture(path);
  if (!identity) return std::unexpected(identity.error().message());
  return Opened{std::move(*identity), std::make_shared<DirGraph>(std::move(graph)), true};
}

// The graph saved at `path`, refused when the path changed while it was read.
std::expected<Opened, std::string> load_existing(const fs::path& path) {
  auto before = io::GraphFileIdentity::capture(path);
  if (!before) return std::unexpected(before.error().message());
  auto loaded = io::load_file_with(path, io::LoadOptions::from_environment());
  if (!loaded) return std::unexpected(io::load_refusal_text(path, loaded.error()));
  open_load_seam().run(path);
  auto after = io::GraphFileIdentity::capture(path);
  if (!after) return std::unexpected(after.error().message());
  if (*before != *after) {
    return std::unexpected(
        fmt::format("graph path {} changed while it was loading", common::text::display_path(path)));
  }
  if (auto checked = io::unrecovered_sidecar_check(path, (*loaded)->checkpoint_lsn); !checked) {
    return std::unexpected(checked.error().message());
  }
  return Opened{std::move(*after), std::move(*loaded), false};
}

// Converts an opened graph to `mode` on a private copy; the conversion itself is one write, so
// the version taken as saved afterwards includes it.
std::expected<void, std::string> convert_to_mode(SharedGraph& handle, StorageMode mode) {
  if (ombrel::graph::storage::storage_mode_of(handle->backend) == mode) return {};
  auto writable = ombrel::graph::dir_graph::make_dir_graph_mut_preserving_lineage(handle);
  if (!writable) return std::unexpected(writable.error().message());
  DirGraph& graph = **writable;
  if (graph.index_rebuild_deferred) {
    graph.index_rebuild_deferred = false;
    if (auto rebuilt = ombrel::graph::dir_graph::rebuild_indices_from_keys(graph); !rebuilt) {
      return std::unexpected(rebuilt.error().message());
    }
  }
  ++graph.generation;
  return ombrel::graph::storage::convert_backend_to_mode(graph.backend, graph.memory_limit, mode);
}

// Creates the graph of a missing path, or opens (and converts) the one that is there.
std::expected<Opened, std::string> open_graph(const fs::path& path, const std::expected<PathKind, io::IoError>& kind,
                                              std::optional<StorageMode> storage) {
  if (!kind) return std::unexpected(kind.error().message());
  if (*kind == PathKind::kMissing) {
    if (!storage) {
      return std::unexpected(
          fmt::format("graph path '{}' does not exist and no creation storage mode was provided",
                      common::text::display_path(path)));
    }
    return create_graph(path, *storage);
  }
  auto opened = load_existing(path);
  if (!opened || !storage) return opened;
  if (auto converted = convert_to_mode(opened->graph, *storage); !converted) {
    return std::unexpected(std::move(converted.error()));
  }
  return opened;
}

// A fresh ownership of `path` as just opened; a lease taken for it moves in with a snapshot of
// the graph, kept after saves for a legacy directory.
io::WriteOwnership new_ownership(const GraphState& state, const fs::path& path, const Opened& opened,
                                 const KnowledgeGraph& graph, std::optional<io::GraphWriterLease> lease,
                                 bool legacy) {
  io::WriteOwnership ownership;
  ownership.path = path;
  ownership.label = state.lease_label();
  ownership.identity = opened.identity;
  ownership.published_version = graph.graph->generation;
  ownership.highest_version = graph.graph->generation;
  ownership.snapshot_on_write = true;
  if (lease) {
    ownership.lease = std::move(lease);
    ownership.keep_lease = legacy;
    ownership.snapshot = graph.graph;
  }
  return ownership;
}

// Re-reading the bound path keeps the ownership in use (and its lease), re-based on the new
// graph: `next` takes it over from `current`.
void keep_ownership(ActiveGraph& current, ActiveGraph& next) {
  io::WriteOwnership kept = std::move(*current.write_ownership);
  current.write_ownership.reset();
  const std::uint64_t version = next.graph.graph->generation;
  kept.identity = *next.identity;
  kept.published_version = version;
  kept.highest_version = std::max(kept.highest_version, version);
  kept.snapshot = nullptr;
  next.lease_held_since = kept.lease ? current.lease_held_since : std::nullopt;
  next.write_ownership = std::move(kept);
}

// Puts `next` in the slot and gives back the graph it replaced, to be dropped after the lock.
std::optional<ActiveGraph> install(const GraphState& state, ActiveGraph next, bool same_path) {
  return state.active().update([&](std::optional<ActiveGraph>& slot) {
    // The path is compared again: another install may have replaced the graph since step one.
    if (same_path && slot && slot->bound_path == next.bound_path && slot->write_ownership) keep_ownership(*slot, next);
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    next.load_generation = !slot ? 1 : slot->load_generation == kMax ? kMax : slot->load_generation + 1;
    next.built_at = state.now();
    return std::exchange(slot, std::move(next));
  });
}

bool is_bound_path(const GraphState& state, const fs::path& path) {
  return state.active().read(
      [&](const std::optional<ActiveGraph>& active) { return active && active->bound_path == path; });
}

}  // namespace

std::expected<bool, std::string> open_or_create(const GraphState& state, const fs::path& path,
                                                std::optional<StorageMode> storage) {
  const bool same_path = is_bound_path(state, path);
  const bool legacy = is_legacy_flat_dir(path);
  const auto kind = path_kind(path);
  const bool unreadable = !kind || *kind == PathKind::kMissing;
  const bool wants_ownership = !state.read_only() || unreadable || legacy;
  const bool watched = !state.workspace_kind() && kind &&
                       (*kind == PathKind::kFile || (*kind == PathKind::kDirectory && !legacy));
  // Opening refuses a missing path without a storage mode: a lease taken for it would leave its
  // lock file behind for nothing.
  const bool refused_missing = kind && *kind == PathKind::kMissing && !storage;
  std::optional<io::GraphWriterLease> lease;
  if (wants_ownership && !same_path && (unreadable || legacy) && !refused_missing) {
    auto taken = io::GraphWriterLease::acquire_labeled(path, state.open_lease_wait(), state.lease_label());
    if (!taken) return std::unexpected(fmt::format("ombrel writer lease failed: {}", taken.error().error.message()));
    lease.emplace(std::move(*taken));
  }
  auto opened = open_graph(path, kind, storage);
  if (!opened) return std::unexpected(fmt::format("ombrel graph open/create failed: {}", opened.error()));

  ActiveGraph next;
  next.graph.graph = opened->graph;
  next.unpersisted_config = apply_bound_embedder(state, next.graph);
  if (lease) next.lease_held_since = state.now();
  if (wants_ownership) next.write_ownership = new_ownership(state, path, *opened, next.graph, std::move(lease), legacy);
  lease.reset();  // an opening that needs no ownership gives a lease it took back here
  next.bound_path = path;
  next.display_path = path;
  if (watched) next.freshness_path = path;
  next.identity = std::move(opened->identity);
  install(state, std::move(next), same_path);  // the replaced graph goes here, after the lock

  state.reload_status().update([](GraphReloadStatus& status) { status = {}; });
  return opened->created;
}

bool is_legacy_flat_dir(const fs::path& path) {
  std::error_code error;
  if (!fs::is_directory(fs::status(path, error)) || error) return false;
  const fs::file_status current = fs::status(path / ombrel::graph::storage::disk::kCurrentFile, error);
  return error || !fs::is_regular_file(current);
}

PathSeam& open_load_seam() {
  static PathSeam seam;
  return seam;
}

}  // namespace ombrel_mcp::tools
