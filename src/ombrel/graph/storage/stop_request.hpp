#pragma once
#include <atomic>
#include <functional>

namespace ombrel::graph::storage {

// A check of the caller's own that a statement runs, on the thread that started it, wherever it
// reads its cancel flag: true asks the statement to stop. The Python module runs the
// interpreter's signal handlers in one, as a statement run on the interpreter's main thread
// keeps that thread from running them itself.
using CallerStopCheck = std::function<bool()>;

// Installs `check` on the calling thread while it lives, and puts back the check installed
// before it at its end; an empty check installs none. Lives on the thread that made it.
class ScopedCallerStopCheck {
 public:
  explicit ScopedCallerStopCheck(CallerStopCheck check);
  ~ScopedCallerStopCheck();
  ScopedCallerStopCheck(const ScopedCallerStopCheck&) = delete;
  ScopedCallerStopCheck& operator=(const ScopedCallerStopCheck&) = delete;

 private:
  CallerStopCheck check_;
  const CallerStopCheck* previous_;  // may be null: none was installed
};

// True when `cancel` (may be null: no flag) is set, or when the calling thread's installed
// check asks to stop; other threads than the one that installed it read the flag alone.
[[nodiscard]] bool stop_requested(const std::atomic<bool>* cancel);

}  // namespace ombrel::graph::storage
