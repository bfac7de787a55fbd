#pragma once
// A seam over the file-system steps that write and publish a disk graph directory (creating,
// removing, flushing, renaming, and writing its files and the snapshot's), so tests can fail a
// step, record the order of steps, or end a child process at a chosen step to leave what a
// crash would.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "ombrel/graph/storage/mapped/mapped_file.hpp"

namespace ombrel::graph::storage::disk {

using mapped::IoError;

enum class FsStep { CreateDir, RemoveTree, SyncFile, SyncDir, Rename, WriteFile };

// Sees each step before it runs, with the path it acts on (the source of a rename); returns
// an errno value to make the step fail with it, or none to let it run.
using FsHook = std::function<std::optional<int>(FsStep, const std::filesystem::path&)>;

// Installs `hook` for the calling thread while alive; hooks do not nest.
class ScopedFsHook {
 public:
  explicit ScopedFsHook(FsHook hook);
  ~ScopedFsHook();
  ScopedFsHook(const ScopedFsHook&) = delete;
  ScopedFsHook& operator=(const ScopedFsHook&) = delete;
};

// Reports `step` on `path` to the thread's hook; the error the hook asks for, else success.
[[nodiscard]] std::expected<void, IoError> fs_step(FsStep step, const std::filesystem::path& path);

}  // namespace ombrel::graph::storage::disk
