/*
 * Checks when the music tools are added to a server and what happens when one of their names is
 * taken. The gate test serves graphs that meet or miss the required Track and Library properties,
 * runs the registration callback, and compares the tools a client would be listed with
 * kMusicTools. The conflict test puts a tool of the same name on the server first, once enabled
 * and once disabled, and looks at the routes left after registration.
 */
#include "cadentia/mcp_server/registration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cadentia/mcp_server/music_server_fixture.hpp"
#include "common/json/value.hpp"
#include "ombrel_mcp/extensions/domain_tools.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/server/server/tool_router.hpp"

namespace cadentia::mcp_server {
namespace {

using common::json::Value;
using testing::GraphState;
using vireo::server::server::McpServer;

// The nine tools in registration order, with their descriptions.
const std::vector<std::pair<std::string, std::string>> kMusicTools = {
    {"music_library_profile",
     "Return Cadentia's typed curation profile: eligible counts, diversity, quality tiers, and per-axis "
     "coverage/distributions."},
    {"music_curation_policy", "Resolve a complete, versioned Cadentia playlist policy for one preset."},
    {"music_curate_playlist",
     "Deterministically select, sequence, repair, audit, and explain a playlist. Optional storage writes only an "
     "exportable, audit-passing result to Cadentia's configured store."},
    {"music_audit_playlist",
     "Independently audit ordered Track content hashes against a typed Cadentia policy and optional original "
     "brief."},
    {"music_explain_playlist",
     "Explain ordered Track content hashes with per-track contributions, transitions, and optional seed-relative "
     "evidence."},
    {"music_playlists_list", "List compact summaries of playlists in Cadentia's configured store, newest first."},
    {"music_playlist_show",
     "Retrieve one stored playlist's ordered tracks and complete curation provenance by validated slug."},
    {"music_playlist_update",
     "Update or explicitly clear only the request description of a stored playlist; order and provenance remain "
     "unchanged."},
    {"music_playlist_delete",
     "Delete a stored playlist's M3U and metadata pair. confirm_slug must exactly match slug."},
};

// Graphs written by one statement: every gate question answered yes, then each one missed.
constexpr std::string_view kGatePassing =
    "CREATE (:Track {content_hash: 'h1', path: 'a.mp3', source_root: '/lib', is_music: true, is_canonical: true}), "
    "(:Library {path: '/lib'})";
// The Track has no is_canonical, while the Library still has its path.
constexpr std::string_view kWithoutCanonical =
    "CREATE (:Track {content_hash: 'h1', path: 'a.mp3', source_root: '/lib', is_music: true}), "
    "(:Library {path: '/lib'})";
// No Library node is created, so the type itself is absent.
constexpr std::string_view kWithoutLibrary =
    "CREATE (:Track {content_hash: 'h1', path: 'a.mp3', source_root: '/lib', is_music: true, is_canonical: true})";
// The Library type exists here but carries a name in place of a path, which separates a missing
// property from a missing type.
constexpr std::string_view kLibraryWithoutPath =
    "CREATE (:Track {content_hash: 'h1', path: 'a.mp3', source_root: '/lib', is_music: true, is_canonical: true}), "
    "(:Library {name: 'lib'})";

// The built music graph whose metadata no longer lists `property` of `node_type`.
std::shared_ptr<ombrel::graph::dir_graph::DirGraph> music_graph_without(const std::string& node_type,
                                                                       const std::string& property) {
  // The graph is built anew for each call, so the erasure does not reach other cases. The nodes
  // keep their values; just the metadata entry goes, so a case built this way fails the gate on
  // what the metadata lists.
  auto graph = testing::music_graph();
  // Erasing must remove exactly one entry. A misspelt property would remove none and leave a graph
  // that still passes the gate.
  EXPECT_EQ(graph->node_type_metadata->at(node_type).erase(property), 1U);
  return graph;
}

// Runs the callback on a server with the graph tools over `state`, capturing the log.
struct GateRun {
  std::shared_ptr<McpServer> server;
  std::size_t log_events = 0;
  // The server is made in the initializer, before the capture starts, so events logged while the
  // graph tools are set up are not counted.
  explicit GateRun(const GraphState& state) : server(ombrel_mcp::tools::testing::graph_server(state)) {
    const vireo::log::testing::ScopedCapture capture;
    ombrel_mcp::extensions::DomainToolRegistry registry{*server, state};
    // Success is expected for graphs that miss the gate too: registration then adds nothing and
    // reports no error.
    EXPECT_TRUE(register_music_tools(registry).has_value());
    // The count is stored because the capture ends with this constructor.
    log_events = capture.events().size();
  }
};

TEST(MusicGate, Table) {
  const struct {
    const char* label;
    GraphState state;
    bool music;
  } cases[] = {
      {"built music graph", testing::served(testing::music_graph()), true},
      {"built, without Track.is_canonical", testing::served(music_graph_without("Track", "is_canonical")), false},
      {"built, without Track.content_hash", testing::served(music_graph_without("Track", "content_hash")), false},
      {"built, without Library.path", testing::served(music_graph_without("Library", "path")), false},
      {"every gate property", testing::served(ombrel_mcp::tools::testing::graph_from(kGatePassing)), true},
      {"without Track.is_canonical", testing::served(ombrel_mcp::tools::testing::graph_from(kWithoutCanonical)),
       false},
      {"without the Library type", testing::served(ombrel_mcp::tools::testing::graph_from(kWithoutLibrary)), false},
      {"without Library.path", testing::served(ombrel_mcp::tools::testing::graph_from(kLibraryWithoutPath)), false},
      {"no active graph", GraphState::create(std::nullopt), false},
  };
  // The baseline is taken from a server with no active graph and used for all cases, so the number
  // of graph tools is expected not to depend on what is served.
  const std::size_t graph_tools = ombrel_mcp::tools::testing::graph_server(GraphState::create(std::nullopt))
                                      ->tools()
                                      .enabled_names()
                                      .size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(is_music_graph(c.state), c.music);
    const GateRun run(c.state);
    // Holds for passing and failing graphs alike: a graph without music is skipped silently.
    EXPECT_EQ(run.log_events, 0U);
    const Value list = testing::listed_tools(run.server);
    const auto music = testing::music_tools_of(list);
    // The total must be the graph tools plus the music tools, so registration neither drops a
    // graph tool nor adds one under a name without the "music_" prefix.
    EXPECT_EQ(list.find("tools")->as_array()->size(), graph_tools + music.size());
    if (!c.music) {
      EXPECT_TRUE(music.empty());
      continue;
    }
    // Both sides are sorted copies, so the check covers names and descriptions but not the order
    // in which the server lists them. Registration order matters in the conflict test instead.
    auto sorted_expected = kMusicTools;
    auto sorted_listed = music;
    std::sort(sorted_expected.begin(), sorted_expected.end());
    std::sort(sorted_listed.begin(), sorted_listed.end());
    EXPECT_EQ(sorted_listed, sorted_expected);
  }
}

// Adds a plain tool named `name` to `server`.
void add_test_tool(McpServer& server, std::string name) {
  vireo::server::server::Tool tool;
  tool.name = std::move(name);
  // Differs from the music tools' descriptions, which lets the conflict test tell which of two
  // tools holds a shared name.
  tool.description = "test tool";
  tool.input_schema = std::make_shared<const Value>(*Value::parse(R"({"type":"object"})"));
  server.tools().add_route(vireo::server::server::ToolRoute{
      std::move(tool), [](const vireo::server::server::ToolCallContext&) {
        // The return type is written out because the lambda would otherwise deduce a bare
        // CallToolResult and not the expected that can also carry an ErrorObject.
        return std::expected<vireo::server::server::CallToolResult, vireo::protocol::ErrorObject>(
            vireo::server::server::CallToolResult::text("test"));
      }});
}

TEST(MusicGate, Conflict) {
  const GraphState state = testing::served(testing::music_graph());
  auto server = ombrel_mcp::tools::testing::graph_server(state);
  // Has to come before the callback runs, so that the name is already taken when the sixth music
  // tool is added.
  add_test_tool(*server, "music_playlists_list");
  ombrel_mcp::extensions::DomainToolRegistry registry{*server, state};
  const auto registered = register_music_tools(registry);
  ASSERT_FALSE(registered.has_value());
  EXPECT_EQ(registered.error(),
            "downstream domain tool \"music_playlists_list\" conflicts with an already-registered Ombrel or "
            "manifest tool");
  // Registration goes in the order of kMusicTools, stops at the first taken name and does not undo
  // earlier additions. With the clash at index 5, tools 0 to 4 are present, index 5 is still the
  // test tool, and 6 to 8 were never added. Reordering kMusicTools would break these bounds.
  for (std::size_t i = 0; i < kMusicTools.size(); ++i) {
    SCOPED_TRACE(kMusicTools[i].first);
    const auto* route = server->tools().find(kMusicTools[i].first);
    if (i < 5) {
      ASSERT_NE(route, nullptr);
      EXPECT_EQ(route->tool.description, kMusicTools[i].second);
    } else if (i == 5) {
      ASSERT_NE(route, nullptr);
      EXPECT_EQ(route->tool.description, "test tool");
    } else {
      EXPECT_EQ(route, nullptr);
    }
  }

  // A disabled tool of the name leaves the name free.
  auto disabled = ombrel_mcp::tools::testing::graph_server(state);
  add_test_tool(*disabled, "music_playlists_list");
  // The route was added and then switched off, unlike a server that never had the name.
  disabled->tools().disable_route("music_playlists_list");
  ombrel_mcp::extensions::DomainToolRegistry free_registry{*disabled, state};
  EXPECT_TRUE(register_music_tools(free_registry).has_value());
  // Includes the contested name, whose description must now be the music tool's and not "test
  // tool".
  for (const auto& [name, description] : kMusicTools) {
    SCOPED_TRACE(name);
    ASSERT_NE(disabled->tools().find(name), nullptr);
    EXPECT_EQ(disabled->tools().find(name)->tool.description, description);
  }
}

}  // namespace
}  // namespace cadentia::mcp_server
