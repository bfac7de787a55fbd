#pragma once
// The music_curation_policy tool: the complete version-1 policy of one preset.
#include <string>

#include "cadentia/mcp_server/args.hpp"

namespace cadentia::mcp_server {

// The success envelope of PlaylistPolicy::for_preset(args.preset); reads no graph and no file and
// takes no lock.
std::string music_curation_policy(const PolicyArgs& args);

}  // namespace cadentia::mcp_server
