#pragma once
// The music_audit_playlist and music_explain_playlist tools: an ordered list of Track content
// hashes judged under a resolved policy and, when given, the brief it was made for. Read-only.
#include <string>

#include "cadentia/mcp_server/args.hpp"
#include "ombrel_mcp/extensions/domain_graph_state.hpp"

namespace cadentia::mcp_server {

// Under the slot's read lock: no active graph first, then "track_ids must not be empty", then
// the policy of (brief, preset, policy); the audit for the brief exactly when one is given. A
// failed audit is a success reply carrying it.
std::string music_audit_playlist(const ombrel_mcp::extensions::DomainGraphState& state,
                                 const OrderedPlaylistArgs& args);

// The same steps, answering the explanation of the order.
std::string music_explain_playlist(const ombrel_mcp::extensions::DomainGraphState& state,
                                   const OrderedPlaylistArgs& args);

}  // namespace cadentia::mcp_server
