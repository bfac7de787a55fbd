#pragma once
// SIGINT and SIGTERM while the server serves: each becomes a call on a thread of its own, so the
// server can end in order instead of being killed or ignoring them.
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace ombrel_mcp::boot {

// While it lives, SIGINT and SIGTERM call `on_signal` with the signal's number on a watcher
// thread; destroying it puts the previous handlers back and stops the thread. One at a time per
// process.
class StopSignals {
 public:
  struct Impl;
  // Installs the handlers. Fails with the system's text when the pipe or the thread cannot be made.
  [[nodiscard]] static std::expected<std::unique_ptr<StopSignals>, std::string> install(
      std::function<void(int)> on_signal);
  explicit StopSignals(std::unique_ptr<Impl> impl);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrel_mcp::boot
