/*
 * Curates small hand-made libraries and checks the chosen ids, the issues, their exact wording and
 * the repair counts. Each test describes its tracks as RunTrack rows or columns, loads them into a
 * graph, loosens the general policy with relaxed() and then tightens the rule under test. The
 * run's own issues follow those of the audit, so many checks read the issue list from its end. The
 * messages are part of what is tested: the values they name for a refused request are expected to
 * be ones that work.
 */
#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "../project/projection_fixture.hpp"
#include "cadentia/curation/audit/audit_playlist.hpp"
#include "cadentia/curation/project/track_candidate.hpp"
#include "cadentia/curation/select/curate_playlist.hpp"

namespace cadentia::curation::select {
namespace {

using namespace cadentia::curation::testing;
using types::CuratedPlaylist;
using types::PlaylistBrief;
using types::PlaylistPolicy;
using types::SeedRole;
using RunIds = std::vector<std::string>;

// One Track node of a run fixture; every track lasts 200 seconds unless it says otherwise.
struct RunTrack {
  // The fixture loads no content_hash column, so the playlists below are expected to name tracks
  // by this text.
  std::string id;
  // When left out, artist and album are made from the id, which keeps tracks apart under the
  // artist and album caps.
  std::optional<std::string> artist{};
  std::optional<std::string> album{};
  // An empty optional is loaded as a missing value, not as zero, and the tests on missing features
  // depend on that difference.
  std::optional<double> energy = 0.5;
  std::optional<double> duration = 200.0;
  std::optional<double> tension{};
  std::optional<double> aggression{};  // with the supported model when set
  std::optional<double> quality{};
};

void load_run_tracks(DirGraph& graph, const std::vector<RunTrack>& tracks) {
  Texts ids, artists, albums, models;
  Floats energies, durations, tensions, aggression, confidences, qualities;
  // Each list gets exactly one entry per track, missing values included, because the lists become
  // columns and row n has to mean the same track in all of them.
  for (const RunTrack& t : tracks) {
    ids.push_back(t.id);
    artists.push_back(t.artist.value_or("artist " + t.id));
    albums.push_back(t.album.value_or("album " + t.id));
    energies.push_back(t.energy);
    durations.push_back(t.duration);
    tensions.push_back(t.tension);
    qualities.push_back(t.quality);
    aggression.push_back(t.aggression);
    // The score, the model id and the diagnostics are present together or missing together, so a
    // track counts as fully analysed or not at all.
    const bool analysed = t.aggression.has_value();
    models.push_back(analysed ? std::optional<std::string>(project::kSupportedAggressionModel) : std::nullopt);
    confidences.push_back(analysed ? std::optional(0.9) : std::nullopt);
  }
  std::vector<Column> columns{texts("id", ids), texts("artist_name", artists), texts("album_name", albums),
                              floats("energy", energies), floats("duration_sec", durations),
                              floats("tension_index", tensions), floats("aggression", aggression),
                              texts("aggression_model_id", models), floats("recording_quality", qualities)};
  // One list of 0.9 or missing values serves all five diagnostic columns.
  for (const char* diagnostic : {"aggression_confidence", "aggression_forcefulness", "aggression_harshness",
                                 "aggression_tension", "aggression_rhythm"}) {
    columns.push_back(floats(diagnostic, confidences));
  }
  load_nodes(graph, "Track", std::move(columns));
}

// Ten distinct tracks t0..t9 by ten artists.
std::vector<RunTrack> ten_tracks() {
  std::vector<RunTrack> out;
  for (int i = 0; i < 10; ++i) out.push_back({fmt::format("t{}", i)});
  return out;
}

// A policy the ten tracks meet in any order: no gap, no arc, no transition minimum.
PlaylistPolicy relaxed() {
  // The caps of the general preset stay in force, for instance two tracks per artist, so a test
  // with one dominant artist has to raise them.
  PlaylistPolicy p = PlaylistPolicy::for_preset(types::PlaylistPreset::kGeneral);
  p.diversity.min_artist_gap = 0;
  p.transition.arc = types::PlaylistArc::kNone;
  p.audit.min_mean_transition_score = 0.0;
  p.audit.min_worst_transition_score = 0.0;
  p.audit.min_unique_artist_ratio = 0.0;
  // A share of 1.0 can never be exceeded, since one artist or album holds at most the whole
  // playlist.
  p.audit.max_artist_share = 1.0;
  p.audit.max_album_share = 1.0;
  return p;
}

PlaylistBrief brief_for(std::uint64_t tracks, RunIds seeds = {}, SeedRole role = SeedRole::kPinned) {
  PlaylistBrief b;
  b.target_tracks = tracks;
  b.seed_ids = std::move(seeds);
  b.seed_role = role;
  return b;
}

CuratedPlaylist curated(const DirGraph& graph, const PlaylistBrief& brief, const PlaylistPolicy& policy) {
  auto run = curate_playlist(graph, brief, policy);
  // The expectation records a failure without ending the test. The empty playlist returned then
  // lets the remaining checks run.
  EXPECT_TRUE(run.has_value()) << run.error().message();
  return run.value_or(CuratedPlaylist{});
}

std::vector<std::string> issue_lines(const CuratedPlaylist& run) {
  std::vector<std::string> out;
  // The order of the issues is kept, since the tests compare the last lines.
  for (const auto& issue : run.audit.issues) out.push_back(fmt::format("{}: {}", issue.code, issue.message));
  return out;
}

std::size_t count_code(const CuratedPlaylist& run, std::string_view code) {
  return std::ranges::count(run.audit.issues, code, &types::AuditIssue::code);
}

TEST(CurationRun, RequestProblemsAreIssues) {
  DirGraph graph;
  load_run_tracks(graph, ten_tracks());
  // A target of zero is refused as a request. Nothing was asked for, so no shortfall is reported
  // beside it.
  const CuratedPlaylist none = curated(graph, brief_for(0), relaxed());
  EXPECT_TRUE(none.track_ids.empty());
  EXPECT_EQ(count_code(none, "invalid_target"), 1u);  // the run's check and the audit's, told once
  EXPECT_EQ(count_code(none, "infeasible_selection"), 0u);
  EXPECT_FALSE(none.exportable);
  EXPECT_FALSE(none.audit.passed);
  EXPECT_EQ(none.explanation.summary.front(), "0 tracks, 0 artists, audit failed");

  // One seed is named twice and one is not in the library. Each problem is reported once, t4 is
  // still placed, and the other two places are filled from the library.
  const CuratedPlaylist seeded = curated(graph, brief_for(3, {"t4", "zz", "t4"}), relaxed());
  EXPECT_EQ(count_code(seeded, "duplicate_seed"), 1u);
  EXPECT_EQ(count_code(seeded, "missing_seed"), 1u);
  EXPECT_EQ(seeded.track_ids.size(), 3u);
  EXPECT_TRUE(std::ranges::find(seeded.track_ids, "t4") != seeded.track_ids.end());
  EXPECT_EQ(issue_lines(seeded).back(), "duplicate_seed: seed t4 occurs more than once");

  // Pinned seeds are not dropped to fit the target: all five stay, the playlist is longer than
  // asked, and the issue blocks the export.
  const CuratedPlaylist crowded = curated(graph, brief_for(2, {"t1", "t2", "t3", "t5", "t6"}), relaxed());
  EXPECT_EQ(crowded.track_ids.size(), 5u);
  EXPECT_EQ(count_code(crowded, "too_many_seeds"), 1u);
  EXPECT_EQ(std::ranges::count(issue_lines(crowded), "too_many_seeds: 5 seeds exceed the target of 2 tracks"), 1);
  EXPECT_FALSE(crowded.exportable);

  PlaylistPolicy broken = relaxed();
  // A song cap of zero admits no track, so this policy is both invalid and the reason why 0 of 2
  // tracks can be supplied.
  broken.diversity.max_per_song = 0;
  // The brief has no reference seed, so there is no baseline that a lower energy could be measured
  // against.
  broken.targets.relative_energy = types::RelativeDirection::kLower;
  const CuratedPlaylist bad = curated(graph, brief_for(2), broken);
  const std::vector<std::string> lines = issue_lines(bad);
  // The last three lines are the run's own issues in their fixed order; whatever the audit found
  // stands before them.
  const std::vector<std::string> run_lines(lines.end() - 3, lines.end());
  EXPECT_EQ(run_lines,
            (std::vector<std::string>{
                "seed_target_without_reference: seed-relative targets require seed_role reference or pinned_and_reference",
                "invalid_policy: diversity caps must be greater than zero",
                "infeasible_selection: policy can supply only 0 of 2 requested tracks without relaxing hard constraints; "
                "the library has 10 tracks; these bind, with the values that would allow 2: diversity.max_per_song 0 → 1"}));
}

TEST(CurationRun, SeedsPlacedReferencedAndRefused) {
  std::vector<RunTrack> tracks = ten_tracks();
  // Energies climb from 0.0 for t0 to 0.9 for t9, so a threshold on energy picks a known range of
  // ids.
  for (int i = 0; i < 10; ++i) tracks[i].energy = 0.1 * i;
  tracks[9].duration = 10.0;  // too short for the general preset
  DirGraph graph;
  load_run_tracks(graph, tracks);

  PlaylistPolicy higher = relaxed();
  higher.targets.relative_energy = types::RelativeDirection::kHigher;
  higher.targets.relative_energy_margin = 0.15;
  const CuratedPlaylist referenced = curated(graph, brief_for(4, {"t5"}, SeedRole::kReference), higher);
  EXPECT_EQ(referenced.track_ids, (RunIds{"t7", "t8"}));  // at least 0.65: t9 is too short, t5 only a reference
  const std::vector<std::string> lines = issue_lines(referenced);
  // Six candidates miss the threshold, t0 to t4 and t6, and the example in the message is the
  // first of them. Letting the 10-second t9 in would make three tracks with t7 and t8, so the
  // message names the shorter duration together with a target of 3.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{
                "infeasible_selection: policy can supply only 2 of 4 requested tracks without relaxing hard constraints; "
                "the library has 10 tracks, of which eligibility removes 1: eligibility.min_duration_sec 60.0 → 10.0 "
                "(removes 1); these bind, with the values that would allow 3: target_tracks 4 → 3",
                "seed_relative_not_higher: 6 candidate(s) rejected by seed intent: energy 0.000 does not satisfy "
                "Higher against seed baseline 0.500 with margin 0.150"}));
  EXPECT_TRUE(referenced.explanation.summary.back().starts_with("typed seed-relative policy applied against 1"));

  // Pinning a seed does not override eligibility: t9 is refused with an issue that names it, while
  // t2 is placed.
  const CuratedPlaylist pinned = curated(graph, brief_for(3, {"t9", "t2"}), relaxed());
  EXPECT_TRUE(std::ranges::find(pinned.track_ids, "t9") == pinned.track_ids.end());
  EXPECT_TRUE(std::ranges::find(pinned.track_ids, "t2") != pinned.track_ids.end());
  const auto refused = std::ranges::find(pinned.audit.issues, "ineligible_seed", &types::AuditIssue::code);
  // The iterator is read on the next line, so a missing issue has to end the test here.
  ASSERT_NE(refused, pinned.audit.issues.end());
  EXPECT_TRUE(refused->message.starts_with("seed t9 violates policy: ")) << refused->message;
}

