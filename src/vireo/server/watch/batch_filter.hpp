#pragma once
#include <filesystem>
#include <span>
#include <vector>

#include "vireo/server/watch/watch_config.hpp"

namespace vireo::server::watch {

// Whether a change of `path` below `root` is dropped: its "/"-prefixed path relative to the root
// (valid UTF-8 only) contains an ignored fragment, or its last component's extension is ignored.
bool is_ignored(const std::filesystem::path& path, const std::filesystem::path& root, const WatchConfig& config);

// The paths of `paths` that are not ignored, in their order.
std::vector<std::filesystem::path> kept_paths(std::span<const std::filesystem::path> paths,
                                              const std::filesystem::path& root, const WatchConfig& config);

// Whether the watcher leaves out the directory `dir` below `root`: every change below it would
// be dropped, and `node_modules` or `.git` would use up the kernel's watch limit.
bool is_ignored_directory(const std::filesystem::path& dir, const std::filesystem::path& root,
                          const WatchConfig& config);

}  // namespace vireo::server::watch
