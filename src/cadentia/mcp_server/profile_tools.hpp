#pragma once
// The music_library_profile tool, the curation profile of the served graph, and the
// music_playlists_list tool, compact summaries of the stored playlists. Neither changes anything.
#include <string>

#include "cadentia/mcp_server/args.hpp"
#include "ombrel_mcp/extensions/domain_graph_state.hpp"

namespace cadentia::mcp_server {

// The profile of the active graph, computed under the slot's read lock once a served file
// rebuilt on disk has been re-read; no_active_graph() without one.
std::string music_library_profile(const ombrel_mcp::extensions::DomainGraphState& state, const EmptyArgs& args);

// One summary per record of the configured store, newest first, equal times by slug; [] for a
// missing folder, unreadable records left out. A summary holds name, slug, created_at, request,
// n_tracks, total_duration_sec, and the preset and audit_passed of the record's curation (null
// without one). Takes no lock and needs no graph.
std::string music_playlists_list(const EmptyArgs& args);

}  // namespace cadentia::mcp_server