TEST(CurationRun, RejectionTallies) {
  std::vector<RunTrack> tracks = ten_tracks();
  // Only t0 to t3 get an aggression score, so a target for aggression leaves four candidates and
  // removes six.
  for (int i = 0; i < 4; ++i) tracks[i].aggression = 0.5;
  tracks[0].tension = 0.5;
  for (int i = 4; i < 7; ++i) tracks[i].energy.reset();  // no energy and no tension: two missing features
  DirGraph graph;
  load_run_tracks(graph, tracks);

  PlaylistPolicy aggressive = relaxed();
  aggressive.targets.aggression = 0.5;
  const CuratedPlaylist run = curated(graph, brief_for(6), aggressive);
  EXPECT_EQ(run.track_ids.size(), 4u);
  const std::vector<std::string> lines = issue_lines(run);
  // The same six tracks appear twice, once as the eligibility rule that removes them and once as
  // the tally of the reason.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{
                "infeasible_selection: policy can supply only 4 of 6 requested tracks without relaxing hard constraints; "
                "the library has 10 tracks, of which eligibility removes 6: targets.aggression 0.5 → null (removes 6)",
                "aggression_unknown: 6 candidate(s) rejected: track has no fused aggression analysis; rebuild from a "
                "current scan"}));

  PlaylistPolicy similar = relaxed();
  similar.targets.relative_energy = types::RelativeDirection::kSimilar;
  // With a margin of 1.0 no energy used here is too far from the seed's, so only a missing feature
  // can reject a track.
  similar.targets.relative_energy_margin = 1.0;
  similar.targets.relative_tension = types::RelativeDirection::kSimilar;
  similar.targets.relative_tension_margin = 1.0;
  const CuratedPlaylist seeded = curated(graph, brief_for(9, {"t0"}, SeedRole::kPinnedAndReference), similar);
  const std::vector<std::string> seeded_lines = issue_lines(seeded);
  // Only t0 has a tension. Tracks t4 to t6 lack energy as well, yet the count is 9 and not 12,
  // because a candidate is tallied once however many features it misses.
  EXPECT_EQ(seeded_lines.back(),
            "seed_relative_missing: 9 candidate(s) rejected by seed intent: tension is missing on the track or every "
            "reference seed");
  // The seed is pinned as well as referenced, so it is the one track that remains.
  EXPECT_EQ(seeded.track_ids, (RunIds{"t0"}));
}

