/*
 * Follows a curation request through the tool: the policy is resolved, the playlist is curated and
 * audited, and if a store is asked for and the result is exportable, its files are written. Most
 * tests call the tool in a temporary home and then read the playlist folder, so a reply is checked
 * against what is really on disk. Refusals are paired with a check that the store is still empty.
 * Some cases build their own server, because they need a broken graph, one without a file, or one
 * that is unloaded after registration. The last test calls the result's serialiser directly.
 */
#include "cadentia/mcp_server/curate_tool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cadentia/curation/types/playlist_policy.hpp"
#include "cadentia/mcp_server/music_tool_home.hpp"
#include "cadentia/mcp_server/music_server_fixture.hpp"
#include "cadentia/playlist/store.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"

namespace cadentia::mcp_server {
namespace {

namespace fs = std::filesystem;
using common::json::Layout;
using common::json::Value;
using curation::types::PlaylistPolicy;
using curation::types::PlaylistPreset;


// Arguments of a five-track brief of `preset`, with `extra` members.
Value five_tracks(std::string_view preset = "general", Value::Object extra = {}) {
  // The brief is appended after the extra members, so a store or policy comes before it in the
  // arguments.
  extra.emplace_back("brief", Value::object({{"preset", Value::string(std::string(preset))},
                                             {"target_tracks", Value::from_u64(5)}}));
  return Value::object(std::move(extra));
}

// Arguments of a five-track general brief stored as `store` (its JSON text).
Value five_tracks_stored(std::string_view store) {
  return five_tracks("general", {{"store", testing::parsed(store)}});
}

Value policy_of(PlaylistPreset preset) { return PlaylistPolicy::for_preset(preset).to_json_value(); }

// The names of an object's members, in order.
std::vector<std::string> member_names(const Value& object) {
  std::vector<std::string> names;
  for (const auto& [name, member] : *object.as_object()) names.push_back(name);
  return names;
}

using CurateTool = testing::MusicToolHome;

TEST_F(CurateTool, Resolution) {
  Value version_two = policy_of(PlaylistPreset::kGeneral);
  // Only the version is changed; the rest stays a valid general policy, so nothing else can cause
  // the refusal.
  for (auto& [name, member] : *version_two.as_object()) {
    if (name == "version") member = Value::from_u64(2);
  }
  const struct {
    const char* label;
    Value arguments;
    std::optional<std::string> failure;  // none: a success that is not exportable
  } cases[] = {
      {"party brief with a chill policy", five_tracks("party", {{"policy", policy_of(PlaylistPreset::kChill)}}),
       "playlist error: resolved policy preset does not match the request"},
      {"policy of version 2", five_tracks("general", {{"policy", version_two}}),
       "playlist error: unsupported policy version 2; expected 1"},
      {"unsupported intents",
       testing::parsed(R"({"brief":{"target_tracks":5,"unsupported_intents":["lyrics about rain"]}})"),
       std::nullopt},
      {"more tracks than the library holds", testing::parsed(R"({"brief":{"target_tracks":40}})"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text = call("music_curate_playlist", c.arguments);
    // A row with a failure is finished after the text comparison, because its reply has no result
    // to look into.
    if (c.failure) {
      EXPECT_EQ(text, testing::cadentia_failure(*c.failure));
      continue;
    }
    const Value reply = testing::parsed(text);
    EXPECT_EQ(*reply.find("ok"), Value::boolean(true)) << text;
    const Value curated = testing::result_member(reply, "curated");
    EXPECT_EQ(*curated.find("exportable"), Value::boolean(false));
    // The rows fail their audits for different reasons, so no particular issue is demanded, only
    // that at least one has severity error. That is the evidence behind exportable being false in
    // a reply whose ok is true.
    bool has_error = false;
    for (const auto& issue : *curated.find("audit")->find("issues")->as_array()) {
      has_error = has_error || *issue.find("severity") == Value::string("error");
    }
    EXPECT_TRUE(has_error) << text;
  }
  // Only the projection fails a curation: here a Track whose content hash is a number.
  const auto broken = testing::music_server(testing::served(ombrel_mcp::tools::testing::graph_from(
      "CREATE (:Track {content_hash: 7, path: 'a.mp3', source_root: '/lib', is_music: true, is_canonical: true}), "
      "(:Library {path: '/lib'})")));
  // The number 7 is not a string hash, so reading the tracks out of the graph fails, and the reply
  // is a failure instead of a playlist with issues.
  EXPECT_EQ(testing::call_music_tool(*broken, "music_curate_playlist", testing::parsed(R"({"brief":{}})")).text,
            testing::cadentia_failure("graph error: Track has no string content_hash"));
}

TEST_F(CurateTool, Store) {
  // Without `store`: the curated playlist, nothing stored, the same envelope every time.
  const std::string plain = call("music_curate_playlist", five_tracks());
  const Value unstored = testing::parsed(plain);
  // The complete member list shows that store_skipped does not appear when no store was asked for,
  // while stored is present and null.
  EXPECT_EQ(member_names(*unstored.find("result")), (std::vector<std::string>{"curated", "stored"}));
  EXPECT_TRUE(testing::result_member(unstored, "stored").is_null());
  EXPECT_EQ(*testing::result_member(unstored, "curated").find("exportable"), Value::boolean(true)) << plain;
  // The same request must give the same text byte for byte, so nothing that varies between calls,
  // such as a time, may enter the reply.
  EXPECT_EQ(call("music_curate_playlist", five_tracks()), plain);
  EXPECT_TRUE(store_is_empty());

  // With `store`: both files, the request and the provenance of the curation.
  const std::string text = call("music_curate_playlist",
                                five_tracks_stored(R"({"name":"Road trip","description":"for the drive"})"));
  const Value reply = testing::parsed(text);
  const Value curated = testing::result_member(reply, "curated");
  // Asking for storage must not influence the choice of tracks or the audit: the curated part
  // equals that of the earlier call without a store.
  EXPECT_EQ(curated, testing::result_member(unstored, "curated"));
  const std::vector<std::string> names = member_names(curated);
  // Only the first three names are compared, which shows alphabetical order without listing each
  // member. The iterator arithmetic needs at least three of them.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"audit", "brief", "build_input_fingerprint"}));
  // The order is also checked in the raw reply, so it does not rest on how parsing keeps members.
  EXPECT_LT(text.find(R"("audit":)"), text.find(R"("brief":)"));
  EXPECT_LT(text.find(R"("brief":)"), text.find(R"("exportable":)"));
  const Value stored = testing::result_member(reply, "stored");
  ASSERT_NE(stored.as_object(), nullptr) << text;
  EXPECT_EQ(member_names(stored), (std::vector<std::string>{"m3u8_path", "meta_path", "slug"}));
  const std::string slug = *stored.find("slug")->as_string();
  // The slug comes from the name, here in lower case with the space turned into a hyphen, and both
  // file names are built on it.
  EXPECT_EQ(slug, "road-trip");
  EXPECT_EQ(*stored.find("m3u8_path"), Value::string((lists() / (slug + ".m3u8")).string()));
  EXPECT_EQ(*stored.find("meta_path"), Value::string((lists() / (slug + ".meta.json")).string()));
  EXPECT_TRUE(fs::exists(lists() / (slug + ".m3u8")));
  EXPECT_TRUE(fs::exists(lists() / (slug + ".meta.json")));
  EXPECT_TRUE(testing::result_member(reply, "store_skipped").is_null());
  // Read back from disk through the playlist module, so the metadata is checked as a later reader
  // would get it, not as the tool reported it.
  const auto meta = playlist::load_playlist_meta(lists(), slug);
  ASSERT_TRUE(meta.has_value()) << meta.error().message();
  EXPECT_EQ(meta->name, "Road trip");
  // The store's description is what ends up as the playlist's request.
  EXPECT_EQ(meta->request, "for the drive");
  // The path of the graph file is part of the provenance, which is why a graph held only in memory
  // cannot be used for storing.
  EXPECT_EQ(meta->graph, graph_path().string());
  ASSERT_TRUE(meta->curation.has_value());
  EXPECT_EQ(meta->curation->brief.to_json_value(), *curated.find("brief"));
  // The fingerprint is optional in the metadata, so its presence is checked before it is
  // dereferenced in the comparison.
  ASSERT_TRUE(meta->curation->build_input_fingerprint.has_value());
  EXPECT_EQ(Value::string(*meta->curation->build_input_fingerprint), *curated.find("build_input_fingerprint"));
  // The lambda is called at once and collects the ids from the reply. Comparing whole vectors also
  // requires the stored tracks to be in the curated order.
  EXPECT_EQ(meta->ids, [&] {
    std::vector<std::string> ids;
    for (const auto& id : *curated.find("track_ids")->as_array()) ids.push_back(*id.as_string());
    return ids;
  }());

  // Without a description the stored request is null; the name is kept as given.
  const Value second = testing::parsed(call("music_curate_playlist", five_tracks_stored(R"({"name":" Road trip"})")));
  const std::string second_slug = *testing::result_member(second, "stored").find("slug")->as_string();
  // The two names differ only by a leading space, yet the second playlist needs a slug of its own,
  // or it would take over the files of the first.
  EXPECT_NE(second_slug, slug);
  const auto second_meta = playlist::load_playlist_meta(lists(), second_slug);
  ASSERT_TRUE(second_meta.has_value());
  EXPECT_EQ(second_meta->request, std::nullopt);
  EXPECT_EQ(second_meta->name, " Road trip");
}

TEST_F(CurateTool, StoreRefusals) {
  // A name of spaces only counts as empty, although a leading space in front of other text is
  // kept. The brief itself is fine, so the name alone is at fault.
  const std::string blank = call("music_curate_playlist", five_tracks_stored(R"({"name":"   "})"));
  EXPECT_EQ(blank, testing::cadentia_failure("playlist error: stored playlist name must not be empty"));
  EXPECT_TRUE(store_is_empty());

  // Storage asked of a playlist that is not exportable: a success that says it stored nothing.
  const Value skipped = testing::parsed(call(
      "music_curate_playlist",
      testing::parsed(R"({"brief":{"target_tracks":5,"unsupported_intents":["rain"]},"store":{"name":"Rain"}})")));
  EXPECT_EQ(*skipped.find("ok"), Value::boolean(true));
  EXPECT_TRUE(testing::result_member(skipped, "stored").is_null());
  // The unsupported intent makes the playlist unexportable, and the reason is given as a fixed
  // word that a client can test. The curated playlist is still returned in full.
  EXPECT_EQ(testing::result_member(skipped, "store_skipped"), Value::string("not_exportable"));
  EXPECT_EQ(*testing::result_member(skipped, "curated").find("exportable"), Value::boolean(false));
  EXPECT_TRUE(store_is_empty());

  // Served without a path, unlike the graph of the fixture. The same brief is exportable
  // elsewhere, so the missing path is the only obstacle to storing it.
  const auto in_memory = testing::music_server(testing::served(graph_));
  EXPECT_EQ(testing::call_music_tool(*in_memory, "music_curate_playlist",
                                     five_tracks_stored(R"({"name":"Road trip"})"))
                .text,
            testing::cadentia_failure(
                "config error: active MCP graph has no persistence path for playlist provenance"));
  EXPECT_TRUE(store_is_empty());

  // Kept as a named variable because the slot has to be emptied through it after the server was
  // built. The expected reply shows that the server sees this change.
  auto no_graph = testing::served(graph_, graph_path());
  const auto server = testing::music_server(no_graph);  // registered while a graph is active
  // Emptying the slot only now means that the tools are already registered, so it is the call
  // itself that must notice the missing graph.
  no_graph.active().update([](std::optional<ombrel_mcp::tools::ActiveGraph>& active) { active.reset(); });
  EXPECT_EQ(testing::call_music_tool(*server, "music_curate_playlist",
                                     five_tracks_stored(R"({"name":"Road trip"})"))
                .text,
            testing::kNoActiveGraph);
  EXPECT_TRUE(store_is_empty());

  // A configuration that does not read fails the store, and its error is the reply.
  cadentia::testing::write_file(dir_.path() / "home" / "config.json", "{");
  // A lone opening brace is not complete JSON, so the home can no longer be configured. Every
  // later store in this test would fail too, so this step has to come last.
  const std::string unconfigured = call("music_curate_playlist", five_tracks_stored(R"({"name":"Road trip"})"));
  // Only the start is compared: the code and the kind of error are fixed, while the rest of the
  // message describes the failed read.
  EXPECT_TRUE(unconfigured.starts_with(R"({"error":{"code":"cadentia_error","message":"config error: )"))
      << unconfigured;
  EXPECT_TRUE(store_is_empty());
}

TEST(CurateResultValue, StoredPathsMustBeText) {
  CurateResult result{curation::types::CuratedPlaylist{}};
  // The first path is plain text and only the second holds the byte 0xFF, so the error must come
  // from the metadata path. JSON strings have to be Unicode, so such a path is refused, and the
  // message shows the byte as U+FFFD.
  result.stored = playlist::StoredPlaylist{"a", "/lists/a.m3u8", "/lists/\xff.meta.json", {}};
  const auto value = result_value(result);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().message, "path is not valid UTF-8: /lists/\xEF\xBF\xBD.meta.json");
  // Correcting this one path is enough for success, which confirms that it was the sole cause of
  // the error.
  result.stored->meta_path = "/lists/a.meta.json";
  // Set together with stored only to see both written: the serialiser passes on each field as it
  // finds it and does not treat them as exclusive.
  result.store_skipped = kAuditFailed;
  const auto written = result_value(result);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written->find("store_skipped"), Value::string("audit_failed"));
  EXPECT_EQ(written->find("stored")->to_text(Layout::kCompact),
            R"({"m3u8_path":"/lists/a.m3u8","meta_path":"/lists/a.meta.json","slug":"a"})");
}

}  // namespace
}  // namespace cadentia::mcp_server
