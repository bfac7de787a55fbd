/*
 * Builds seeded random libraries into graphs and checks properties of whole curation runs instead
 * of particular playlists. Records go from generated_records through the graph builder to
 * curate_playlist, and most results are compared as compact JSON, so any difference in the record
 * fails a test. The tests at the default shape share one graph that is built on first use and must
 * stay unmodified; the test that adds a node works on a clone. The run with 600 tracks builds a
 * larger graph of its own.
 */
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../project/graph_copies.hpp"
#include "cadentia/curation/audit/audit_playlist_for_brief.hpp"
#include "cadentia/curation/project/track_candidate.hpp"
#include "cadentia/curation/select/curate_playlist.hpp"
#include "cadentia/curation/sequence/sequence_tracks.hpp"
#include "cadentia/graph/build.hpp"
#include "cadentia/graph/node_tables.hpp"
#include "cadentia/graph/graph_fixture.hpp"
#include "common/json/decode.hpp"
#include "common/json/writer.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace cadentia::curation::select {
namespace {

using namespace cadentia::curation::testing;
using types::CuratedPlaylist;
using types::PlaylistBrief;
using types::PlaylistPolicy;
using types::PlaylistPreset;

constexpr PlaylistPreset kPresets[] = {PlaylistPreset::kGeneral, PlaylistPreset::kFocus, PlaylistPreset::kParty,
                                       PlaylistPreset::kWorkout, PlaylistPreset::kChill, PlaylistPreset::kDiscovery};

// How many tracks a generated library has, and how many artists, albums and titles they share.
struct LibraryShape {
  unsigned tracks = 300;
  unsigned artists = 40;
  // Since 40 divides 80, each album number belongs to one artist number, and each artist has two
  // albums.
  unsigned albums = 80;
  // Titles repeat under other artists: tracks 0 and 170 share title 0 but have artists 0 and 10.
  unsigned titles = 170;
};

// Analysed tracks in eight styles: tracks of one style have nearby embeddings, tempos and
// energies, as a real library's do. Most carry aggression evidence of the supported model.
std::vector<record::AnalysisRecord> generated_records(const LibraryShape& shape = {}) {
  // The fixed seed repeats the same draws in each run of a given build. The draws form one
  // sequence, so an added, removed or reordered draw changes the values of the tracks that follow.
  std::mt19937 rng(29);
  const auto unit = [&] { return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng); };
  // The result lies within half the spread on either side of the centre: a centre of 90 with a
  // spread of 6 gives 87 to 93.
  const auto near = [&](float centre, float spread) { return centre + spread * (unit() - 0.5f); };
  std::vector<std::vector<float>> centres(8, std::vector<float>(48));
  for (auto& centre : centres) {
    for (float& v : centre) v = unit();
  }
  std::vector<record::AnalysisRecord> out;
  for (unsigned n = 0; n < shape.tracks; ++n) {
    // The style sets the centres of tempo and energy as well as the embedding: style 0 has tempos
    // around 90 and energies around 0.35, style 7 around 160 and 0.70.
    const unsigned style = n % 8;
    auto r = graph::testing::track(n, fmt::format("Artist {}", n % shape.artists),
                                   fmt::format("Title {}", n % shape.titles));
    r.tags->album = fmt::format("Album {}", n % shape.albums);
    r.tags->genre = fmt::format("Genre {}", n % 6);
    r.tags->year = 1970 + n % 50;
    auto& a = r.analysis;
    a.duration_sec = 90.0f + 300.0f * unit();
    a.bpm = near(90.0f + 10.0f * static_cast<float>(style), 6.0f);
    a.bpm_confidence = unit();
    a.energy = near(0.35f + 0.05f * static_cast<float>(style), 0.1f);
    a.energy_level = static_cast<std::uint8_t>(1 + rng() % 10);
    a.danceability = unit();
    a.valence = unit();
    a.dissonance = unit();
    a.vocalness = unit();
    a.key = std::string(graph::KEY_TABLE[rng() % 24].name);
    a.embedding.emplace(48);
    for (std::size_t i = 0; i < 48; ++i) (*a.embedding)[i] = near(centres[style][i], 0.06f);
    a.embedding_version = 2;
    // Tracks 0, 3, 6 and so on carry no aggression model or scores, so a third of the library
    // exercises the path for missing evidence.
    if (n % 3 != 0) {
      r.analysis.provenance.aggression_model_id = std::string(project::kSupportedAggressionModel);
      a.aggression_score = unit();
      a.aggression_confidence = unit();
      a.aggression_forcefulness = unit();
      a.aggression_harshness = unit();
      a.aggression_tension = unit();
      a.aggression_rhythm = unit();
    }
    out.push_back(std::move(r));
  }
  return out;
}

