#pragma once
// Process-wide test seams: a point in the served-graph code where a test runs an action of its
// own, with what is being worked on there.
#include <filesystem>
#include <functional>
#include <mutex>
#include <utility>

namespace ombrel_mcp::tools {

// One action at a time, called with a `const Arg&`; none installed means nothing runs.
// Thread-safe.
template <class Arg>
class Seam {
 public:
  using Action = std::function<void(const Arg&)>;

  void set(Action action) {
    const std::lock_guard lock(mutex_);
    action_ = std::move(action);
  }
  // Runs the installed action, outside the seam's lock, so the action may block.
  void run(const Arg& arg) const {
    Action action;
    {
      const std::lock_guard lock(mutex_);
      action = action_;
    }
    if (action) action(arg);
  }

 private:
  mutable std::mutex mutex_;
  Action action_;  // guarded by mutex_
};

// Installs an action on a seam while it lives.
template <class Arg>
class ScopedSeam {
 public:
  ScopedSeam(Seam<Arg>& seam, typename Seam<Arg>::Action action) : seam_(seam) { seam_.set(std::move(action)); }
  ~ScopedSeam() { seam_.set(nullptr); }
  ScopedSeam(const ScopedSeam&) = delete;
  ScopedSeam& operator=(const ScopedSeam&) = delete;

 private:
  Seam<Arg>& seam_;
};

using PathSeam = Seam<std::filesystem::path>;
using ScopedPathSeam = ScopedSeam<std::filesystem::path>;

}  // namespace ombrel_mcp::tools
