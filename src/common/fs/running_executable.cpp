/*
 * Tells which program is running: a path reported by the process wins, and /proc/self/exe is read
 * only when there is none. One mutex guards the reported path, so threads may report and ask
 * concurrently.
 */
#include "common/fs/running_executable.hpp"

#include <mutex>
#include <optional>
#include <utility>

namespace common::fs {
namespace {

struct Reported {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;  // guarded by mutex
};

// Built on first use, so it is ready even for a report made during static initialisation.
Reported& reported() {
  static Reported instance;
  return instance;
}

}  // namespace

void report_running_executable(std::filesystem::path path) {
  std::lock_guard lock(reported().mutex);
  reported().path = std::move(path);
}

std::expected<std::filesystem::path, std::error_code> running_executable() {
  {
    std::lock_guard lock(reported().mutex);
    if (reported().path) return *reported().path;
  }
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error);
  return path;
}

}  // namespace common::fs
