/*
 * Checks the explanation of a playlist against hand-worked numbers and against the audit of the
 * same playlist. The first tests build candidate maps in memory, explain a list of ids with or
 * without a brief, and compare contribution rows, positions and summary lines. The last test loads
 * a graph, draws random id lists, and requires explanation and audit to agree on transitions and
 * summary. Positions in an explanation also count ids that were not found, while the audit's arc
 * error numbers the found tracks, and the arc expectations rest on that difference.
 */
#include "cadentia/curation/audit/explain_playlist.hpp"

#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cadentia/curation/audit/audit_fixture.hpp"
#include "cadentia/curation/audit/audit_playlist.hpp"
#include "cadentia/curation/audit/audit_playlist_for_brief.hpp"
#include "cadentia/curation/project/projection_fixture.hpp"

namespace cadentia::curation::types {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the namespace of
// ScoreContribution. A failed comparison then prints rows like energy_fit=0.75.
inline void PrintTo(const ScoreContribution& c, std::ostream* os) { *os << c.component << "=" << c.value; }
}  // namespace cadentia::curation::types

namespace cadentia::curation::audit {
namespace explanation_test {
namespace {

using namespace fixture;
using project::CandidateMap;
using project::TrackCandidate;
using types::AggressionStatus;
using types::PlaylistArc;
using types::PlaylistBrief;
using types::PlaylistPolicy;
using types::ScoreContribution;
using Rows = std::vector<ScoreContribution>;

// Tracks t1..t5 of energy 0 and nothing else that a contribution reads.
CandidateMap quiet_tracks() {
  std::vector<TrackCandidate> tracks;
  for (int i = 1; i <= 5; ++i) {
    TrackCandidate t = audited(fmt::format("t{}", i));
    // An arc fit is 1 - |energy - target|, so at energy 0 the target can be read back from the
    // row.
    t.energy = 0.0;
    tracks.push_back(t);
  }
  return map_of(std::move(tracks));
}

PlaylistPolicy with_arc(PlaylistArc arc) {
  PlaylistPolicy p = lenient();
  p.transition.arc = arc;
  return p;
}

// The arc_fit of each entry, as 1 - target for tracks of energy 0.
std::vector<double> arc_targets(const types::PlaylistExplanation& e) {
  std::vector<double> targets;
  for (const auto& t : e.tracks) {
    for (const auto& c : t.contributions) {
      // A track without an arc_fit row adds nothing, so the result can be shorter than the track
      // list.
      if (c.component == "arc_fit") targets.push_back(1.0 - c.value);
    }
  }
  return targets;
}

void expect_near_all(const std::vector<double>& actual, const std::vector<double>& expected) {
  // ASSERT_EQ leaves this helper alone, which keeps the loop from reading past the shorter vector;
  // the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-12) << i;
}

TEST(Explanation, Cases) {
  const CandidateMap tracks = quiet_tracks();
  // The id that is not in the map gets no entry but still counts in the length. Over three ids the
  // rise runs 0.32, 0.5, 0.68, so t2 at position 2 gets 0.5.
  const auto rise = explain_playlist(tracks, Ids{"t1", "t2", "gone"}, with_arc(PlaylistArc::kRise));
  ASSERT_EQ(rise.tracks.size(), 2u);
  EXPECT_EQ(rise.tracks[1].position, 2u);
  expect_near_all(arc_targets(rise), {0.32, 0.5});
  // The audit spreads the same arc over the two tracks it found, so t2 gets 0.68 here. At energy 0
  // the targets are also the errors, and their mean is 0.5.
  const auto audit = audit_playlist(tracks, Ids{"t1", "t2", "gone"}, with_arc(PlaylistArc::kRise));
  EXPECT_NEAR(*audit.mean_arc_error, (0.32 + 0.68) / 2, 1e-12);  // the audit numbers the two it found
  EXPECT_EQ(rise.transitions, audit.transitions);

  // Five positions step evenly by (0.68 - 0.32) / 4 = 0.09.
  expect_near_all(arc_targets(explain_playlist(tracks, Ids{"t1", "t2", "t3", "t4", "t5"}, with_arc(PlaylistArc::kRise))),
                  {0.32, 0.41, 0.5, 0.59, 0.68});
  expect_near_all(arc_targets(explain_playlist(tracks, Ids{"t1", "t2", "t3"}, with_arc(PlaylistArc::kRiseAndFall))),
                  {0.34, 0.66, 0.34});
  // A single track has no span to interpolate over and gets 0.5, halfway between the two ends of
  // the fall.
  expect_near_all(arc_targets(explain_playlist(tracks, Ids{"t1"}, with_arc(PlaylistArc::kFall))), {0.5});
  EXPECT_TRUE(arc_targets(explain_playlist(tracks, Ids{"t1", "t2"}, with_arc(PlaylistArc::kNone))).empty());

  // The missing id takes position 1, so the two entries for t3 keep positions 2 and 3. A fall over
  // three ids runs 0.68, 0.5, 0.32, which leaves 0.5 and 0.32.
  const auto twice = explain_playlist(tracks, Ids{"gone", "t3", "t3"}, with_arc(PlaylistArc::kFall));
  ASSERT_EQ(twice.tracks.size(), 2u);
  EXPECT_EQ(twice.tracks[0].position, 2u);
  EXPECT_EQ(twice.tracks[1].position, 3u);
  EXPECT_EQ(twice.tracks[1].content_hash, "t3");
  expect_near_all(arc_targets(twice), {0.5, 0.32});

  const auto empty = explain_playlist(tracks, Ids{}, lenient());
  EXPECT_TRUE(empty.tracks.empty());
  EXPECT_TRUE(empty.transitions.empty());
  EXPECT_EQ(empty.summary, (std::vector<std::string>{"0 tracks, 0 artists, audit passed"}));
}

TEST(Explanation, ContributionsFollowTheirTable) {
  TrackCandidate full = audited("f");
  full.energy = 0.5;
  full.arousal_index = 0.2;
  full.tension_index = 0.9;
  full.vocalness = 0.1;
  full.recording_quality = 0.37;
  full.aggression = {AggressionStatus::kAvailable, "m", 0.6, 0.5, 0.5, 0.5, 0.5, 0.5};
  TrackCandidate abstained = audited("g");
  abstained.aggression.status = AggressionStatus::kAbstained;
  // The score is set although the status says abstained, so the absent aggression_fit row below
  // shows that the status decides, not the presence of a score.
  abstained.aggression.score = 0.6;
  TrackCandidate bare = audited("h");
  // Both energy_fit and arc_fit need an energy, so this track ends up with no rows.
  bare.energy.reset();
  const CandidateMap tracks = map_of({full, abstained, bare});

  PlaylistPolicy policy = with_arc(PlaylistArc::kFlat);
  policy.targets.energy = 0.75;
  policy.targets.arousal = 0.2;
  policy.targets.tension = 0.4;
  policy.targets.vocalness = 0.0;
  policy.targets.aggression = 0.5;
  const auto e = explain_playlist(tracks, Ids{"f", "g", "h"}, policy);
  ASSERT_EQ(e.tracks.size(), 3u);
  // Fits are 1 - |value - target|: energy 1 - |0.5 - 0.75| = 0.75, tension 1 - |0.9 - 0.4| = 0.5,
  // vocalness 1 - |0.1 - 0.0| = 0.9. The recording quality has no target and passes through as
  // 0.37. The order of the rows is checked too.
  const Rows expected_full = {{"energy_fit", 0.75},        {"arousal_fit", 1.0},        {"tension_fit", 0.5},
                              {"vocalness_fit", 0.9},      {"aggression_fit", 1.0 - 0.1}, {"recording_quality", 0.37},
                              {"arc_fit", 0.75}};
  ASSERT_EQ(e.tracks[0].contributions.size(), expected_full.size());
  for (std::size_t i = 0; i < expected_full.size(); ++i) {
    EXPECT_EQ(e.tracks[0].contributions[i].component, expected_full[i].component);
    EXPECT_NEAR(e.tracks[0].contributions[i].value, expected_full[i].value, 1e-12) << expected_full[i].component;
  }
  EXPECT_EQ(e.tracks[0].aggression, full.aggression);
  EXPECT_EQ(e.tracks[1].contributions, (Rows{{"energy_fit", 0.75}, {"arc_fit", 0.75}}));  // no aggression_fit
  // Abstaining drops the fit row but not the aggression block with its status.
  ASSERT_TRUE(e.tracks[1].aggression.has_value());
  EXPECT_EQ(e.tracks[1].aggression->status, AggressionStatus::kAbstained);
  EXPECT_TRUE(e.tracks[2].contributions.empty());
  EXPECT_EQ(e.tracks[0].artist, std::nullopt);

  PlaylistPolicy unconcerned = with_arc(PlaylistArc::kNone);  // nothing touches aggression
  for (const auto& t : explain_playlist(tracks, Ids{"f", "g"}, unconcerned).tracks) EXPECT_FALSE(t.aggression);
  // A relative direction without a numeric target is enough to bring the aggression block back.
  unconcerned.targets.relative_aggression = types::RelativeDirection::kHigher;
  EXPECT_TRUE(explain_playlist(tracks, Ids{"f"}, unconcerned).tracks[0].aggression.has_value());
}

TEST(Explanation, SeedRowsUnderABrief) {
  TrackCandidate low = audited("s1");
  low.energy = 0.4;
  TrackCandidate high = audited("s2");
  high.energy = 0.7;
  TrackCandidate track = audited("a");
  track.energy = 0.75;
  TrackCandidate without = audited("b");
  without.energy.reset();
  const CandidateMap tracks = map_of({low, high, track, without});
  PlaylistPolicy policy = lenient();
  policy.targets.relative_energy = types::RelativeDirection::kHigher;
  policy.targets.relative_energy_margin = 0.05;
  PlaylistBrief brief;
  brief.target_tracks = 2;
  brief.seed_role = types::SeedRole::kReference;
  brief.seed_ids = {"s1", "s1", "s2", "gone"};  // s1 weighs twice here, unlike in the brief audit

  // The seeds found in the map give the baseline (0.4 + 0.4 + 0.7) / 3 = 0.5; counting s1 once
  // would give 0.55. Track a then lies 0.75 - 0.5 = 0.25 above it.
  const auto e = explain_playlist_for_brief(tracks, Ids{"a", "b"}, brief, policy);
  ASSERT_EQ(e.tracks.size(), 2u);
  const Rows& rows = e.tracks[0].contributions;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].component, "seed_energy_baseline");
  EXPECT_NEAR(rows[0].value, 0.5, 1e-12);
  EXPECT_EQ(rows[1], (ScoreContribution{"seed_energy_margin", 0.05}));
  EXPECT_EQ(rows[2].component, "seed_energy_delta");
  EXPECT_NEAR(rows[2].value, 0.25, 1e-12);
  EXPECT_EQ(e.tracks[1].contributions.size(), 2u);  // baseline and margin only

