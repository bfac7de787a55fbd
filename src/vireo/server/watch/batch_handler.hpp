#pragma once
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vireo/server/watch/watch_config.hpp"

namespace vireo::server::watch {

// Called with the changed paths of one batch, never an empty list. Must be safe to call from
// the watcher's delivery thread; an empty function does nothing.
using ChangeHandler = std::function<void(std::span<const std::filesystem::path>)>;

// The watcher failed while running (a queue overflow, a read error).
struct WatchFailure {
  std::string text;
};

// What the watcher hands over: the settled paths in first-seen order, or a failure.
using Batch = std::variant<std::vector<std::filesystem::path>, WatchFailure>;

// Handles one batch of the watcher of `root`: a failure is logged at WARN; otherwise the paths
// that are not ignored, when any are left, are logged at INFO and given to `handler`.
void handle_batch(const Batch& batch, const std::filesystem::path& root, const WatchConfig& config,
                  const ChangeHandler& handler);

}  // namespace vireo::server::watch
