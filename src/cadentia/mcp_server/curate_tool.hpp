#pragma once
// The music_curate_playlist tool: a curation of the served graph, stored in the configured
// playlist store when asked and when the result is fit to keep.
#include <optional>
#include <string>
#include <string_view>

#include "cadentia/curation/types/curated_playlist.hpp"
#include "cadentia/mcp_server/args.hpp"
#include "cadentia/mcp_server/reply.hpp"
#include "cadentia/playlist/store.hpp"
#include "ombrel_mcp/extensions/domain_graph_state.hpp"

namespace cadentia::mcp_server {

// Why a curation that was asked to be stored was not: "not_exportable" or "audit_failed".
inline constexpr std::string_view kNotExportable = "not_exportable";
inline constexpr std::string_view kAuditFailed = "audit_failed";

// The result of one curation call.
struct CurateResult {
  curation::types::CuratedPlaylist curated;
  std::optional<playlist::StoredPlaylist> stored{};  // none: nothing was stored
  // Set only when storage was asked and the playlist was not fit to store.
  std::optional<std::string_view> store_skipped{};
};

// {"curated": the playlist's value form, "stored": null or {"m3u8_path", "meta_path", "slug"}},
// with "store_skipped" when set; a stored path that is not valid UTF-8 is a fault.
ResultValue result_value(const CurateResult& result);

// Resolves the policy of the brief, curates the active graph and, with `store`, an exportable
// playlist whose audit passed is saved with the graph's provenance; all under the slot's read
// lock. Any failure is the reply, and a failure before the save writes nothing.
std::string music_curate_playlist(const ombrel_mcp::extensions::DomainGraphState& state, const CurateArgs& args);

}  // namespace cadentia::mcp_server
