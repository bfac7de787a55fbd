/*
 * Audits short hand-built track lists with audit_playlist and compares the issues and measures
 * with exact expectations. In the first test a row starts from lenient(), tightens a few settings
 * and compares the whole issue vector, so an extra, lost or reordered issue fails. The next two
 * tests cover the measures and the two ways of counting places: issues use the place in the given
 * list, transitions the place among the tracks found. The last test reads its candidates from a
 * graph.
 */
#include "cadentia/curation/audit/audit_playlist.hpp"

#include <cmath>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cadentia/curation/audit/audit_fixture.hpp"
#include "cadentia/curation/project/projection_fixture.hpp"

namespace cadentia::curation::audit {
namespace audit_playlist_test {
namespace {

using project::CandidateMap;
using project::TrackCandidate;
using types::AuditIssue;
using types::AuditSeverity;
using types::PlaylistPolicy;
using namespace fixture;

CandidateMap without_energy(std::vector<TrackCandidate> tracks) {
  for (TrackCandidate& track : tracks) track.energy.reset();
  return map_of(std::move(tracks));
}

// Nine tracks; the artist "x" at places 2, 4 and 9; keys that make 3->4 and 4->5 the worst pair.
CandidateMap nine_tracks() {
  std::vector<TrackCandidate> tracks;
  for (int i = 1; i <= 9; ++i) {
    // Places 2 and 4 lie two apart, inside a gap of 3, while 9 comes five after 4; the gap row
    // therefore expects {2, 4} alone. An empty artist makes audited() form one from the id, so the
    // other six tracks cannot repeat an artist.
    TrackCandidate t = audited(fmt::format("t{}", i), i == 2 || i == 4 || i == 9 ? "x" : "");
    t.camelot = i == 4 ? "3B" : "8A";
    tracks.push_back(t);
  }
  return map_of(std::move(tracks));
}

const Ids kNine = {"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"};

TEST(PlaylistAudit, Cases) {
  struct Case {
    const char* name;
    CandidateMap tracks;
    Ids ids;
    // Called without a null check, so a row that changes nothing still needs an empty lambda.
    std::function<void(PlaylistPolicy&)> policy;
    std::vector<AuditIssue> issues;
  };
  const auto two_by_one = map_of({audited("a", "x"), audited("b", "x"), audited("c")});
  Case cases[] = {
      {"empty list under a diversity minimum", {}, {}, [](PlaylistPolicy& p) { p.audit.min_unique_artist_ratio = 0.5; },
       {error("artist_diversity", "unique artist ratio 0.000 is below 0.500")}},
      {"a repeated id counts twice", map_of({audited("a"), audited("b")}), {"a", "b", "a"},
       [](PlaylistPolicy& p) {
         // The second a is its artist's and its song's second play, one over both limits, while
         // the duplicate issue marks the later place, 3, and not the first.
         p.diversity.max_per_artist = 1;
         p.diversity.max_per_song = 1;
       },
       {error("duplicate_track", "track id a occurs more than once", {3}),
        error("artist_cap", "artist artist a occurs 2 times; maximum is 1"),
        error("song_repetition", "Song a occurs 2 times")}},
      {"every id missing", map_of({audited("a")}), {"x", "y"}, [](PlaylistPolicy&) {},
       {error("missing_track", "track id x is not present in the graph", {1}),
        error("missing_track", "track id y is not present in the graph", {2})}},
      {"three artists under a share of 0.2", map_of({audited("a"), audited("b"), audited("c")}), {"a", "b", "c"},
       [](PlaylistPolicy& p) { p.audit.max_artist_share = 0.2; }, {}},
      {"two of three by one artist under 0.2", two_by_one, {"a", "b", "c"},
       [](PlaylistPolicy& p) {
         // The largest share among three tracks cannot fall below 1/3, so the audit measures
         // against 0.333 in place of 0.2, as the message shows. Artist x holds 2/3 and fails; the
         // three albums hold 1/3 each and pass.
         p.audit.max_artist_share = 0.2;
         p.audit.max_album_share = 0.2;
       },
       {error("artist_concentration", "largest artist share 0.667 exceeds 0.333")}},
      {"thresholds met exactly", two_by_one, {"a", "b", "c"},
       [](PlaylistPolicy& p) {
         // Two artists over three tracks give a ratio of 2/3, and x has a share of 2/3: a value
         // equal to its limit passes, for a minimum and a maximum alike.
         p.audit.min_unique_artist_ratio = 2.0 / 3.0;
         p.audit.max_artist_share = 2.0 / 3.0;
         p.audit.min_mean_transition_score = 0.0;
       },
       {}},
      {"album cap and share", map_of({audited("a"), audited("b")}), {"a", "b", "a"},
       [](PlaylistPolicy& p) {
         p.diversity.max_per_album = 1;
         p.diversity.max_per_song = 2;
         p.audit.max_album_share = 0.5;
       },
       {error("duplicate_track", "track id a occurs more than once", {3}),
        error("album_cap", "album album a occurs 2 times; maximum is 1"),
        error("album_concentration", "largest album share 0.667 exceeds 0.500")}},
      {"gap 3 at places 2, 4 and 9", nine_tracks(), kNine, [](PlaylistPolicy& p) { p.diversity.min_artist_gap = 3; },
       {error("artist_gap", "artist x repeats within the minimum gap of 3 positions", {2, 4})}},
      {"gap 1 marks nothing", nine_tracks(), kNine, [](PlaylistPolicy& p) { p.diversity.min_artist_gap = 1; }, {}},
      {"the worst transitions share a place", nine_tracks(), {"t1", "t2", "t3", "t4", "t5"},
       [](PlaylistPolicy& p) {
         // Matching keys score 1.0 here and the two changes to and from 3B score 0.2, so the mean
         // is (1 + 1 + 0.2 + 0.2) / 4 = 0.6. Both worst pairs are reported end to end, which is
         // why place 4 appears twice.
         p.transition.key_weight = 1.0;
         p.audit.min_worst_transition_score = 0.5;
         p.audit.min_mean_transition_score = 0.7;
       },
       {error("mean_transition", "mean transition score 0.600 is below 0.700"),
        error("worst_transition", "worst transition score 0.200 is below 0.500", {3, 4, 4, 5})}},
      {"no energy warns and passes", without_energy({audited("a"), audited("b")}), {"a", "b"},
       [](PlaylistPolicy& p) { p.transition.arc = types::PlaylistArc::kRise; },
       {{AuditSeverity::kWarning, "missing_arc_stats", "no selected track has energy; arc could not be audited", {}}}},
      {"aggression settings out of range", map_of({audited("a")}), {"a"},
       [](PlaylistPolicy& p) {
         p.eligibility.min_aggression = 0.9;
         // In range by itself, so no message names max_aggression alone; it conflicts with the
         // final minimum of 1.5 and brings the third issue. The fourth arises because audited()
         // supplies no aggression evidence.
         p.eligibility.max_aggression = 0.1;
         p.targets.aggression = std::nan("");
         p.eligibility.min_aggression = 1.5;
       },
       {error("invalid_aggression_policy", "min_aggression must be finite and between 0 and 1"),
        error("invalid_aggression_policy", "aggression target must be finite and between 0 and 1"),
        error("invalid_aggression_policy", "min_aggression must not exceed max_aggression"),
        error("aggression_unknown", "track has no fused aggression analysis; rebuild from a current scan", {1})}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlaylistPolicy policy = lenient();
    c.policy(policy);
    const auto audit = audit_playlist(c.tracks, c.ids, policy);
    EXPECT_EQ(audit.issues, c.issues);
    // A list with nothing but a warning has to pass, as the row without energy shows.
    EXPECT_EQ(audit.passed, no_errors(c.issues));
  }
}

TEST(PlaylistAudit, MeasuresTheResolvedList) {
  auto tracks = map_of({audited("a", "x"), audited("b", "x"), audited("c")});
  tracks.at("b").song_key = "song";
  tracks.at("c").song_key = "song";
  tracks.at("c").duration_sec.reset();
  PlaylistPolicy policy = lenient();
  const auto audit = audit_playlist(tracks, Ids{"a", "gone", "b", "c", "a"}, policy);
  EXPECT_EQ(audit.track_count, 4u);
  EXPECT_EQ(audit.total_duration_sec, 300.0);
  EXPECT_EQ(audit.unique_artists, 2u);
  EXPECT_EQ(audit.unique_albums, 3u);
  EXPECT_EQ(audit.unique_songs, 2u);  // a, and the song of b and c
  // Four tracks were found: two artists give 2/4, x has three of the four and album a has two. The
  // id gone enters none of these figures.
  EXPECT_EQ(audit.unique_artist_ratio, 0.5);
  EXPECT_EQ(audit.max_artist_share, 0.75);
  EXPECT_EQ(audit.max_album_share, 0.5);
  EXPECT_EQ(audit.duplicate_ids, 1u);
  // Transitions count the tracks found: a(1) b(2) c(3) a(4).
  ASSERT_EQ(audit.transitions.size(), 3u);
  EXPECT_EQ(audit.transitions[0].from_id, "a");
  EXPECT_EQ(audit.transitions[0].to_id, "b");
  EXPECT_EQ(audit.transitions[2].from_position, 3u);
  EXPECT_EQ(audit.transitions[2].to_position, 4u);
  // An empty optional never equals a number, so these two lines also prove that both means exist,
  // in contrast to the empty list below.
  EXPECT_EQ(audit.mean_transition_score, 0.0);
  EXPECT_EQ(audit.mean_arc_error, 0.0);

  const auto empty = audit_playlist(tracks, Ids{}, policy);
  EXPECT_EQ(empty.total_duration_sec, 0.0);
  // The comparison above takes -0.0 and 0.0 as equal; this one pins the empty total to negative
  // zero.
  EXPECT_TRUE(std::signbit(empty.total_duration_sec));
  EXPECT_TRUE(empty.transitions.empty());
  EXPECT_FALSE(empty.mean_transition_score.has_value());
  EXPECT_FALSE(empty.worst_transition_score.has_value());
  EXPECT_FALSE(empty.mean_arc_error.has_value());
  EXPECT_EQ(empty.unique_artist_ratio, 0.0);
  EXPECT_TRUE(empty.passed);
}

TEST(PlaylistAudit, ArcAndSingleIdsByListPlace) {
  auto tracks = map_of({audited("a"), audited("b"), audited("c")});
  tracks.at("a").energy = 0.32;
  tracks.at("c").energy = 0.9;
  tracks.at("b").is_music = false;
  tracks.at("b").energy.reset();
  PlaylistPolicy policy = lenient();
  policy.eligibility.require_music = true;
  policy.transition.arc = types::PlaylistArc::kRise;
  // The error is (0 + 0.4) / 2 = 0.2: the mean is over the two tracks with energy, not the three
  // found.
  policy.audit.max_mean_arc_error = 0.1;
  // Three tracks found, with targets 0.32, 0.5 and 0.68: a meets its target, c misses by 0.4 and
  // b, without energy, keeps its place but adds nothing.
  const auto audit = audit_playlist(tracks, Ids{"a", "zz", "c", "b"}, policy);
  // b is third among the tracks found, yet its issue says 4, since zz counts as a place in the
  // given list.
  const std::vector<AuditIssue> expected = {
      error("missing_track", "track id zz is not present in the graph", {2}),
      error("non_music", "track is not classified as music", {4}),
      error("arc_deviation", "mean energy-arc error 0.200 exceeds 0.100")};
  EXPECT_EQ(audit.issues, expected);
  ASSERT_TRUE(audit.mean_arc_error.has_value());
  EXPECT_NEAR(*audit.mean_arc_error, 0.2, 1e-12);
  EXPECT_EQ(audit.transitions[0].to_id, "c");
  // Transitions close the hole left by zz, so c is 2 here though it stands third in the list.
  EXPECT_EQ(audit.transitions[0].to_position, 2u);

  const auto one = audit_playlist(tracks, Ids{"c"}, policy);  // one track: the base
  EXPECT_NEAR(*one.mean_arc_error, 0.4, 1e-12);
  EXPECT_TRUE(one.transitions.empty());
  EXPECT_EQ(one.issues, (std::vector<AuditIssue>{error("arc_deviation", "mean energy-arc error 0.400 exceeds 0.100")}));
}

TEST(PlaylistAudit, FromTheGraph) {
  using namespace cadentia::curation::testing;
  DirGraph graph;
  load_nodes(graph, "Track", {texts("id", {"a", "b"}), texts("artist_name", {"One", "Two"})});
  const auto audit = audit_playlist(graph, Ids{"b", "a"}, lenient());
  ASSERT_TRUE(audit.has_value());
  EXPECT_EQ(audit->track_count, 2u);
  EXPECT_EQ(audit->transitions[0].from_id, "b");

  DirGraph broken;
  // An integer id fails the whole audit, and the error text speaks of content_hash although the
  // column loaded is id.
  load_nodes(broken, "Track", {ints("id", {7})});
  const auto failed = audit_playlist(broken, Ids{"a"}, lenient());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "graph error: Track has no string content_hash");
}

}  // namespace
}  // namespace audit_playlist_test
}  // namespace cadentia::curation::audit
