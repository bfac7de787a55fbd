/*
 * Exercises the library profile and playlist list tools through a server, over a temporary graph
 * file and playlist folder. The profile must match one computed directly from the graph, follow a
 * replaced graph file, and give way to a failure envelope once the graph is unloaded. The list is
 * checked for order, fields and a broken metadata file, and must stay the same without a loaded
 * graph. Both tools refuse an unknown argument.
 */
#include "cadentia/mcp_server/profile_tools.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "cadentia/cli/curation_cli_fixture.hpp"
#include "cadentia/curation/profile/library_profile.hpp"
#include "cadentia/graph/build.hpp"
#include "cadentia/mcp_server/music_server_fixture.hpp"
#include "cadentia/mcp_server/reply.hpp"
#include "cadentia/mcp_server/stored_playlist_home.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "ombrel_mcp/tools/open.hpp"

namespace cadentia::mcp_server {
namespace {

using common::json::Value;
using curation::types::PlaylistPreset;

constexpr std::string_view kProfile = "music_library_profile";
constexpr std::string_view kList = "music_playlists_list";

using ProfileTool = testing::StoredPlaylistHome;

TEST_F(ProfileTool, AnswersTheProfileOfTheServedGraph) {
  const std::string reply = call(kProfile, std::nullopt);
  // The expected text goes through the same respond envelope, so the comparison covers the whole
  // reply and not just chosen members.
  EXPECT_EQ(reply, respond(curation::profile::profile_library(*graph_)));
  EXPECT_EQ(call(kProfile, Value::object()), reply);
  const Value profile = *testing::parsed(reply).find("result");
  EXPECT_EQ(profile.find("tracks")->as_u64(), kTracks);
  EXPECT_NE(profile.find("quality_tiers")->as_object(), nullptr);
  EXPECT_NE(profile.find("aggression_models")->as_object(), nullptr);
  // Every statistic holds its counts; one without values holds null quantiles.
  bool saw_empty_axis = false;
  for (const auto& [axis, summary] : *profile.find("stats")->as_object()) {
    SCOPED_TRACE(axis);
    EXPECT_EQ(summary.find("total")->as_u64(), kTracks);
    // An axis with at least one value needs no further check here; the null rule concerns axes
    // where no track has a value.
    if (summary.find("present")->as_u64() != 0u) continue;
    saw_empty_axis = true;
    for (const std::string_view quantile : {"max", "mean", "median", "min", "p25", "p75"}) {
      EXPECT_TRUE(summary.find(quantile)->is_null()) << quantile;
    }
  }
  // Without this the null checks could pass by never running, if the generated records came to
  // fill every axis.
  EXPECT_TRUE(saw_empty_axis);
}

TEST_F(ProfileTool, RefusalsAndTheGraphItReads) {
  // Goes to the server directly because the fixture's call helper fails the test on an
  // error-marked result, which is what is expected here.
  const testing::Reply limited = testing::call_music_tool(*server_, kProfile, testing::parsed(R"({"limit":5})"));
  EXPECT_EQ(limited.text, "invalid arguments: unknown field `limit`, there are no fields");
  EXPECT_TRUE(limited.is_error);
  // A larger build written over the served file is what the next call profiles.
  ASSERT_TRUE(ombrel_mcp::tools::open_or_create(state_, graph_path(), std::nullopt).has_value());
  auto rebuilt = testing::built_graph(cli::testing::curation_records(kTracks + 3));
  ASSERT_TRUE(graph::save(rebuilt, graph_path().string()).has_value());
  // The new file holds 15 tracks against the 12 served before, so a profile of the old in-memory
  // graph would show up as a wrong count.
  EXPECT_EQ(testing::result_member(testing::parsed(call(kProfile, std::nullopt)), "tracks").as_u64(), kTracks + 3);
  unload();
  // This passes through the call helper, so the missing graph must be reported as an ordinary
  // reply with "ok" false and not as an error-marked result.
  EXPECT_EQ(call(kProfile, std::nullopt), testing::kNoActiveGraph);
}

using ListTool = testing::StoredPlaylistHome;

TEST_F(ListTool, Table) {
  constexpr std::string_view kEmpty = R"({"ok":true,"result":[]})";
  EXPECT_EQ(call(kList, std::nullopt), kEmpty);
  save_plain("Old Mix", 1000, "a drive");
  // Saved before "Same A" with the same time, yet expected after it: the tie goes by slug and not
  // by the order of saving.
  save_plain("Same B", 1500);
  save_plain("Same A", 1500);
  save_curated("Night Drive", 2000000000, PlaylistPreset::kFocus);
  // Metadata cut off after its opening brace. The list must leave this entry out and still answer,
  // which is why four summaries are expected below and not five.
  cadentia::testing::write_file(lists() / "broken.meta.json", "{");
  // The creation time 1000 is in seconds since 1970: 16 minutes and 40 seconds. A playlist saved
  // without curation has null for both preset and audit_passed.
  const std::string plain_old =
      R"({"audit_passed":null,"created_at":"1970-01-01T00:16:40Z","n_tracks":2,"name":"Old Mix","preset":null,)"
      R"("request":"a drive","slug":"old-mix","total_duration_sec":300})";
  const Value listed = testing::parsed(call(kList, std::nullopt));
  const Value::Array& summaries = *listed.find("result")->as_array();
  // Must stop the test on a mismatch, since the loop indexes expected by the summaries' count and
  // a later check reads summaries[3].
  ASSERT_EQ(summaries.size(), 4u);
  const struct {
    std::string_view slug;
    std::string_view created_at;
    Value preset;
    Value audit_passed;
  } expected[] = {
      {"night-drive", "2033-05-18T03:33:20Z", Value::string("focus"), Value::boolean(true)},
      {"same-a", "1970-01-01T00:25:00Z", Value(), Value()},
      {"same-b", "1970-01-01T00:25:00Z", Value(), Value()},
      {"old-mix", "1970-01-01T00:16:40Z", Value(), Value()},
  };
  for (std::size_t n = 0; n < summaries.size(); ++n) {
    SCOPED_TRACE(expected[n].slug);
    const Value& summary = summaries[n];
    // The eight members are those spelled out in plain_old; the count catches a field added to the
    // summary.
    EXPECT_EQ(summary.as_object()->size(), 8u);
    EXPECT_EQ(*summary.find("slug"), Value::string(std::string(expected[n].slug)));
    EXPECT_EQ(*summary.find("created_at"), Value::string(std::string(expected[n].created_at)));
    EXPECT_EQ(*summary.find("preset"), expected[n].preset);
    EXPECT_EQ(*summary.find("audit_passed"), expected[n].audit_passed);
  }
  EXPECT_EQ(summaries[3].to_text(common::json::Layout::kCompact), plain_old);
  // The same list with an empty arguments object, and with no graph served at all.
  const std::string text = call(kList, std::nullopt);
  EXPECT_EQ(call(kList, Value::object()), text);
  unload();
  // The list comes from the playlist folder, so emptying the graph slot must not change a byte of
  // it.
  EXPECT_EQ(call(kList, std::nullopt), text);
  const testing::Reply limited = testing::call_music_tool(*server_, kList, testing::parsed(R"({"limit":5})"));
  EXPECT_EQ(limited.text, "invalid arguments: unknown field `limit`, there are no fields");
  EXPECT_TRUE(limited.is_error);
}

}  // namespace
}  // namespace cadentia::mcp_server
