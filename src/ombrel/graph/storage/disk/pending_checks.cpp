#include "ombrel/graph/storage/disk/pending_checks.hpp"

#include <utility>

namespace ombrel::graph::storage::disk {

PendingChecks::~PendingChecks() { (void)finish(); }

void PendingChecks::start(Check check) { running_.push_back(std::async(std::launch::async, std::move(check))); }

std::expected<void, IoError> PendingChecks::finish() {
  std::vector<std::future<std::expected<void, IoError>>> running = std::exchange(running_, {});
  std::expected<void, IoError> first;
  for (auto& check : running) {
    auto result = check.get();
    if (first && !result) first = std::move(result);
  }
  return first;
}

}  // namespace ombrel::graph::storage::disk
