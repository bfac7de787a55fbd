/*
 * Makes watching optional for the caller: an absent path succeeds with an empty optional, while a
 * watcher that fails to start passes on its own error, so the two cases stay distinct.
 */
#include "vireo/server/runtime/maybe_watch.hpp"

namespace vireo::server::runtime {

std::expected<std::optional<watch::WatchHandle>, watch::WatchError> maybe_watch(std::optional<std::filesystem::path> path,
                                                                                watch::ChangeHandler handler,
                                                                                watch::WatchConfig config) {
  if (!path) return std::optional<watch::WatchHandle>{};
  auto handle = watch::watch_with_config(*path, std::move(config), std::move(handler));
  if (!handle) return std::unexpected(std::move(handle.error()));
  return std::optional<watch::WatchHandle>(std::move(*handle));
}

}  // namespace vireo::server::runtime
