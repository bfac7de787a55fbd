/*
 * Turns one batch into either a warning or a filtered call of the handler, made on the calling
 * thread.
 */
#include "vireo/server/watch/batch_handler.hpp"

#include <string>

#include "common/text/display_path.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/watch/batch_filter.hpp"

namespace vireo::server::watch {

void handle_batch(const Batch& batch, const std::filesystem::path& root, const WatchConfig& config,
                  const ChangeHandler& handler) {
  if (const auto* failure = std::get_if<WatchFailure>(&batch)) {
    log::warn("vireo::server::watch", "watch: file watcher reported an error", {{"error", failure->text}});
    return;
  }
  const auto kept = kept_paths(std::get<std::vector<std::filesystem::path>>(batch), root, config);
  // With every path ignored there is neither a log line nor a call, which keeps the promise that
  // the handler never gets an empty list.
  if (kept.empty()) return;
  log::info("vireo::server::watch", "watch: file change debounced",
            {{"root", common::text::display_path(root)}, {"changed", std::to_string(kept.size())}});
  if (handler) handler(kept);
}

}  // namespace vireo::server::watch