// The graph built from the generated library of `shape`.
SharedGraph built_from(const LibraryShape& shape) {
  const auto records = generated_records(shape);
  auto built = graph::build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib");
  // The message after << is evaluated only when the expectation fails, so error() is not read on a
  // graph that was built.
  EXPECT_TRUE(built.has_value()) << built.error().message();
  // A failed build becomes a null graph, which is why the tests check for null before they
  // dereference it.
  return built.value_or(nullptr);
}

const SharedGraph& built_library() {
  // The static is initialised once per process, which spares each test a rebuild of the 300
  // tracks.
  static const SharedGraph graph = built_from({});
  return graph;
}

std::string compact(const DirGraph& graph, const PlaylistBrief& brief, const PlaylistPolicy& policy) {
  const auto run = curate_playlist(graph, brief, policy);
  EXPECT_TRUE(run.has_value()) << run.error().message();
  // A failed run gives an empty string. Two failed runs would compare equal, so the caller also
  // has to check that the text holds a playlist.
  return run ? common::json::encode(*run, common::json::Layout::kCompact) : "";
}

PlaylistBrief brief_of(PlaylistPreset preset) {
  PlaylistBrief brief;
  brief.preset = preset;
  brief.target_tracks = 20;
  return brief;
}

TEST(CurationRun, PropertiesDeterministicAcrossCopies) {
  const SharedGraph& built = built_library();
  ASSERT_NE(built, nullptr);
  // This copy, the one read back from disk and the one with an additional node must all give the
  // text of the original graph.
  const SharedGraph reversed = reversed_copy(*built);
  const ombrel::graph::storage::testing::TempDir dir;
  const SharedGraph disk = disk_round_trip(*built, dir / "disk");
  ASSERT_NE(disk, nullptr);
  // The shared graph is read by other tests, so the node goes into a clone.
  auto with_extra = built->clone();
  ASSERT_TRUE(with_extra.has_value());
  // The node has an ordinary duration and energy but is flagged as not music. It must leave no
  // trace in the record, not even in a count inside a message.
  load_nodes(*with_extra, "Track",
             {texts("id", {"non-music"}), texts("content_hash", {std::string(64, '0')}), flags("is_music", {false}),
              floats("duration_sec", {200.0}), floats("energy", {0.5})});
  for (const PlaylistPreset preset : kPresets) {
    SCOPED_TRACE(types::display_name(preset));
    const PlaylistBrief brief = brief_of(preset);
    const PlaylistPolicy policy = PlaylistPolicy::for_preset(preset);
    const std::string first = compact(*built, brief, policy);
    // These two checks keep the comparisons below from passing on empty texts or empty playlists.
    EXPECT_NE(first.find(R"("build_input_fingerprint":)"), std::string::npos);
    EXPECT_EQ(first.find(R"("track_ids":[])"), std::string::npos);
    EXPECT_EQ(compact(*built, brief, policy), first);
    EXPECT_EQ(compact(*reversed, brief, policy), first);
    EXPECT_EQ(compact(*disk, brief, policy), first);
    EXPECT_EQ(compact(*with_extra, brief, policy), first);
  }
}

