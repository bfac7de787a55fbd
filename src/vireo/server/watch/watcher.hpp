#pragma once
#include <expected>
#include <filesystem>
#include <memory>

#include "vireo/server/watch/batch_handler.hpp"
#include "vireo/server/watch/watch_config.hpp"
#include "vireo/server/watch/watch_error.hpp"

namespace vireo::server::watch {

// A running watcher; dropping it stops it. Move-only.
class WatchHandle {
 public:
  WatchHandle(WatchHandle&&) noexcept;
  WatchHandle& operator=(WatchHandle&&) noexcept;
  // Stops both threads and joins them; no batch is delivered after it returns. Called by the
  // change handler itself, it lets the delivery thread end once the handler returns.
  ~WatchHandle();

 private:
  struct Running;
  explicit WatchHandle(std::unique_ptr<Running> running);
  friend std::expected<WatchHandle, WatchError> watch_with_config(const std::filesystem::path&, WatchConfig,
                                                                  ChangeHandler);
  std::unique_ptr<Running> running_;
};

// Watches the directory tree at `root`, leaving out ignored directories, and hands each batch of
// paths quiet for `config.debounce_ms` to handle_batch on a delivery thread of its own. Fails
// with "failed to start file watcher" above "--watch path is not a directory: {}", "failed to
// construct file-system debouncer" or "failed to watch {}" (each above the platform's text);
// no thread is left after a failure. Logs "watch: active" on success.
[[nodiscard]] std::expected<WatchHandle, WatchError> watch_with_config(const std::filesystem::path& root,
                                                                       WatchConfig config, ChangeHandler handler);

}  // namespace vireo::server::watch
