#pragma once
#include <expected>
#include <filesystem>
#include <optional>

#include "vireo/server/watch/watcher.hpp"

namespace vireo::server::runtime {

// Starts watch mode on `path` with `config` (the fixed values unless a test shortens the
// interval): none, and nothing started or logged, without a path; else the running watcher, or
// why it did not start.
[[nodiscard]] std::expected<std::optional<watch::WatchHandle>, watch::WatchError> maybe_watch(
    std::optional<std::filesystem::path> path, watch::ChangeHandler handler, watch::WatchConfig config = {});

}  // namespace vireo::server::runtime