TEST(CurationRun, RepairAttempts) {
  struct Case {
    const char* what;
    PlaylistPolicy policy;
    std::optional<std::uint64_t> seconds;
    std::uint64_t attempts;
  };
  // With a single artist no swap can widen a gap, so a repair of the gaps runs without improving
  // anything.
  std::vector<RunTrack> same_artist = ten_tracks();
  for (RunTrack& t : same_artist) t.artist = "one";
  PlaylistPolicy gap = relaxed();
  // The caps of 10 let all the tracks in and leave the gap of 2, the last member, as the rule that
  // cannot be met.
  gap.diversity = {10, 10, 10, 2};
  gap.audit.max_artist_share = 1.0;
  // The greedy choice takes the five short tracks of high quality; only the long ones last 1000 s.
  for (const Case& c : {Case{"clean", relaxed(), std::nullopt, 0}, {"clean, longest first", relaxed(), 1000, 1},
                        {"gaps without a remedy", gap, std::nullopt, 1},
                        {"gaps without a remedy, longest first", gap, 1000, 2}}) {
    SCOPED_TRACE(c.what);
    std::vector<RunTrack> tracks = same_artist;
    for (int i = 0; i < 10; ++i) {
      // Five short tracks last 500 s and five long ones 1500 s, so a wish for 1000 s is met only
      // when the choice turns from quality to duration.
      tracks[i].duration = i < 5 ? 100.0 : 300.0;
      tracks[i].quality = i < 5 ? 1.0 : 0.0;
    }
    DirGraph graph;
    load_run_tracks(graph, tracks);
    PlaylistBrief brief = brief_for(5);
    brief.target_duration_sec = c.seconds;
    PlaylistPolicy policy = c.policy;
    // The cases without a gap keep the general cap of two per artist, which would stop this
    // one-artist library short of five tracks.
    if (c.policy.diversity.min_artist_gap == 0) policy.diversity.max_per_artist = 10;
    const CuratedPlaylist run = curated(graph, brief, policy);
    EXPECT_EQ(run.repair_attempts, c.attempts);
    // The last summary line names the fallback exactly in the cases that ask for a duration.
    EXPECT_EQ(run.explanation.summary.back() == "duration-first fallback satisfied the requested minimum",
              c.seconds.has_value());
  }
}

