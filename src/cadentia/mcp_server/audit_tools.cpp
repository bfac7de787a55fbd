#include "cadentia/mcp_server/audit_tools.hpp"

#include <expected>

#include "cadentia/curation/audit/audit_playlist.hpp"
#include "cadentia/curation/audit/audit_playlist_for_brief.hpp"
#include "cadentia/curation/audit/explain_playlist.hpp"
#include "cadentia/curation/types/policy_resolution.hpp"
#include "cadentia/mcp_server/reply.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace cadentia::mcp_server {
namespace {

using error::CadentiaError;
using ombrel::graph::dir_graph::DirGraph;
namespace audit = curation::audit;
namespace types = curation::types;

// The policy an ordered playlist is judged under, once its ids are known not to be empty.
std::expected<types::PlaylistPolicy, CadentiaError> ordered_playlist_policy(const OrderedPlaylistArgs& args) {
  if (args.track_ids.empty()) {
    return std::unexpected(CadentiaError{error::Playlist{"track_ids must not be empty"}});
  }
  return types::resolve_policy(args.brief, args.preset, args.policy);
}

}  // namespace

std::string music_audit_playlist(const ombrel_mcp::extensions::DomainGraphState& state,
                                 const OrderedPlaylistArgs& args) {
  return handle_graph(state, [&](const DirGraph& graph) -> std::expected<types::PlaylistAudit, CadentiaError> {
    const auto policy = ordered_playlist_policy(args);
    if (!policy) return std::unexpected(policy.error());
    if (args.brief) return audit::audit_playlist_for_brief(graph, args.track_ids, *args.brief, *policy);
    return audit::audit_playlist(graph, args.track_ids, *policy);
  });
}

std::string music_explain_playlist(const ombrel_mcp::extensions::DomainGraphState& state,
                                   const OrderedPlaylistArgs& args) {
  return handle_graph(state, [&](const DirGraph& graph) -> std::expected<types::PlaylistExplanation, CadentiaError> {
    const auto policy = ordered_playlist_policy(args);
    if (!policy) return std::unexpected(policy.error());
    if (args.brief) return audit::explain_playlist_for_brief(graph, args.track_ids, *args.brief, *policy);
    return audit::explain_playlist(graph, args.track_ids, *policy);
  });
}

}  // namespace cadentia::mcp_server
