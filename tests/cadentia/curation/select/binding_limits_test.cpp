/*
 * Feeds small generated libraries to binding_limits and compares the text of the limits it
 * reports, each with the value that would let the target be met. A second test sweeps the share
 * arithmetic behind those values, because a share that is rounded the wrong way would name a limit
 * that still refuses the playlist.
 */
#include "cadentia/curation/select/binding_limits.hpp"
#include "cadentia/curation/select/eligibility_relaxation.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "candidate_pointers.hpp"
#include "cadentia/curation/project/album_identity.hpp"
#include "cadentia/curation/select/diversity_caps.hpp"

namespace cadentia::curation::select {
namespace {

using project::TrackCandidate;
using types::PlaylistPolicy;

// `count` tracks, the n-th by the artist and on the album its index picks from the lists.
std::vector<TrackCandidate> generated_library(std::size_t count, const std::vector<std::string>& artists,
                                    const std::vector<std::string>& albums) {
  std::vector<TrackCandidate> tracks(count);
  for (std::size_t n = 0; n < count; ++n) {
    tracks[n].content_hash = fmt::format("h{}", n);
    tracks[n].artist_key = artists[n % artists.size()];
    tracks[n].album_key = albums[n % albums.size()];
    // The identity is made from the album key and the artist key together, so one album name under
    // two artists gives two albums.
    tracks[n].album_id = project::album_identity(tracks[n].album_key, tracks[n].artist_key);
  }
  return tracks;
}

TEST(BindingLimits, NamesEachMemberThatBindsWithTheValueThatLiftsIt) {
  const PlaylistPolicy general = PlaylistPolicy::for_preset(types::PlaylistPreset::kGeneral);
  PlaylistPolicy gapless = general;
  // Without a gap, the cases that use this policy show the caps and shares alone.
  gapless.diversity.min_artist_gap = 0;
  struct Case {
    const char* name;
    std::vector<TrackCandidate> tracks;
    PlaylistPolicy policy;
    std::uint64_t target;
    std::string text;
  };
  // In the first case four tracks by one artist need a cap of 4 and a share of 4/4, two from each
  // album give 2/4 = 0.5, and one artist in four tracks gives 0.25. With two artists the even
  // split is two tracks each, which the cap of 2 allows while 2/4 exceeds the share of 0.15. Two
  // of six is 0.3333, written as 0.334.
  const Case cases[] = {
      {"one artist on two albums", generated_library(7, {"solo"}, {"a", "b"}), general, 4,
       "diversity.max_per_artist 2 → 4, audit.max_artist_share 0.15 → 1, audit.max_album_share 0.2 → 0.5, "
       "diversity.min_artist_gap 3 → 1, audit.min_unique_artist_ratio 0.5 → 0.25"},
      {"one artist on one album, no gap asked", generated_library(8, {"solo"}, {"a"}), gapless, 8,
       "diversity.max_per_artist 2 → 8, audit.max_artist_share 0.15 → 1, diversity.max_per_album 2 → 8, "
       "audit.max_album_share 0.2 → 1, audit.min_unique_artist_ratio 0.5 → 0.125"},
      {"two artists: the share binds, not the cap", generated_library(8, {"x", "y"}, {"a", "b", "c", "d"}), gapless, 4,
       "audit.max_artist_share 0.15 → 0.5"},
      {"a needed share is written to three decimals", generated_library(6, {"x", "y", "z"}, {"a", "b", "c", "d", "e", "f"}),
       gapless, 6, "audit.max_artist_share 0.15 → 0.334"},
      {"enough artists: nothing binds", generated_library(20, {"p", "q", "r", "s", "t", "u", "v", "w"},
                                                 {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}),
       general, 8, ""},
      {"fewer tracks than the target: eligibility binds", generated_library(3, {"solo"}, {"a"}), general, 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto limits = binding_limits(testing::candidate_pointers(c.tracks), c.policy, c.target);
    EXPECT_EQ(binding_text(limits), c.text);
  }
}

// A share written as the needed fraction allows the needed count, whatever the division rounds to.
TEST(BindingLimits, NeededSharesAllowTheirCounts) {
  for (std::uint64_t target = 1; target <= 200; ++target) {
    for (std::uint64_t count = 1; count <= target; ++count) {
      const double share = static_cast<double>(count) / static_cast<double>(target);
      // The quotient times the target may land just under the whole count, and a bound below the
      // count would refuse one track too many.
      ASSERT_GE(share_bound(share, target), static_cast<double>(count)) << count << " of " << target;
      // The shortened share has to hold as well: for 2 of 6, 0.333 would allow only 1.998 tracks,
      // while 0.334 allows 2.004.
      ASSERT_GE(share_bound(rounded_outward(share, false), target), static_cast<double>(count)) << count << " of " << target;
    }
  }
}

}  // namespace
}  // namespace cadentia::curation::select