// Eight of twelve tracks by one artist, with a gap of 3 that no order of them meets and
// a transition minimum and an arc error out of reach: the first order has ordering issues, the
// wider search runs and a swap pass improves the order.
TEST(CurationRun, ClusteredArtistsReachTheRepair) {
  std::vector<RunTrack> tracks;
  for (int i = 0; i < 12; ++i) {
    tracks.push_back({fmt::format("c{:02}", i), i < 8 ? std::optional<std::string>("one") : std::nullopt});
    // Since 7 and 12 share no factor, the products modulo 12 hit each step once: 0, 7, 2, 9, 4 and
    // so on. The energies are distinct, lie between 0 and 0.55, and are out of order by id.
    tracks.back().energy = 0.05 * static_cast<double>((i * 7) % 12);
  }
  DirGraph graph;
  load_run_tracks(graph, tracks);
  PlaylistPolicy policy = relaxed();
  // The caps of 12 admit the whole library, so the trouble lies in the order alone. Eight tracks
  // at a distance of three would need 22 places, and there are twelve.
  policy.diversity = {12, 12, 12, 3};
  policy.transition.arc = types::PlaylistArc::kRise;
  policy.audit.max_mean_arc_error = 0.0;
  policy.audit.min_mean_transition_score = 0.99;
  const CuratedPlaylist run = curated(graph, brief_for(12), policy);
  EXPECT_EQ(run.repair_attempts, 2u);  // one improving swap pass
  EXPECT_EQ(run.track_ids.size(), 12u);
  // Several pairs stand too close in any order of these tracks, but the gap is reported as one
  // issue.
  EXPECT_EQ(count_code(run, "artist_gap"), 1u);
}

