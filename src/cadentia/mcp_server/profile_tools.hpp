#pragma once
// The music_library_profile tool, the curation profile of the served graph, and the
// music_playlists_list tool, compact summaries of the stored playlists. Neither changes anything.
#include <cstdint>
#include <optional>
#include <string>

#include "cadentia/curation/types/contract_enums.hpp"
#include "cadentia/mcp_server/args.hpp"
#include "ombrel_mcp/extensions/domain_graph_state.hpp"

namespace common::json {
class Writer;
}
namespace cadentia::playlist {
struct PlaylistMeta;
}

namespace cadentia::mcp_server {

// One stored playlist as the list shows it: its record without tracks, ids or provenance.
struct PlaylistSummary {
  std::string name;
  std::string slug;
  std::string created_at;
  std::optional<std::string> request{};
  std::uint64_t n_tracks = 0;
  std::int64_t total_duration_sec = 0;
  std::optional<curation::types::PlaylistPreset> preset{};  // none without a curation block
  std::optional<bool> audit_passed{};                       // likewise
  bool operator==(const PlaylistSummary&) const = default;
};

PlaylistSummary playlist_summary(const playlist::PlaylistMeta& meta);

// Every member, an absent one as null.
void write_value(common::json::Writer& out, const PlaylistSummary& v);

// The profile of the active graph, computed under the slot's read lock once a served file
// rebuilt on disk has been re-read; no_active_graph() without one.
std::string music_library_profile(const ombrel_mcp::extensions::DomainGraphState& state, const EmptyArgs& args);

// The summaries of the configured store's records, newest first; [] for a missing folder. Takes
// no lock and needs no graph.
std::string music_playlists_list(const EmptyArgs& args);

}  // namespace cadentia::mcp_server