TEST(CurationRun, PropertiesAuditAgreesWithTheBriefAudit) {
  const SharedGraph& built = built_library();
  ASSERT_NE(built, nullptr);
  bool any_exportable = false;
  for (const PlaylistPreset preset : kPresets) {
    SCOPED_TRACE(types::display_name(preset));
    PlaylistBrief brief = brief_of(preset);
    const PlaylistPolicy policy = PlaylistPolicy::for_preset(preset);
    const auto run = curate_playlist(*built, brief, policy);
    ASSERT_TRUE(run.has_value());
    any_exportable = any_exportable || run->exportable;
    // The audit gets the finished track ids and has to reach the same findings as the run did.
    const auto audited = audit::audit_playlist_for_brief(*built, run->track_ids, brief, policy);
    ASSERT_TRUE(audited.has_value());
    // The run may append issues of its own after those of the audit, so its list is at least as
    // long. Checking this first means the resize below only cuts and never pads.
    ASSERT_GE(run->audit.issues.size(), audited->issues.size());
    types::PlaylistAudit trimmed = run->audit;
    trimmed.issues.resize(audited->issues.size());
    // The run's own issues can turn its verdict to failed, so the verdict is left out of the
    // equality and checked in one direction below: a run cannot pass where the audit fails.
    trimmed.passed = audited->passed;
    EXPECT_EQ(trimmed, *audited);
    EXPECT_TRUE(audited->passed || !run->audit.passed);
  }
  // At least one preset has to give an exportable playlist, or the agreement would have been shown
  // on failures alone.
  EXPECT_TRUE(any_exportable);
}

TEST(CurationRun, PropertiesHugeWeightsStayFinite) {
  const SharedGraph& built = built_library();
  ASSERT_NE(built, nullptr);
  PlaylistPolicy policy = PlaylistPolicy::for_preset(PlaylistPreset::kParty);
  // The largest double is about 1.8e308, so a plain sum of two such weights would already overflow
  // to infinity.
  policy.transition.embedding_weight = 1e308;
  policy.transition.feature_weight = 1e308;
  policy.transition.tempo_weight = 1e308;
  policy.transition.key_weight = 1e308;
  policy.transition.same_artist_penalty = 1e308;
  const auto run = curate_playlist(*built, brief_of(PlaylistPreset::kParty), policy);
  ASSERT_TRUE(run.has_value());
  for (const auto& t : run->audit.transitions) EXPECT_TRUE(std::isfinite(t.total));
  // The mean must exist, otherwise a run without transitions would pass the loop above unchecked.
  ASSERT_TRUE(run->audit.mean_transition_score.has_value());
  EXPECT_TRUE(std::isfinite(*run->audit.mean_transition_score));
  // JSON has no notation for infinity, so reading the audit back equal also shows that its numbers
  // can be written.
  const std::string text = common::json::encode(run->audit, common::json::Layout::kCompact);
  const auto read = common::json::decode<types::PlaylistAudit>(text);
  ASSERT_TRUE(read.has_value()) << text;
  EXPECT_EQ(*read, run->audit);
}

// Keeping transition totals changes nothing: a 600-track run whose searches keep them and one
// whose searches score each pair as they meet it give the same record, byte for byte.
TEST(CurationRun, PropertiesKeptTransitionsLeaveTheRunAsItIs) {
  const SharedGraph built = built_from({.tracks = 1500, .artists = 600, .albums = 1200, .titles = 1500});
  ASSERT_NE(built, nullptr);
  PlaylistBrief brief;
  brief.target_tracks = 600;
  const PlaylistPolicy policy = PlaylistPolicy::for_preset(PlaylistPreset::kGeneral);
  const auto run = curate_playlist(*built, brief, policy);
  ASSERT_TRUE(run.has_value());
  // The full length matters: a shorter playlist would compare the two ways of scoring on fewer
  // pairs.
  ASSERT_EQ(run->track_ids.size(), 600u);
  const std::string kept = common::json::encode(*run, common::json::Layout::kCompact);
  // The budget of 0 has to come after the first run and needs a name, because a temporary would
  // end with its own statement, before the second run.
  const sequence::ScopedTransitionBudget nothing_kept(0);
  EXPECT_EQ(compact(*built, brief, policy), kept);
}

}  // namespace
}  // namespace cadentia::curation::select
