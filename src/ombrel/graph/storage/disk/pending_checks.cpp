/*
 * Runs each check on a thread of its own while the caller goes on, and gathers the outcomes in
 * finish, which waits for them all and returns the first failure in start order.
 */
#include "ombrel/graph/storage/disk/pending_checks.hpp"

#include <system_error>
#include <utility>

namespace ombrel::graph::storage::disk {

// Destroying a joinable std::thread would terminate the program, so leftover checks are joined
// here and their outcome dropped.
PendingChecks::~PendingChecks() { (void)finish(); }

void PendingChecks::start(Check check) {
  Running started{std::make_unique<Task>(std::move(check)), {}, {}};
  started.result = started.task->get_future();
  try {
    started.thread = std::thread([task = started.task.get()] { (*task)(); });
  } catch (const std::system_error&) {
    (*started.task)();  // no thread to be had: the check runs at the point the load reached
  }
  running_.push_back(std::move(started));
}

std::expected<void, IoError> PendingChecks::finish() {
  std::vector<Running> running = std::exchange(running_, {});
  std::expected<void, IoError> first;
  for (Running& check : running) {
    if (check.thread.joinable()) check.thread.join();
  }
  // Results are taken only after every join, so an exception rethrown by get leaves no thread
  // running.
  for (Running& check : running) {
    auto result = check.result.get();
    if (first && !result) first = std::move(result);
  }
  return first;
}

}  // namespace ombrel::graph::storage::disk
