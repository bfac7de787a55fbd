/*
 * Checks the statistics and counts that sum up a set of track candidates. Hand-made candidates go
 * through profile_candidates, and the results are compared as values: rank-based summaries for the
 * axes, aggression figures filtered by status, and counts of tiers, keys and eligible tracks. An
 * empty graph goes through profile_library instead, and its output is held against the exact JSON
 * text, so a renamed, reordered or missing field fails there.
 */
#include "cadentia/curation/profile/library_profile.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cadentia/curation/project/album_identity.hpp"
#include "cadentia/curation/types/json_value_form.hpp"
#include "common/json/writer.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace cadentia::curation::profile {
namespace {

using project::TrackCandidate;
using types::AggressionStatus;

constexpr const char* kModel = "aggression-rank-v3-sr22050";

TrackCandidate candidate(std::string hash) {
  TrackCandidate c;
  c.content_hash = std::move(hash);
  return c;
}

// A track the general preset accepts.
TrackCandidate eligible(std::string hash) {
  TrackCandidate c = candidate(std::move(hash));
  // A duration is all that is added to a bare candidate; one test later cuts it to 30 seconds to
  // take a track out of the eligible count.
  c.duration_sec = 200.0;
  return c;
}

TEST(Profile, SummariesInterpolateBetweenRanks) {
  std::vector<TrackCandidate> four;
  // The values come unsorted, so the ranks below hold only if the profile sorts them.
  for (const double energy : {3.0, 1.0, 4.0, 2.0}) {
    four.push_back(candidate("h" + std::to_string(four.size())));
    four.back().energy = energy;
  }
  four.push_back(candidate("no energy"));
  const StatSummary spread = profile_candidates(four).stats.at("energy");
  // The fields are present, total, mean, min, p25, median, p75 and max. With four sorted values
  // the quartile ranks are 0.25 * 3 = 0.75 and 0.75 * 3 = 2.25, which interpolate to 1.75 and
  // 3.25. The track without energy raises the total to 5 and enters nothing else.
  EXPECT_EQ(spread, (StatSummary{4, 5, 2.5, 1.0, 1.75, 2.5, 3.25, 4.0}));

  std::vector<TrackCandidate> one{candidate("a")};
  one[0].vocalness = 0.7;
  EXPECT_EQ(profile_candidates(one).stats.at("vocalness"), (StatSummary{1, 1, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7}));
  // With no value present the remaining fields stay empty instead of becoming 0.
  EXPECT_EQ(profile_candidates(one).stats.at("energy"), (StatSummary{0, 1}));
}

TEST(Profile, AggressionAxesFollowTheStatus) {
  std::vector<TrackCandidate> c{candidate("a"), candidate("b"), candidate("c"), candidate("d")};
  // An available result feeds the score and the other axes. An abstained one has no score but
  // still feeds confidence and the rest. Invalid diagnostics and a missing result feed no axis,
  // even though numbers are filled in.
  c[0].aggression = {AggressionStatus::kAvailable, kModel, 0.8, 0.6, 0.5, 0.5, 0.5, 0.5};
  c[1].aggression = {AggressionStatus::kAbstained, kModel, std::nullopt, 0.2, 0.5, 0.5, 0.5, 0.5};
  c[2].aggression = {AggressionStatus::kInvalidDiagnostics, "other-model", 0.9, 1.4, 0.5, 0.5, 0.5, 0.5};
  c[3].aggression = {AggressionStatus::kMissing, std::nullopt, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3};
  const LibraryProfile p = profile_candidates(c);
  EXPECT_EQ(p.stats.at("aggression"), (StatSummary{1, 4, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8}));
  EXPECT_EQ(p.stats.at("aggression_confidence").present, 2u);
  EXPECT_EQ(p.stats.at("aggression_confidence").min, 0.2);
  EXPECT_EQ(p.stats.at("aggression_confidence").max, 0.6);
  for (const char* axis : {"aggression_forcefulness", "aggression_harshness", "aggression_tension", "aggression_rhythm"}) {
    EXPECT_EQ(p.stats.at(axis).present, 2u) << axis;
  }
  // Models are counted apart from the axes: the track with invalid diagnostics still counts for
  // its model, and the one without a model adds no entry.
  EXPECT_EQ(p.aggression_models, (std::map<std::string, std::uint64_t>{{kModel, 2}, {"other-model", 1}}));
}

TEST(Profile, CountsTiersAndDistinctKeys) {
  std::vector<TrackCandidate> c;
  // The hash h4 occurs twice: it counts as two tracks but, having no song key, as one song.
  for (const char* hash : {"h1", "h2", "h3", "h4", "h4"}) c.push_back(eligible(hash));
  c[0].quality_tier = "high";
  c[1].quality_tier = "Low";
  c[4].quality_tier = "low";  // not eligible
  c[2].is_music = false;      // not eligible
  c[3].is_canonical = false;  // not eligible
  c[0].song_key = c[1].song_key = "song";
  c[0].artist_key = c[1].artist_key = "artist";
  c[2].artist_key = "other";
  c[0].album_key = "album";
  // Albums are told apart by album_id, which joins the album and artist keys.
  c[0].album_id = project::album_identity("album", "artist");
  c[0].styles = {"dub", "shoegaze"};
  c[1].styles = {"shoegaze"};
  c[1].duration_sec = 30.0;  // not eligible
  const LibraryProfile p = profile_candidates(c);
  EXPECT_EQ(p.tracks, 5u);
  EXPECT_EQ(p.music_tracks, 4u);
  EXPECT_EQ(p.canonical_tracks, 4u);
  EXPECT_EQ(p.eligible_default_tracks, 1u);
  EXPECT_EQ(p.unique_artists, 2u);
  EXPECT_EQ(p.unique_albums, 1u);
  EXPECT_EQ(p.unique_songs, 3u) << "one song, h3 and h4 (twice)";
  EXPECT_EQ(p.unique_styles, 2u);
  // Tier names are matched by case, so Low and low stay separate, and the two tracks without a
  // tier go under unknown.
  EXPECT_EQ(p.quality_tiers, (std::map<std::string, std::uint64_t>{{"Low", 1}, {"high", 1}, {"low", 1}, {"unknown", 2}}));
  EXPECT_TRUE(p.aggression_models.empty());

  std::vector<TrackCandidate> tiers{candidate("a"), candidate("b"), candidate("c"), candidate("d")};
  tiers[2].quality_tier = "high";
  const std::string json = common::json::encode(profile_candidates(tiers), common::json::Layout::kCompact);
  EXPECT_NE(json.find(R"("quality_tiers":{"high":1,"unknown":3})"), std::string::npos) << json;
}

TEST(Profile, EmptyGraphGivesZerosAndFifteenEmptyAxes) {
  const auto p = profile_library(ombrel::graph::dir_graph::DirGraph());
  ASSERT_TRUE(p.has_value()) << p.error().message();
  const std::string none = R"({"present":0,"total":0,"mean":null,"min":null,"p25":null,"median":null,"p75":null,)"
                           R"("max":null})";
  std::string golden =
      R"({"tracks":0,"music_tracks":0,"canonical_tracks":0,"eligible_default_tracks":0,"unique_artists":0,)"
      R"("unique_albums":0,"unique_songs":0,"unique_styles":0,"quality_tiers":{},"aggression_models":{},"stats":{)";
  // The axes have to be listed alphabetically, because the expected text is joined in this order
  // and compared as a whole.
  const char* axes[] = {"aggression", "aggression_confidence", "aggression_forcefulness", "aggression_harshness",
                        "aggression_rhythm", "aggression_tension", "arousal_index", "duration_sec", "energy",
                        "flow_smoothness", "popularity", "recording_quality", "tension_index", "valence_index",
                        "vocalness"};
  // The first axis follows an opening brace and gets no comma.
  for (const char* axis : axes) golden += fmt::format("{}\"{}\":{}", golden.back() == '{' ? "" : ",", axis, none);
  golden += "}}";
  EXPECT_EQ(common::json::encode(*p, common::json::Layout::kCompact), golden);
  // This second form sorts its keys at every level shown, so aggression_models comes before the
  // counts and max opens each summary, unlike the field order above.
  const auto value = types::to_json_value(*p).to_text(common::json::Layout::kCompact);
  EXPECT_TRUE(value.starts_with(R"({"aggression_models":{},"canonical_tracks":0,"eligible_default_tracks":0,)"
                                R"("music_tracks":0,"quality_tiers":{},"stats":{"aggression":{"max":null,)"))
      << value;
}

}  // namespace
}  // namespace cadentia::curation::profile
