#include "cadentia/mcp_server/registration.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "cadentia/mcp_server/args.hpp"
#include "cadentia/mcp_server/audit_tools.hpp"
#include "cadentia/mcp_server/curate_tool.hpp"
#include "cadentia/mcp_server/policy_tool.hpp"
#include "cadentia/mcp_server/profile_tools.hpp"
#include "cadentia/mcp_server/store_tools.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel_mcp/extensions/domain_tools.hpp"

namespace cadentia::mcp_server {
namespace {

using ombrel_mcp::extensions::DomainGraphState;
using ombrel_mcp::extensions::DomainToolRegistry;
using Registered = std::expected<void, std::string>;

// The Track properties every music tool relies on, asked in this order.
constexpr std::array<std::string_view, 5> kTrackProperties = {"content_hash", "path", "source_root", "is_music",
                                                              "is_canonical"};

struct ToolText {
  std::string_view name;
  std::string_view description;
};

constexpr ToolText kLibraryProfile{"music_library_profile",
                                   "Return Cadentia's typed curation profile: eligible counts, diversity, quality "
                                   "tiers, and per-axis coverage/distributions."};
constexpr ToolText kCurationPolicy{"music_curation_policy",
                                   "Resolve a complete, versioned Cadentia playlist policy for one preset."};
constexpr ToolText kCuratePlaylist{"music_curate_playlist",
                                   "Deterministically select, sequence, repair, audit, and explain a playlist. "
                                   "Optional storage writes only an exportable, audit-passing result to Cadentia's "
                                   "configured store."};
constexpr ToolText kAuditPlaylist{"music_audit_playlist",
                                  "Independently audit ordered Track content hashes against a typed Cadentia policy "
                                  "and optional original brief."};
constexpr ToolText kExplainPlaylist{"music_explain_playlist",
                                    "Explain ordered Track content hashes with per-track contributions, transitions, "
                                    "and optional seed-relative evidence."};
constexpr ToolText kPlaylistsList{"music_playlists_list",
                                  "List compact summaries of playlists in Cadentia's configured store, newest first."};
constexpr ToolText kPlaylistShow{"music_playlist_show",
                                 "Retrieve one stored playlist's ordered tracks and complete curation provenance by "
                                 "validated slug."};
constexpr ToolText kPlaylistUpdate{"music_playlist_update",
                                   "Update or explicitly clear only the request description of a stored playlist; "
                                   "order and provenance remain unchanged."};
constexpr ToolText kPlaylistDelete{"music_playlist_delete",
                                   "Delete a stored playlist's M3U and metadata pair. confirm_slug must exactly match "
                                   "slug."};

// Whether the active graph has nodes or metadata of `node_type`; no active graph counts as no.
bool active_has_node_type(const ombrel_mcp::tools::GraphState& state, std::string_view node_type) {
  return state.active().read([&](const std::optional<ombrel_mcp::tools::ActiveGraph>& active) {
    return active && active->graph.graph->has_node_type(node_type);
  });
}

// Registers the tool `text` with arguments `A` and `handler`, from `A` to its reply text.
template <class A, class Handler>
Registered add_music_tool(DomainToolRegistry& registry, const ToolText& text, Handler handler) {
  return registry.register_typed_tool<A>(text.name, text.description, std::move(handler));
}

// The handler of a graph-reading tool `tool(graph state, arguments)`, keeping its copy of the
// graph state.
template <class A>
auto graph_tool(std::string (*tool)(const DomainGraphState&, const A&), const DomainGraphState& graph) {
  return [tool, graph](const A& args) { return tool(graph, args); };
}

// Registers the nine tools in their fixed order, stopping at the first refused name.
Registered register_in_order(DomainToolRegistry& registry, const DomainGraphState& graph) {
  Registered done =
      add_music_tool<EmptyArgs>(registry, kLibraryProfile, graph_tool(&music_library_profile, graph));
  if (done) done = add_music_tool<PolicyArgs>(registry, kCurationPolicy, &music_curation_policy);
  if (done) done = add_music_tool<CurateArgs>(registry, kCuratePlaylist, graph_tool(&music_curate_playlist, graph));
  if (done) {
    done = add_music_tool<OrderedPlaylistArgs>(registry, kAuditPlaylist, graph_tool(&music_audit_playlist, graph));
  }
  if (done) {
    done =
        add_music_tool<OrderedPlaylistArgs>(registry, kExplainPlaylist, graph_tool(&music_explain_playlist, graph));
  }
  if (done) done = add_music_tool<EmptyArgs>(registry, kPlaylistsList, &music_playlists_list);
  if (done) done = add_music_tool<PlaylistSlugArgs>(registry, kPlaylistShow, &music_playlist_show);
  if (done) done = add_music_tool<PlaylistUpdateArgs>(registry, kPlaylistUpdate, &music_playlist_update);
  if (done) done = add_music_tool<PlaylistDeleteArgs>(registry, kPlaylistDelete, &music_playlist_delete);
  return done;
}

}  // namespace

bool is_music_graph(const ombrel_mcp::tools::GraphState& state) {
  for (const std::string_view property : kTrackProperties) {
    if (!state.has_property("Track", property)) return false;
  }
  return active_has_node_type(state, "Track") && active_has_node_type(state, "Library") &&
         state.has_property("Library", "path");
}

Registered register_music_tools(DomainToolRegistry& registry) {
  if (!is_music_graph(registry.state)) return {};
  return register_in_order(registry, registry.graph_state());
}

}  // namespace cadentia::mcp_server
