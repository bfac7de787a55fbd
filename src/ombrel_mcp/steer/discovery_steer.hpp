#pragma once
// The note on tool discovery that the workspace modes append to the server instructions.
#include <string_view>

#include "ombrel_mcp/boot/modes.hpp"
#include "vireo/server/server/server_options.hpp"

namespace ombrel_mcp::steer {

// Tells an agent whose tool search found only the source tools that the graph tools exist.
inline constexpr std::string_view kDiscoverySteer =
    "Tool discovery: graph_overview and cypher_query are ALWAYS registered. If a broad first tool-search surfaces "
    "only grep/read_source, search your tool registry for 'cypher' or 'graph_overview' and load those before "
    "falling back to grep \u2014 a discovery miss does not mean the graph path is unavailable.";

// `options` with kDiscoverySteer at the end of their instructions in workspace and
// local-workspace mode: after a blank line when they have text other than white space, alone
// when they have none. Unchanged in every other mode, and when the instructions already say
// "always registered" in any ASCII case.
vireo::server::server::ServerOptions apply_discovery_steer(vireo::server::server::ServerOptions options,
                                                           const boot::Mode& mode);

}  // namespace ombrel_mcp::steer
