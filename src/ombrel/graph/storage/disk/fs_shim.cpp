/*
 * Holds one file-system hook per thread: ScopedFsHook sets and clears it, and fs_step asks it
 * before a step runs, succeeding at once when none is set.
 */
#include "ombrel/graph/storage/disk/fs_shim.hpp"

#include "ombrel/graph/io/io_error.hpp"

namespace ombrel::graph::storage::disk {

namespace {
thread_local FsHook t_hook;
}  // namespace

ScopedFsHook::ScopedFsHook(FsHook hook) { t_hook = std::move(hook); }

ScopedFsHook::~ScopedFsHook() { t_hook = nullptr; }

std::expected<void, IoError> fs_step(FsStep step, const std::filesystem::path& path) {
  if (!t_hook) return {};
  if (const auto code = t_hook(step, path)) return std::unexpected(io::os_error(*code));
  return {};
}

}  // namespace ombrel::graph::storage::disk