// Twelve tracks whose energies jump about, asked for fourteen under an arc and transition
// minimums no order of them meets: the refusal names the target and each ordering threshold with
// the value the order of twelve keeps, and the request with those values passes.
TEST(CurationRun, AShortfallNamesTheOrderingThresholdsItsPlaylistWouldMiss) {
  std::vector<RunTrack> tracks;
  for (int i = 0; i < 12; ++i) {
    tracks.push_back({fmt::format("c{:02}", i)});
    tracks.back().energy = 0.05 * static_cast<double>((i * 7) % 12);
  }
  DirGraph graph;
  load_run_tracks(graph, tracks);
  PlaylistPolicy policy = relaxed();
  // A rising arc with an allowed error of 0.0 asks for an exact fit, which the evenly stepped
  // energies are not expected to give.
  policy.transition.arc = types::PlaylistArc::kRise;
  policy.audit.max_mean_arc_error = 0.0;
  policy.audit.min_mean_transition_score = 0.99;
  policy.audit.min_worst_transition_score = 0.98;
  const CuratedPlaylist refused = curated(graph, brief_for(14), policy);
  const auto shortfall = std::ranges::find(refused.audit.issues, "infeasible_selection", &types::AuditIssue::code);
  // The message is bound by reference into the refused run below, so the issue has to exist first.
  ASSERT_NE(shortfall, refused.audit.issues.end());
  const std::string& message = shortfall->message;
  EXPECT_TRUE(message.starts_with("policy can supply only 12 of 14 requested tracks without relaxing hard "
                                  "constraints; the library has 12 tracks; these bind, with the values that would "
                                  "allow 12: target_tracks 14 → 12, "))
      << message;

  // The groups are the member, its present value and the needed value. A value ends at white
  // space, a comma or a semicolon, so the punctuation of the sentence stays out of the number.
  const std::regex named(R"(([a-z_.]+) (\S+) → ([^\s,;]+))");
  std::vector<std::string> members;
  PlaylistBrief brief = brief_for(14);
  // The iterator refers to the message and the expression without copying them, so both have to
  // outlive the loop.
  for (auto m = std::sregex_iterator(message.begin(), message.end(), named); m != std::sregex_iterator(); ++m) {
    const std::string member = (*m)[1];
    const double needed = std::stod((*m)[3]);
    members.push_back(member);
    // Each needed value is written back to the member it was named for, which turns the refusal
    // into the next request.
    if (member == "target_tracks") brief.target_tracks = static_cast<std::uint64_t>(needed);
    if (member == "audit.min_mean_transition_score") policy.audit.min_mean_transition_score = needed;
    if (member == "audit.min_worst_transition_score") policy.audit.min_worst_transition_score = needed;
    if (member == "audit.max_mean_arc_error") policy.audit.max_mean_arc_error = needed;
  }
  // The whole list is compared, so an additional member or another order fails as well.
  EXPECT_EQ(members, (std::vector<std::string>{"target_tracks", "audit.min_mean_transition_score",
                                               "audit.min_worst_transition_score", "audit.max_mean_arc_error"}));
  // The values were read from printed text. Had one been rounded to the strict side, the same
  // twelve tracks would miss the threshold that was made for them.
  const CuratedPlaylist passed = curated(graph, brief, policy);
  EXPECT_TRUE(passed.exportable) << fmt::format("{}", fmt::join(issue_lines(passed), "\n"));
}