  const auto audit = audit_playlist_for_brief(tracks, Ids{"a", "b"}, brief, policy);
  EXPECT_EQ(e.summary, summary_lines(audit));
  EXPECT_EQ(e.summary[0], "2 tracks, 2 artists, audit failed");
  EXPECT_EQ(e.summary[1], "duplicate_seed: seed s1 occurs more than once");

  // Seeds that are pinned but no reference give no baseline, so the three seed rows vanish and the
  // relative energy target becomes a finding.
  brief.seed_role = types::SeedRole::kPinned;
  const auto pinned = explain_playlist_for_brief(tracks, Ids{"a", "b"}, brief, policy);
  EXPECT_TRUE(pinned.tracks[0].contributions.empty());
  EXPECT_NE(std::ranges::find(pinned.summary,
                              "seed_target_without_reference: seed-relative targets require seed_role reference or "
                              "pinned_and_reference"),
            pinned.summary.end());

  // A brief that sets the track count alone turns the verdict to failed, yet leaves the entries
  // for the tracks equal to those without a brief.
  PlaylistBrief counted;
  counted.target_tracks = 3;
  const auto plain = explain_playlist(tracks, Ids{"a", "b"}, lenient());
  EXPECT_EQ(plain.summary, (std::vector<std::string>{"2 tracks, 2 artists, audit passed"}));
  const auto briefed = explain_playlist_for_brief(tracks, Ids{"a", "b"}, counted, lenient());
  EXPECT_EQ(briefed.summary, (std::vector<std::string>{"2 tracks, 2 artists, audit failed",
                                                       "target_track_count: playlist has 2 IDs but the brief requires 3"}));
  EXPECT_EQ(briefed.tracks, plain.tracks);
}

// A small graph through the projection: random lists with repeats and missing ids.
TEST(AuditExplainAgree, OnAFixtureGraph) {
  using namespace cadentia::curation::testing;
  DirGraph graph;
  // The gaps sit in different columns: d lacks energy, e lacks arousal, d has a bpm confidence of
  // 0.2 and f a camelot text that is no code. The random lists thus meet pairs with some
  // transition components absent.
  load_nodes(graph, "Track",
             {texts("id", {"a", "b", "c", "d", "e", "f"}),
              texts("artist_name", {"One", "Two", "One", std::nullopt, "Three", "Two"}),
              floats("energy", {0.1, 0.9, 0.5, std::nullopt, 0.3, 0.7}),
              floats("arousal_index", {0.2, 0.4, 0.6, 0.8, std::nullopt, 0.5}),
              floats("bpm", {120, 124, 60, 90, 128, 126}), floats("bpm_confidence", {0.9, 0.8, 0.7, 0.2, 0.9, 0.95}),
              texts("camelot", {"8A", "9A", "8B", "1A", "12B", "bad"})});
  PlaylistPolicy policy = PlaylistPolicy::for_preset(types::PlaylistPreset::kGeneral);
  policy.transition.arc = PlaylistArc::kRise;
  policy.targets.relative_energy = types::RelativeDirection::kLower;
  PlaylistBrief brief;
  brief.seed_ids = {"b", "zz", "b"};
  brief.seed_role = types::SeedRole::kPinnedAndReference;
  brief.target_tracks = 6;
  const std::vector<std::string> pool = {"a", "b", "c", "d", "e", "f", "zz", "yy"};
  // The standard fixes the sequence of mt19937 for a given seed, and taking remainders avoids the
  // distributions, whose results may differ between libraries. A failing round can be repeated.
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    // Lengths run from 0 to 8, and two of the eight pool entries name no track in the graph.
    Ids ids(rng() % 9);
    for (auto& id : ids) id = pool[rng() % pool.size()];
    SCOPED_TRACE(fmt::format("{}", fmt::join(ids, " ")));
    const auto explained = explain_playlist(graph, ids, policy);
    const auto audited_plain = audit_playlist(graph, ids, policy);
    ASSERT_TRUE(explained.has_value() && audited_plain.has_value());
    EXPECT_EQ(explained->transitions, audited_plain->transitions);
    EXPECT_EQ(explained->summary, summary_lines(*audited_plain));

    const auto for_brief = explain_playlist_for_brief(graph, ids, brief, policy);
    const auto audited_brief = audit_playlist_for_brief(graph, ids, brief, policy);
    ASSERT_TRUE(for_brief.has_value() && audited_brief.has_value());
    EXPECT_EQ(for_brief->summary, summary_lines(*audited_brief));
    // The brief adds findings to the summary but does not touch the transitions, so these are held
    // against the plain audit.
    EXPECT_EQ(for_brief->transitions, audited_plain->transitions);
  }

  DirGraph broken;
  load_nodes(broken, "Track", {ints("id", {7})});
  for (const auto& failed : {explain_playlist(broken, Ids{"a"}, policy), explain_playlist_for_brief(broken, Ids{"a"}, brief, policy)}) {
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "graph error: Track has no string content_hash");
  }
  // Even an empty id list fails here, since the error comes from reading the graph and not from
  // looking up ids.
  EXPECT_FALSE(audit_playlist_for_brief(broken, Ids{}, brief, policy).has_value());
}

}  // namespace
}  // namespace explanation_test
}  // namespace cadentia::curation::audit
