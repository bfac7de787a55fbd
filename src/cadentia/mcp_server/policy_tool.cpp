#include "cadentia/mcp_server/policy_tool.hpp"

#include "cadentia/curation/types/playlist_policy.hpp"
#include "cadentia/mcp_server/reply.hpp"

namespace cadentia::mcp_server {

std::string music_curation_policy(const PolicyArgs& args) {
  return respond(result_value(curation::types::PlaylistPolicy::for_preset(args.preset)));
}

}  // namespace cadentia::mcp_server
