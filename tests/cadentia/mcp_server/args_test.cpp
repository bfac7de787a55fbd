/*
 * Pins how the music tools turn JSON arguments into records, and which schemas they publish for
 * them. Calls go through a real server over a small music graph, while the expected successes come
 * from calling the handlers directly with hand-built records, so a difference points at the
 * decoding. Refusals are compared word for word, including the list of accepted fields. A second
 * server with a footer provider shows that both kinds of failure are decorated, and golden files
 * hold the schemas as the server registers them.
 */
#include "cadentia/mcp_server/args.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cadentia/curation/types/playlist_policy.hpp"
#include "cadentia/mcp_server/audit_tools.hpp"
#include "cadentia/mcp_server/curate_tool.hpp"
#include "cadentia/mcp_server/music_server_fixture.hpp"
#include "cadentia/mcp_server/music_tool_home.hpp"
#include "cadentia/mcp_server/registration.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "ombrel_mcp/extensions/domain_tools.hpp"
#include "test_data_dir.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/server/server/server_options.hpp"

namespace cadentia::mcp_server {
namespace {

using common::json::Value;

// The parse result is taken without a check, so the text passed in must be valid JSON.
Value json(std::string_view text) { return *Value::parse(text); }

// The general policy's JSON value without its member `group`.
Value general_policy_without(std::string_view group) {
  // Starting from a complete preset policy leaves the removed group as the only thing the decoder
  // can object to.
  Value policy = curation::types::PlaylistPolicy::for_preset(curation::types::PlaylistPreset::kGeneral).to_json_value();
  Value::Object kept;
  for (auto& [name, member] : *policy.as_object()) {
    // The members are moved out of a local value that is dropped on return, so no preset is
    // changed.
    if (name != group) kept.emplace_back(name, std::move(member));
  }
  return Value::object(std::move(kept));
}

// Expected both when update gets only a slug and when its description is null, since a null
// description counts as not given.
constexpr std::string_view kExactlyOne = "pass exactly one of description or clear_description=true";

TEST(MusicArgs, Decoding) {
  const testing::GraphState state = testing::served(testing::music_graph());
  const auto server = testing::music_server(state);
  // The replies of the handlers given the decoded records directly.
  const ombrel_mcp::extensions::DomainGraphState graph(state);
  // Default records stand for "nothing was asked", the meaning that an empty brief, null optional
  // members and absent arguments must all share.
  const std::string default_curation = music_curate_playlist(graph, CurateArgs{});
  const std::string explained_a =
      music_explain_playlist(graph, OrderedPlaylistArgs{{"a"}, std::nullopt, std::nullopt, std::nullopt});
  // Absent arguments and an empty object differ: curate with no arguments runs on the default
  // record, but with {} it is refused for the missing brief. Null depends on the field: it counts
  // as absent for policy, store and description, but is a type error for clear_description and for
  // the preset of music_curation_policy. An unknown member is reported before a missing one.
  const struct {
    const char* label;
    const char* tool;
    // No value means that the call carries no arguments at all, which is not the same as an empty
    // object.
    std::optional<Value> arguments;
    std::string text;
    // True only where the arguments could not be decoded. A failure found afterwards by the tool
    // itself is reported in the text with this flag false, as for a confirm_slug of "S" against
    // the slug "s".
    bool is_error;
  } cases[] = {
      {"curate without brief", "music_curate_playlist", json("{}"), "invalid arguments: missing field `brief`", true},
      {"curate with an empty brief", "music_curate_playlist", json(R"({"brief":{}})"),
       default_curation, false},
      {"curate without arguments", "music_curate_playlist", std::nullopt, default_curation, false},
      {"curate with null policy and store", "music_curate_playlist",
       json(R"({"brief":{},"policy":null,"store":null})"), default_curation, false},
      {"policy lacking a group", "music_curate_playlist",
       Value::object({{"brief", Value::object()}, {"policy", general_policy_without("audit")}}),
       "invalid arguments: missing field `audit`", true},
      {"store without name", "music_curate_playlist", json(R"({"brief":{},"store":{"description":"x"}})"),
       "invalid arguments: missing field `name`", true},
      {"store with an unknown member", "music_curate_playlist",
       json(R"({"brief":{},"store":{"name":"n","slug":"s"}})"),
       "invalid arguments: unknown field `slug`, expected `name` or `description`", true},
      {"brief with an unknown member", "music_curate_playlist", json(R"({"brief":{"mood":"calm"}})"),
       "invalid arguments: unknown field `mood`, expected one of `preset`, `target_tracks`, `target_duration_sec`, "
       "`seed_ids`, `seed_role`, `unsupported_intents`",
       true},
      {"preset with an extra member", "music_curation_policy", json(R"({"preset":"focus","extra":1})"),
       "invalid arguments: unknown field `extra`, expected `preset`", true},
      {"preset null", "music_curation_policy", json(R"({"preset":null})"),
       "invalid arguments: invalid type: null, expected enum PlaylistPreset", true},
      {"preset in capitals", "music_curation_policy", json(R"({"preset":"Focus"})"),
       "invalid arguments: unknown variant `Focus`, expected one of `general`, `focus`, `party`, `workout`, "
       "`chill`, `discovery`",
       true},
      {"track_ids as text", "music_audit_playlist", json(R"({"track_ids":"a"})"),
       "invalid arguments: invalid type: string \"a\", expected a sequence", true},
      {"audit with an unknown member", "music_audit_playlist", json(R"({"track_ids":["a"],"zzz":1})"),
       "invalid arguments: unknown field `zzz`, expected one of `track_ids`, `preset`, `brief`, `policy`", true},
      {"unknown before missing", "music_explain_playlist", json(R"({"zzz":1})"),
       "invalid arguments: unknown field `zzz`, expected one of `track_ids`, `preset`, `brief`, `policy`", true},
      {"explain with nulls", "music_explain_playlist",
       json(R"({"track_ids":["a"],"preset":null,"brief":null,"policy":null})"), explained_a, false},
      {"show without slug", "music_playlist_show", json("{}"), "invalid arguments: missing field `slug`", true},
      {"update with null clear_description", "music_playlist_update",
       json(R"({"slug":"s","clear_description":null})"),
       "invalid arguments: invalid type: null, expected a boolean", true},
      {"update with null description", "music_playlist_update", json(R"({"slug":"s","description":null})"),
       testing::playlist_failure(kExactlyOne), false},
      {"delete with only slug", "music_playlist_delete", json(R"({"slug":"s"})"),
       "invalid arguments: missing field `confirm_slug`", true},
      {"delete with force", "music_playlist_delete", json(R"({"slug":"s","confirm_slug":"s","force":true})"),
       "invalid arguments: unknown field `force`, expected `slug` or `confirm_slug`", true},
      {"delete confirmed in other case", "music_playlist_delete", json(R"({"slug":"s","confirm_slug":"S"})"),
       testing::playlist_failure("confirm_slug must exactly match slug"), false},
      {"list with limit", "music_playlists_list", json(R"({"limit":5})"),
       "invalid arguments: unknown field `limit`, there are no fields", true},
      {"profile with limit", "music_library_profile", json(R"({"limit":5})"),
       "invalid arguments: unknown field `limit`, there are no fields", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // All rows share one server, and the rows that reach update or delete use requests that are
    // refused before a stored playlist is needed.
    const testing::Reply reply = testing::call_music_tool(*server, c.tool, c.arguments);
    EXPECT_EQ(reply.text, c.text);
    EXPECT_EQ(reply.is_error, c.is_error);
  }
}

// A server with the music tools only, whose footer provider answers "footer: {tool}".
std::shared_ptr<vireo::server::server::McpServer> footed_music_server(const testing::GraphState& state) {
  // With a null manifest the options hold no manifest settings, so the decorator set below is the
  // only thing added before the server is created.
  auto options = vireo::server::server::ServerOptions::from_manifest(nullptr, "music");
  // The decorator must be in place before the options are moved into the server. It ignores the
  // arguments and the reply text, so the footer depends on the tool's name alone.
  options.result_decorator = [](std::string_view tool, const Value&, std::string_view,
                                const vireo::server::server::ResultCtx&) -> std::optional<std::string> {
    return "footer: " + std::string(tool);
  };
  auto server = *vireo::server::server::McpServer::create(std::move(options));
  ombrel_mcp::extensions::DomainToolRegistry registry{*server, state};
  // An ASSERT macro returns from the function without a value, so it cannot be used in a helper
  // that returns a server; a failed registration is recorded and the test goes on.
  EXPECT_TRUE(register_music_tools(registry).has_value());
  return server;
}

TEST(MusicArgs, FooterFollowsEveryReply) {
  const auto server = footed_music_server(testing::served(testing::music_graph()));
  // Refused during decoding: the handler never gets a record, yet the footer is still added after
  // a blank line and the error flag stays set.
  const testing::Reply refused = testing::call_music_tool(*server, "music_curate_playlist", json("{}"));
  EXPECT_EQ(refused.text, "invalid arguments: missing field `brief`\n\nfooter: music_curate_playlist");
  EXPECT_TRUE(refused.is_error);
  // Decoded correctly but failed by the tool, since neither description nor clear_description is
  // given. The footer comes after the complete JSON failure text, so the reply as a whole is no
  // longer plain JSON.
  const testing::Reply failed = testing::call_music_tool(*server, "music_playlist_update", json(R"({"slug":"s"})"));
  EXPECT_EQ(failed.text, testing::playlist_failure(kExactlyOne) + "\n\nfooter: music_playlist_update");
  EXPECT_FALSE(failed.is_error);
}

// The hand-written schema of each tool's arguments, as tools/list shows it.
TEST(MusicSchemas, Golden) {
  const auto server = testing::music_server(testing::served(testing::music_graph()));
  // Tools that take the same arguments share a golden file: audit and explain have one schema, and
  // so do the two tools without arguments.
  const struct {
    const char* tool;
    const char* file;
  } cases[] = {
      {"music_library_profile", "EmptyArgs.json"},
      {"music_curation_policy", "PolicyArgs.json"},
      {"music_curate_playlist", "CurateArgs.json"},
      {"music_audit_playlist", "OrderedPlaylistArgs.json"},
      {"music_explain_playlist", "OrderedPlaylistArgs.json"},
      {"music_playlists_list", "EmptyArgs.json"},
      {"music_playlist_show", "PlaylistSlugArgs.json"},
      {"music_playlist_update", "PlaylistUpdateArgs.json"},
      {"music_playlist_delete", "PlaylistDeleteArgs.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    const auto* route = server->tools().find(c.tool);
    // A missing tool ends the test here, so the lookups after the loop can be dereferenced without
    // a check of their own.
    ASSERT_NE(route, nullptr);
    const std::string golden =
        cadentia::testing::read_file(std::string(CADENTIA_TEST_DATA_DIR) + "/music_mcp/schemas/" + c.file);
    // The writer adds no final newline and the golden files end with one, so it is added before
    // comparing. Layout and member order count, because the comparison is on text.
    EXPECT_EQ(route->tool.input_schema->to_text(common::json::Layout::kPretty) + "\n", golden);
  }
  const Value& delete_schema = *server->tools().find("music_playlist_delete")->tool.input_schema;
  // Deletion must demand both the slug and its confirmation. Because this is spelled out in code,
  // it still holds if the golden files are regenerated.
  EXPECT_EQ(delete_schema.find("required")->to_text(common::json::Layout::kCompact), R"(["slug","confirm_slug"])");
  const Value& curate_schema = *server->tools().find("music_curate_playlist")->tool.input_schema;
  // The store member is optional, but its schema must not offer a default, not even null.
  EXPECT_EQ(curate_schema.find("properties")->find("store")->find("default"), nullptr);
}

}  // namespace
}  // namespace cadentia::mcp_server
