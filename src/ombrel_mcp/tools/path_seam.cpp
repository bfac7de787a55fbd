/*
 * Keeps one replaceable callback behind a mutex and runs a copy of it.
 */
#include "ombrel_mcp/tools/path_seam.hpp"

namespace ombrel_mcp::tools {

void PathSeam::set(std::function<void(const std::filesystem::path&)> action) {
  const std::lock_guard lock(mutex_);
  action_ = std::move(action);
}

void PathSeam::run(const std::filesystem::path& path) const {
  std::function<void(const std::filesystem::path&)> action;
  {
    const std::lock_guard lock(mutex_);
    // Running a copy lets the action call set on this seam without deadlocking.
    action = action_;
  }
  if (action) action(path);
}

}  // namespace ombrel_mcp::tools
