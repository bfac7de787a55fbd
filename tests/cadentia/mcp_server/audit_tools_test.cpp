/*
 * Compares the audit and explain tools with the curation engine they wrap. For each request the
 * engine is run directly on the fixture's graph and serialised, and the tool's reply must equal
 * that text; requests that cannot be resolved must give the listed failure instead. The remaining
 * tests cover the graph slot both tools read from: what they answer when it is empty, that they
 * wait for a writer holding it, and that they pick up a served file rebuilt on disk. Each test
 * gets its own fixture, so replacing or unloading the graph does not leak into the next.
 */
#include "cadentia/mcp_server/audit_tools.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cadentia/cli/curation_cli_fixture.hpp"
#include "cadentia/curation/audit/audit_playlist.hpp"
#include "cadentia/curation/audit/audit_playlist_for_brief.hpp"
#include "cadentia/curation/audit/explain_playlist.hpp"
#include "cadentia/curation/types/playlist_brief.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"
#include "cadentia/graph/build.hpp"
#include "cadentia/graph/graph_fixture.hpp"
#include "cadentia/mcp_server/music_tool_home.hpp"
#include "cadentia/mcp_server/music_server_fixture.hpp"
#include "cadentia/mcp_server/reply.hpp"
#include "ombrel_mcp/tools/open.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"

namespace cadentia::mcp_server {
namespace {

using common::json::Value;
using curation::types::PlaylistBrief;
using curation::types::PlaylistPolicy;
using curation::types::PlaylistPreset;
using graph::testing::content_hash;

constexpr std::string_view kAudit = "music_audit_playlist";
constexpr std::string_view kExplain = "music_explain_playlist";


Value ids_value(const std::vector<std::string>& ids) {
  Value::Array out;
  for (const auto& id : ids) out.push_back(Value::string(id));
  return Value::array(std::move(out));
}

// The reply of the engine run directly for `tool`, as the tool would serialise it.
std::string engine_reply(std::string_view tool, const testing::DirGraph& graph, const std::vector<std::string>& ids,
                         const std::optional<PlaylistBrief>& brief, const PlaylistPolicy& policy) {
  namespace audit = curation::audit;
  // The tool and the presence of a brief pick one of four engine functions. A brief needs its own
  // variant because the audit then also has its requests to check, such as a target of two tracks.
  if (tool == kAudit) {
    return respond(brief ? audit::audit_playlist_for_brief(graph, ids, *brief, policy)
                         : audit::audit_playlist(graph, ids, policy));
  }
  return respond(brief ? audit::explain_playlist_for_brief(graph, ids, *brief, policy)
                       : audit::explain_playlist(graph, ids, policy));
}

using AuditTools = testing::MusicToolHome;

TEST_F(AuditTools, Table) {
  const std::vector<std::string> three = {content_hash(1), content_hash(2), content_hash(3)};
  const Value chill = PlaylistPolicy::for_preset(PlaylistPreset::kChill).to_json_value();
  // Two tracks are asked for but three ids are sent with this brief, so the audit has a mismatch
  // to report and cannot pass for one made without the brief.
  PlaylistBrief two_tracks;
  two_tracks.target_tracks = 2;
  // The defaults at the end let a failing row stop after its message. Successful rows give the
  // ids, brief and preset which the tool is expected to work out from the JSON.
  struct Case {
    const char* label;
    std::optional<Value> arguments;
    std::optional<std::string> failure;  // none: the engine's reply for the rest
    std::vector<std::string> ids{};
    std::optional<PlaylistBrief> brief{};
    // Names the preset whose policy the engine gets. A policy sent in the request must agree with
    // the request's preset: chill under focus is refused, while chill under chill is used.
    PlaylistPreset policy = PlaylistPreset::kGeneral;
  };
  const Case cases[] = {
      {"empty ids", testing::parsed(R"({"track_ids":[]})"), "playlist error: track_ids must not be empty"},
      {"no arguments", std::nullopt, "playlist error: track_ids must not be empty"},
      {"preset against the brief",
       testing::parsed(R"({"track_ids":["a"],"preset":"party","brief":{"preset":"focus"}})"),
       "playlist error: preset does not match the original brief"},
      {"chill policy under preset focus",
       Value::object({{"track_ids", ids_value(three)}, {"preset", Value::string("focus")}, {"policy", chill}}),
       "playlist error: resolved policy preset does not match the request"},
      {"chill policy under preset chill",
       Value::object({{"track_ids", ids_value(three)}, {"preset", Value::string("chill")}, {"policy", chill}}),
       std::nullopt, three, std::nullopt, PlaylistPreset::kChill},
      {"all null", Value::object({{"track_ids", ids_value(three)}, {"preset", Value()}, {"brief", Value()},
                                  {"policy", Value()}}),
       std::nullopt, three},
      {"an id that is no Track", testing::parsed(R"({"track_ids":["nope"]})"), std::nullopt, {"nope"}},
      {"a repeated id", Value::object({{"track_ids", ids_value({three[0], three[0]})}}), std::nullopt,
       {three[0], three[0]}},
      {"with a brief", Value::object({{"track_ids", ids_value(three)}, {"brief", two_tracks.to_json_value()}}),
       std::nullopt, three, two_tracks},
  };
  // Both tools resolve their requests in the same way, so one table serves them. No arguments at
  // all decode to an empty id list and so give the same failure as an explicit [].
  for (const std::string_view tool : {kAudit, kExplain}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(tool) + ": " + c.label);
      // Failure rows never run the engine. The others run it on the very graph the tool serves, so
      // ids, fingerprints and order can be compared as plain text.
      const std::string expected =
          c.failure ? testing::cadentia_failure(*c.failure)
                    : engine_reply(tool, *graph_, c.ids, c.brief, PlaylistPolicy::for_preset(c.policy));
      EXPECT_EQ(call(tool, c.arguments), expected);
    }
  }
  // The audits of the last rows fail, and say so in a success reply.
  const Value missing = testing::parsed(call(kAudit, testing::parsed(R"({"track_ids":["nope"]})")));
  // A failed audit is a normal result: the reply has the form of a success and passed carries the
  // verdict.
  EXPECT_EQ(*testing::result_member(missing, "passed").as_bool(), false);
  const Value issues = testing::result_member(missing, "issues");
  ASSERT_NE(issues.as_array(), nullptr);
  // Calling front() on an empty array is undefined, so the test has to stop here if no issue was
  // reported.
  ASSERT_FALSE(issues.as_array()->empty());
  const Value& issue = issues.as_array()->front();
  EXPECT_EQ(*issue.find("code"), Value::string("missing_track"));
  EXPECT_EQ(*issue.find("message"), Value::string("track id nope is not present in the graph"));
  EXPECT_EQ(issue.find("positions")->to_text(common::json::Layout::kCompact), "[1]");  // positions count from 1
  const Value repeated = testing::parsed(call(kAudit, Value::object({{"track_ids", ids_value({three[0], three[0]})}})));
  // A repeated id is accepted as a request, but makes the audit fail.
  EXPECT_EQ(*repeated.find("ok"), Value::boolean(true));
  EXPECT_EQ(*testing::result_member(repeated, "passed").as_bool(), false);
}