// Two bands' "Greatest Hits" are two albums: each may fill the album cap, and the audit counts
// them apart while its message shows the album's key.
TEST(CurationRun, SameNamedAlbumsOfTwoArtistsAreTwoAlbums) {
  std::vector<RunTrack> tracks;
  for (int i = 0; i < 6; ++i) {
    tracks.push_back({fmt::format("g{}", i), i < 3 ? "First Band" : "Second Band"});
    // The second band's title differs in case and outer spaces. Both titles reduce to the key
    // "greatest hits", so only the artist tells the albums apart.
    tracks.back().album = i < 3 ? "Greatest Hits" : " greatest hits ";
  }
  DirGraph graph;
  load_run_tracks(graph, tracks);
  PlaylistPolicy policy = relaxed();
  // The second member is the album cap. Two albums at two tracks each just fill the target of 4,
  // while a single merged album would supply only 2.
  policy.diversity = {6, 2, 6, 0};
  const CuratedPlaylist run = curated(graph, brief_for(4), policy);
  EXPECT_EQ(run.track_ids.size(), 4u);
  EXPECT_TRUE(run.audit.passed) << fmt::format("{}", fmt::join(issue_lines(run), "; "));
  EXPECT_EQ(run.audit.unique_albums, 2u);
  EXPECT_EQ(run.audit.max_album_share, 0.5);

  // Three tracks come from the first band and one from the second. The expected count of 3 shows
  // that g3 is not added to the first band's album, which would make 4.
  const auto three_of_one = audit::audit_playlist(graph, RunIds{"g0", "g1", "g2", "g3"}, policy);
  ASSERT_TRUE(three_of_one.has_value());
  EXPECT_EQ(three_of_one->unique_albums, 2u);
  std::vector<std::string> caps;
  for (const auto& issue : three_of_one->issues) {
    if (issue.code == "album_cap") caps.push_back(issue.message);
  }
  EXPECT_EQ(caps, (std::vector<std::string>{"album greatest hits occurs 3 times; maximum is 2"}));
}

// Two Track nodes sharing one content hash: both enter the pool, the hash enters the playlist once.
TEST(CurationRun, TwinHashesEnterOnce) {
  DirGraph graph;
  load_nodes(graph, "Track",
             {texts("id", {"n1", "n2", "n3"}), texts("content_hash", {"dup", "dup", "solo"}),
              texts("artist_name", {"One", "Two", "Three"}), floats("duration_sec", {200.0, 200.0, 200.0})});
  const CuratedPlaylist run = curated(graph, brief_for(3), relaxed());
  // Three nodes carry two distinct hashes, so the playlist ends at two tracks, and the message
  // below counts the library as 2 tracks as well.
  EXPECT_EQ(run.track_ids, (RunIds{"dup", "solo"}));
  EXPECT_EQ(issue_lines(run).back(),
            "infeasible_selection: policy can supply only 2 of 3 requested tracks without relaxing hard constraints; "
            "the library has 2 tracks; these bind, with the values that would allow 2: target_tracks 3 → 2");

  DirGraph lone;
  load_run_tracks(lone, {{"t0"}});
  // A library of one is worded in the singular, and the suggested target drops to 1.
  EXPECT_EQ(issue_lines(curated(lone, brief_for(3), relaxed())).back(),
            "infeasible_selection: policy can supply only 1 of 3 requested tracks without relaxing hard constraints; "
            "the library has 1 track; these bind, with the values that would allow 1: target_tracks 3 → 1");
}

