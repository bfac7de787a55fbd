/*
 * Checks how relax_eligibility loosens a playlist policy just far enough to keep a wanted number
 * of the tracks it removed. The call takes the removed tracks to count, a second list of those
 * that may be admitted, the policy and the number wanted. It returns the admitted tracks, the
 * loosened policy and the members that did the removing, which removing_text turns into a
 * sentence. Rules set by the caller stay untouched and are reported apart through held_text.
 * Admitted tracks are pointers into the vectors built here, so those vectors must outlive the
 * result.
 */
#include "cadentia/curation/select/eligibility_relaxation.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "candidate_pointers.hpp"
#include "cadentia/curation/audit/eligibility.hpp"

namespace cadentia::curation::select {
namespace {

using project::TrackCandidate;
using types::PlaylistPolicy;

PlaylistPolicy preset_policy(types::PlaylistPreset p) { return PlaylistPolicy::for_preset(p); }

// `count` tracks of 200 seconds at energy 0.5; `shape` changes the n-th.
template <class Shape>
std::vector<TrackCandidate> shaped_tracks(std::size_t count, Shape shape) {
  std::vector<TrackCandidate> out(count);
  for (std::size_t n = 0; n < count; ++n) {
    out[n].content_hash = fmt::format("h{:02}", n);
    out[n].duration_sec = 200.0;
    out[n].energy = 0.5;
    // Runs after the defaults are set, so a shape states only what its case is about and may
    // overwrite any of them.
    shape(n, out[n]);
  }
  return out;
}

TEST(EligibilityRelaxation, NamesEachRemovingMemberWithTheValueThatKeepsEnough) {
  PlaylistPolicy aggressive = preset_policy(types::PlaylistPreset::kGeneral);
  aggressive.eligibility.min_aggression = 0.5;
  struct Case {
    const char* name;
    std::vector<TrackCandidate> removed;
    PlaylistPolicy policy;
    std::uint64_t wanted;
    std::string text;
  };
  // In the first case the energies climb from 0.60041 in steps of 0.05. Keeping the two nearest to
  // 0.6 needs a bound of 0.65041, which is written as 0.651: rounding to 0.650 would shut the
  // second track out again.
  const Case cases[] = {
      {"the nearest energies are kept first, the bound moved outward",
       shaped_tracks(6, [](std::size_t n, TrackCandidate& t) { t.energy = 0.6 + 0.05 * static_cast<double>(n) + 0.00041; }),
       preset_policy(types::PlaylistPreset::kFocus), 2, "eligibility.max_energy 0.6 → 0.651 (removes 6)"},
      {"a member that need not change is named with what it removes",
       shaped_tracks(5, [](std::size_t n, TrackCandidate& t) {
         // Tracks 0 and 1 break two rules, tracks 2 to 4 only the quality rule. Those three
         // already meet the wanted count, so require_music stays true and is only reported.
         t.is_music = n >= 2;
         t.quality_tier = "low";
       }),
       preset_policy(types::PlaylistPreset::kGeneral), 3,
       "eligibility.require_music true (removes 2), eligibility.allow_low_quality false → true (removes 5)"},
      {"fewer removed than wanted: all are kept",
       shaped_tracks(2, [](std::size_t n, TrackCandidate& t) { t.duration_sec = 30.0 + 10.5 * static_cast<double>(n); }),
       preset_policy(types::PlaylistPreset::kGeneral), 5, "eligibility.min_duration_sec 60.0 → 30.0 (removes 2)"},
      {"no usable aggression lifts the directive",
       shaped_tracks(3, [](std::size_t n, TrackCandidate& t) {
         // Track 0 is marked available but carries no score, and the other two keep the default
         // aggression. No number can serve as a lower bound for them, so the member becomes null.
         if (n == 0) t.aggression = {types::AggressionStatus::kAvailable, std::nullopt, 0.25};
       }),
       aggressive, 3, "eligibility.min_aggression 0.5 → null (removes 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same tracks go in as both lists, so whatever is counted may also be admitted.
    const Relaxation relaxation = relax_eligibility(testing::candidate_pointers(c.removed), testing::candidate_pointers(c.removed), c.policy, c.wanted);
    EXPECT_EQ(removing_text(relaxation.members), c.text);
    EXPECT_EQ(relaxation.admitted.size(), std::min<std::size_t>(c.wanted, c.removed.size()));
    for (const TrackCandidate* admitted : relaxation.admitted) {
      // An empty list means the audit accepts the track under the loosened policy. Relaxation and
      // audit must therefore agree on each bound, rounding included.
      EXPECT_EQ(audit::eligibility_codes(*admitted, relaxation.policy), std::vector<std::string_view>{})
          << admitted->content_hash;
    }
  }
}

// The caller's inclusions, exclusions and years rule tracks out on purpose: a track one of them
// rejects is counted apart and never admitted, and no member of theirs is named to loosen.
TEST(EligibilityRelaxation, TheCallersOwnRulesAreHeldAndTheirTracksNeverAdmitted) {
  PlaylistPolicy listed = preset_policy(types::PlaylistPreset::kGeneral);
  listed.eligibility.exclude_artists = {"Loud Band", "Other Band"};
  listed.eligibility.include_genres = {"jazz"};
  listed.eligibility.min_year = 1990;
  // Tracks 0, 1 and 2 each break one of the caller's rules and track 3 only the quality rule.
  // Track 4 breaks both kinds, with its artist in lower case to show that the exclusion ignores
  // case.
  std::vector<TrackCandidate> removed = shaped_tracks(5, [](std::size_t n, TrackCandidate& t) {
    t.genres = {"jazz"};
    t.year = 2000;
    if (n == 0) t.artist_name = "Loud Band";
    if (n == 1) t.year = 1985;
    if (n == 2) t.genres = {"rock"};
    if (n >= 3) t.quality_tier = "low";
    if (n == 4) t.artist_name = "loud band";
  });
  const std::vector<const TrackCandidate*> all = testing::candidate_pointers(removed);
  const Relaxation relaxation = relax_eligibility(all, all, listed, 5);
  EXPECT_EQ(relaxation.held, (std::vector<std::string>{"exclusion of 2 artists", "inclusion of 1 genre", "years from 1990"}));
  EXPECT_EQ(relaxation.held_removed, 4u);
  // The second argument is the number of tracks before the held ones are taken off: 10 - 4 = 6.
  EXPECT_EQ(held_text(relaxation, 10), "your exclusion of 2 artists, inclusion of 1 genre and years from 1990 leave 6 tracks");
  // Track 4 is of low quality too, but it is already counted as held, so this member removes 1 and
  // not 2.
  EXPECT_EQ(removing_text(relaxation.members), "eligibility.allow_low_quality false → true (removes 1)");
  ASSERT_EQ(relaxation.admitted.size(), 1u);
  EXPECT_EQ(relaxation.admitted.front()->content_hash, "h03");
  EXPECT_EQ(relaxation.policy.eligibility.exclude_artists, listed.eligibility.exclude_artists);
  EXPECT_EQ(relaxation.policy.eligibility.min_year, 1990);

  PlaylistPolicy one = preset_policy(types::PlaylistPreset::kGeneral);
  one.eligibility.include_artists = {"Solo"};
  one.eligibility.max_year = 1999;
  // Track h00 fails both the artist and the year rule yet is taken off once, which gives 7 - 1 =
  // 6. The empty second list leaves nothing to admit.
  const Relaxation single = relax_eligibility(std::span(all).first(1), {}, one, 1);
  EXPECT_EQ(held_text(single, 7), "your inclusion of 1 artist and years up to 1999 leave 6 tracks");
  one.eligibility.max_year.reset();
  // A single rule takes the verb "leaves", and a remainder of zero is still written out.
  EXPECT_EQ(held_text(relax_eligibility(std::span(all).first(1), {}, one, 1), 1), "your inclusion of 1 artist leaves 0 tracks");
  // The inclusion is still in the policy, but with no removed tracks it rejected nothing, so there
  // is no sentence.
  EXPECT_EQ(held_text(relax_eligibility({}, {}, one, 1), 3), "");
}

TEST(EligibilityRelaxation, TracksBreakingFewerRulesAreKeptFirst) {
  // All three miss the energy bound by the same amount, so only the number of broken rules can put
  // h01 first.
  std::vector<TrackCandidate> removed = shaped_tracks(3, [](std::size_t n, TrackCandidate& t) {
    t.energy = 0.9;
    if (n != 1) t.quality_tier = "low";
  });
  const std::vector<const TrackCandidate*> all = testing::candidate_pointers(removed);
  const Relaxation relaxation = relax_eligibility(all, all, preset_policy(types::PlaylistPreset::kFocus), 1);
  ASSERT_EQ(relaxation.admitted.size(), 1u);
  EXPECT_EQ(relaxation.admitted.front()->content_hash, "h01");
  EXPECT_EQ(removing_text(relaxation.members),
            "eligibility.allow_low_quality false (removes 2), eligibility.max_energy 0.6 → 0.9 (removes 3)");

  // A track the seeds would refuse anyway is counted but not kept: the next nearest is.
  const Relaxation seeded = relax_eligibility(all, std::span(all).last(2), preset_policy(types::PlaylistPreset::kFocus), 1);
  ASSERT_EQ(seeded.admitted.size(), 1u);
  EXPECT_EQ(seeded.admitted.front()->content_hash, "h01");
  // Only h02 may be admitted here and it breaks both rules, so the quality member has to change as
  // well. The counts stay at 2 and 3 because they come from the full first list.
  const Relaxation low = relax_eligibility(all, std::span(all).last(1), preset_policy(types::PlaylistPreset::kFocus), 1);
  EXPECT_EQ(removing_text(low.members),
            "eligibility.allow_low_quality false → true (removes 2), eligibility.max_energy 0.6 → 0.9 (removes 3)");
}

}  // namespace
}  // namespace cadentia::curation::select