TEST_F(AuditTools, NoActiveGraphComesFirst) {
  unload();
  for (const std::string_view tool : {kAudit, kExplain}) {
    SCOPED_TRACE(tool);
    // An empty id list is a failure of its own, as the table shows, so getting the graph error
    // here proves that the graph is looked up before the arguments are judged.
    EXPECT_EQ(call(tool, testing::parsed(R"({"track_ids":[]})")), testing::kNoActiveGraph);
    EXPECT_EQ(call(tool, std::nullopt), testing::kNoActiveGraph);
  }
}

TEST_F(AuditTools, Locking) {
  // The fixture's graph holds kTracks tracks, so this id is known only in the graph that the
  // writer installs.
  const std::string added = content_hash(kTracks + 1);
  const Value arguments = Value::object({{"track_ids", ids_value({added})}});
  std::promise<void> locked;
  std::promise<void> release;
  // A writer that holds the slot's write lock until released, then leaves a graph that holds
  // one more track.
  std::thread writer([&] {
    state_.active().update([&](std::optional<ombrel_mcp::tools::ActiveGraph>& active) {
      // Signalled from inside the update callback, when the lock is certainly held. The audit
      // starts only after this, so it cannot slip in ahead of the writer.
      locked.set_value();
      release.get_future().wait();
      active->graph.graph = testing::built_graph(cli::testing::curation_records(kTracks + 1));
    });
  });
  locked.get_future().wait();
  auto audited = std::async(std::launch::async, [&] { return call(kAudit, arguments); });
  // The audit must still be waiting after 200 ms. EXPECT is needed here: an ASSERT would leave the
  // test with the writer still joinable, and destroying a joinable thread ends the program.
  EXPECT_EQ(audited.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  writer.join();
  const Value reply = testing::parsed(audited.get());
  // Had the audit read the old graph, the id would be reported as missing. One known id in the
  // request gives a track_count of 1.
  EXPECT_EQ(reply.to_text(common::json::Layout::kCompact).find("missing_track"), std::string::npos);
  EXPECT_EQ(*testing::result_member(reply, "track_count").as_u64(), 1u);
}

// A served file rebuilt on disk reaches the music tools on their next call, as it reaches the
// graph tools; a replacement that does not load leaves the loaded graph answering.
TEST_F(AuditTools, ReadTheServedFileAfterARebuild) {
  // The file must load here and hold the fixture's kTracks tracks, so that track kTracks + 1
  // starts out as missing.
  ASSERT_TRUE(ombrel_mcp::tools::open_or_create(state_, graph_path(), std::nullopt).has_value());
  const Value arguments = Value::object({{"track_ids", ids_value({content_hash(kTracks + 1)})}});
  // Every use makes a fresh call to the tool, which is what gives it the chance to notice a
  // changed file.
  const auto has_missing_track = [&] { return call(kAudit, arguments).find("missing_track") != std::string::npos; };
  EXPECT_TRUE(has_missing_track());
  auto rebuilt = testing::built_graph(cli::testing::curation_records(kTracks + 1));
  // Saved over the served path with no reopening afterwards, so the next audit has to find the new
  // file by itself.
  ASSERT_TRUE(graph::save(rebuilt, graph_path().string()).has_value());
  EXPECT_FALSE(has_missing_track());
  // The temporary stream is destroyed at the end of the statement, so the damaged content is
  // closed and on disk before the next call.
  std::ofstream(graph_path(), std::ios::binary | std::ios::trunc) << "not a graph";
  const std::string after_damage = call(kAudit, arguments);
  // Both searches are needed. A missing_track would mean a return to the first graph, while a
  // reply of no_active_graph also lacks that word and would pass the first check alone.
  EXPECT_EQ(after_damage.find("missing_track"), std::string::npos) << after_damage;
  EXPECT_EQ(after_damage.find("no_active_graph"), std::string::npos) << after_damage;
}

}  // namespace
}  // namespace cadentia::mcp_server