// A duration brief is told the track count that lasts its duration under the policy as it is:
// fewer than the default target it could not fill, or more than a target too short to last it;
// a duration the library cannot last names none.
TEST(CurationRun, ADurationBriefNamesTheCountThatMeetsIt) {
  DirGraph graph;
  load_run_tracks(graph, ten_tracks());
  // The brief writes 25 itself, which is also the default, and the message adds its note on the
  // default all the same.
  PlaylistBrief by_default = brief_for(25);
  by_default.target_duration_sec = 1000;
  // Two remedies are named: ten tracks exhaust the library, while five tracks of 200 s already
  // last the 1000 s asked.
  EXPECT_EQ(issue_lines(curated(graph, by_default, relaxed())).back(),
            "infeasible_selection: policy can supply only 10 of 25 requested tracks without relaxing hard constraints; "
            "the library has 10 tracks; these bind, with the values that would allow 10: target_tracks 25 → 10; for "
            "the 1000s asked, target_tracks 25 → 5 meets it with the policy as it is (25 is the target_tracks of a "
            "brief that names none)");
  PlaylistBrief short_one = brief_for(3);
  // Three tracks last 600 s. The 1500 s asked divide into 7.5 tracks of 200 s, so the suggested
  // count is rounded up to 8.
  short_one.target_duration_sec = 1500;
  const CuratedPlaylist run = curated(graph, short_one, relaxed());
  const auto shortfall = std::ranges::find(run.audit.issues, "duration_shortfall", &types::AuditIssue::code);
  ASSERT_NE(shortfall, run.audit.issues.end());
  EXPECT_EQ(shortfall->message, "playlist duration 600s is below requested 1500s; for the 1500s asked, target_tracks 3 → "
                                "8 meets it with the policy as it is");
  // All ten tracks together last 2000 s, so no count can reach 5000 s and the message ends without
  // a suggestion.
  short_one.target_duration_sec = 5000;
  const CuratedPlaylist beyond = curated(graph, short_one, relaxed());
  const auto unmet = std::ranges::find(beyond.audit.issues, "duration_shortfall", &types::AuditIssue::code);
  ASSERT_NE(unmet, beyond.audit.issues.end());
  EXPECT_EQ(unmet->message, "playlist duration 600s is below requested 5000s");
}

TEST(CurationRun, BuildFingerprint) {
  struct Case {
    const char* what;
    std::optional<Column> library;
    std::optional<std::string> expected;
  };
  // The loop variable is not const because each case gives up its column to the graph it builds.
  for (Case& c : std::vector<Case>{{"no Library node", std::nullopt, std::nullopt},
                                   {"text", texts("build_input_fingerprint", {" abc "}), " abc "},
                                   {"blank", texts("build_input_fingerprint", {" \t "}), std::nullopt},
                                   {"not text", ints("build_input_fingerprint", {7}), std::nullopt},
                                   {"not stored", texts("note", {"x"}), std::nullopt}}) {
    SCOPED_TRACE(c.what);
    DirGraph graph;
    load_run_tracks(graph, ten_tracks());
    if (c.library.has_value()) load_nodes(graph, "Library", {texts("id", {"lib"}), std::move(*c.library)});
    const CuratedPlaylist run = curated(graph, brief_for(4), relaxed());
    EXPECT_EQ(run.build_input_fingerprint, c.expected);
    // A missing fingerprint does not block the export, and the summary is the same in all five
    // cases.
    EXPECT_TRUE(run.exportable);
    EXPECT_EQ(run.explanation.summary,
              (std::vector<std::string>{"4 tracks, 4 artists, audit passed",
                                        "deterministic constrained selection and sequencing chose 4 of 4 requested tracks"}));
  }
  // An empty graph is a valid library with nothing in it: the run succeeds and reports the
  // shortfall as an issue. No limit is named, since no policy value could supply a track.
  DirGraph empty;
  const CuratedPlaylist nothing = curated(empty, PlaylistBrief{}, PlaylistPolicy::for_preset(types::PlaylistPreset::kGeneral));
  EXPECT_EQ(issue_lines(nothing).back(),
            "infeasible_selection: policy can supply only 0 of 25 requested tracks without relaxing hard constraints; "
            "the library has 0 tracks");
  // Number ids in a Track table are a fault of the graph and not of the request, so the call
  // itself returns an error instead of a playlist with issues.
  DirGraph broken;
  load_nodes(broken, "Track", {ints("id", {7})});
  // The call is made directly because curated() would record the expected error as a test failure.
  const auto failed = curate_playlist(broken, PlaylistBrief{}, relaxed());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "graph error: Track has no string content_hash");
}

}  // namespace
}  // namespace cadentia::curation::select
