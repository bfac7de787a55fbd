#pragma once
// Checks of a load's files that run beside the load instead of before it: each is started at
// the point where the load would have run it, and their results are taken in that order once
// the load is done, so that a damaged snapshot earns the refusal a load that checked each file
// before reading on would give.
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"

namespace ombrel::graph::storage::disk {

using datatypes::IoError;

class PendingChecks {
 public:
  using Check = std::move_only_function<std::expected<void, IoError>()>;

  PendingChecks() = default;
  PendingChecks(const PendingChecks&) = delete;
  PendingChecks& operator=(const PendingChecks&) = delete;
  // Waits for the checks still running: what they read must not go away under them.
  ~PendingChecks();

  // Runs `check` on a thread of its own (here, when no thread can be had); it must own (or
  // copy) everything it reads.
  void start(Check check);
  // Waits for every started check; the refusal of the first (in the order they were started)
  // that failed. The checks are taken: a second call finds none.
  [[nodiscard]] std::expected<void, IoError> finish();

 private:
  using Task = std::packaged_task<std::expected<void, IoError>()>;
  // Each started check, the result to come, and the thread that runs it.
  struct Running {
    std::unique_ptr<Task> task;
    std::future<std::expected<void, IoError>> result;
    std::thread thread;
  };
  std::vector<Running> running_;
};

}  // namespace ombrel::graph::storage::disk
