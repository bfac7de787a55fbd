#pragma once
// Process-wide test seams: a point in the served-graph code where a test runs an action of its
// own, with the path being worked on.
#include <filesystem>
#include <functional>
#include <mutex>

namespace ombrel_mcp::tools {

// One action at a time; none installed means nothing runs. Thread-safe.
class PathSeam {
 public:
  void set(std::function<void(const std::filesystem::path&)> action);
  // Runs the installed action, outside the seam's lock, so the action may block.
  void run(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::function<void(const std::filesystem::path&)> action_;  // guarded by mutex_
};

// Installs an action on a seam while it lives.
class ScopedPathSeam {
 public:
  ScopedPathSeam(PathSeam& seam, std::function<void(const std::filesystem::path&)> action) : seam_(seam) {
    seam_.set(std::move(action));
  }
  ~ScopedPathSeam() { seam_.set(nullptr); }
  ScopedPathSeam(const ScopedPathSeam&) = delete;
  ScopedPathSeam& operator=(const ScopedPathSeam&) = delete;

 private:
  PathSeam& seam_;
};

}  // namespace ombrel_mcp::tools
