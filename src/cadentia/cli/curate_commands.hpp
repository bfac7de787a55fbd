#pragma once
#include <expected>
#include <functional>

#include "cadentia/cli/arguments.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::curation::types {
struct CuratedPlaylist;
}  // namespace cadentia::curation::types
namespace cadentia::playlist {
struct StoredPlaylist;
}  // namespace cadentia::playlist

namespace cadentia::cli {

// `cadentia curate [options]`: curates a playlist from the configured graph and, with --name,
// stores it when it is exportable. A result that is not exportable is printed, then refused.
std::expected<void, error::CadentiaError> cmd_curate(Args args);

// `cadentia audit --ids <hashes> [...]`: the audit of an ordered playlist; succeeds whatever
// the verdict.
std::expected<void, error::CadentiaError> cmd_audit(Args args);

// `cadentia explain --ids <hashes> [...]`: the explanation of an ordered playlist.
std::expected<void, error::CadentiaError> cmd_explain(Args args);

// Prints `curated` with what was stored of it, as one line of JSON sorted by member name at
// every level or as human lines. Fails with Playlist when a stored path is not valid UTF-8.
std::expected<void, error::CadentiaError> emit_curate_result(const curation::types::CuratedPlaylist& curated,
                                                             const playlist::StoredPlaylist* stored, bool json);

// While alive, `curate` calls `hook` on the calling thread once the curation is done and before
// anything is printed or stored: a test seam for what arrives during the run. Hooks do not nest.
class ScopedAfterCurationHook {
 public:
  explicit ScopedAfterCurationHook(std::function<void()> hook);
  ~ScopedAfterCurationHook();
  ScopedAfterCurationHook(const ScopedAfterCurationHook&) = delete;
  ScopedAfterCurationHook& operator=(const ScopedAfterCurationHook&) = delete;

 private:
  std::function<void()> hook_;
};

}  // namespace cadentia::cli
