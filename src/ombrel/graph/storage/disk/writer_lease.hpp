#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "ombrel/graph/storage/disk/directory.hpp"

namespace ombrel::graph::storage::disk {

using mapped::IoError;

inline constexpr const char* kLockFile = ".ombrel.lock";

// Process-wide numbers of mutation workspaces and independent roots: 1, 2, ...
std::uint64_t next_workspace_id();

// A held directory writer lease: an exclusive advisory lock on the root's ".ombrel.lock",
// kept while the open file lives. Shared by every copy of one lineage; the last copy to go
// closes the file and so releases the lease.
struct GraphDirectoryLock {
  std::filesystem::path path;
  std::mutex file_mutex;  // the publication authority of a save
  std::optional<mapped::FileHandle> file;
  bool active = false;
};

// What every copy of a disk graph continuing one writer's history shares, behind `mutex`:
// the lease last taken through it (not kept alive by this reference) and the ended mark.
struct WriterLineage {
  std::mutex mutex;
  std::weak_ptr<GraphDirectoryLock> lease;
  bool ended = false;
};

// A writer's working directory ".working-{pid}-{id:x}" under the graph root, with its
// "seg_000". Removed, with its contents, when the last graph holding it goes.
struct MutationWorkspace {
  std::filesystem::path dir;
  std::filesystem::path segment_dir;

  MutationWorkspace(std::filesystem::path workspace_dir, std::filesystem::path segment)
      : dir(std::move(workspace_dir)), segment_dir(std::move(segment)) {}
  MutationWorkspace(const MutationWorkspace&) = delete;
  MutationWorkspace& operator=(const MutationWorkspace&) = delete;
  ~MutationWorkspace();
};

// The private root of a graph whose lineage ended; removed when its last holder goes, then
// its parents likewise.
struct IndependentGraphRoot {
  std::filesystem::path path;
  std::shared_ptr<IndependentGraphRoot> parents;

  IndependentGraphRoot(std::filesystem::path root, std::shared_ptr<IndependentGraphRoot> parent)
      : path(std::move(root)), parents(std::move(parent)) {}
  IndependentGraphRoot(const IndependentGraphRoot&) = delete;
  IndependentGraphRoot& operator=(const IndependentGraphRoot&) = delete;
  ~IndependentGraphRoot();
};

// The lease on `dir` through `lineage`: the lineage's own lease when it still guards `dir`,
// else a new lock ("disk graph {dir} already has an active writer: {error}" when another
// open file holds it) with "pid={pid}\n" written into the lock file.
[[nodiscard]] std::expected<std::shared_ptr<GraphDirectoryLock>, IoError> take_lease(WriterLineage& lineage,
                                                                                   const std::filesystem::path& dir);

// Creates the directory `ombrel_copy_{pid}_{id:x}` in the system temporary directory,
// exclusively and with mode 0700.
[[nodiscard]] std::expected<std::filesystem::path, IoError> create_independent_root();

}  // namespace ombrel::graph::storage::disk
