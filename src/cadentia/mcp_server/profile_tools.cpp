#include "cadentia/mcp_server/profile_tools.hpp"

#include "cadentia/curation/profile/library_profile.hpp"
#include "cadentia/curation/types/contract_enums.hpp"
#include "cadentia/mcp_server/reply.hpp"
#include "cadentia/playlist/playlist_summary.hpp"

namespace cadentia::mcp_server {

std::string music_library_profile(const ombrel_mcp::extensions::DomainGraphState& state, const EmptyArgs&) {
  return handle_graph(state, &curation::profile::profile_library);
}

std::string music_playlists_list(const EmptyArgs&) { return respond(in_playlist_store(&playlist::stored_summaries)); }

}  // namespace cadentia::mcp_server
