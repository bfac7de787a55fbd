/*
 * Checks that rows of transition totals held under a byte budget match, to the last bit, what the
 * transition score gives when worked out pair by pair. The one test builds seven tracks, hands
 * pointers to them to a fresh row store for each budget setting, and asks for rows in a repeating
 * order. Because the store is given pointers, the tracks stay in a const vector for the whole
 * test.
 */
#include "cadentia/curation/sequence/detail/transition_rows.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cadentia/curation/audit/transition_score.hpp"

namespace cadentia::curation::sequence::detail {
namespace {

using project::Embedding;
using project::TrackCandidate;

// Seven tracks that between them take every road of a transition: vectors of 48 values, of 47
// and none; shared and missing artists; keys, tempos and features present or not.
std::vector<TrackCandidate> mixed_tracks() {
  std::vector<TrackCandidate> tracks(7);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    TrackCandidate& t = tracks[i];
    const double step = static_cast<double>(i);
    t.content_hash = fmt::format("h{}", i);
    // Tracks 0, 3 and 6 have no artist, 1 and 5 share one, and 2 and 4 share the other.
    t.artist_key = i % 3 == 0 ? "" : fmt::format("artist {}", i % 2);
    if (i != 2) t.energy = 0.1 + 0.12 * step;
    if (i % 2 == 0) t.tension_index = 0.9 - 0.1 * step;
    t.bpm = 90.0 + 7.0 * step;
    t.bpm_confidence = i == 5 ? 0.3 : 0.8;
    if (i != 4) t.camelot = fmt::format("{}{}", 1 + (i * 5) % 12, i % 2 == 0 ? 'A' : 'B');
    if (i != 3) {
      std::vector<float> values(i == 6 ? 47 : 48);
      for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<float>((k * (i + 1)) % 11) / 11.0f;
      t.embedding = Embedding(std::move(values));
    }
  }
  return tracks;
}

TEST(TransitionRows, EveryBudgetGivesTheTotalsOfTransitionScore) {
  const std::vector<TrackCandidate> tracks = mixed_tracks();
  std::vector<const TrackCandidate*> list;
  for (const TrackCandidate& t : tracks) list.push_back(&t);
  const auto policy = types::PlaylistPolicy::for_preset(types::PlaylistPreset::kGeneral);
  const std::size_t row_bytes = tracks.size() * sizeof(double);
  // Asked for out of order and again, so that a small budget drops rows and works them out anew.
  const std::uint32_t asks[] = {0, 1, 2, 0, 3, 4, 5, 6, 1, 0, 6, 2, 2, 5};
  struct Case {
    const char* name;
    std::size_t budget;
    std::size_t least_rows;
  };
  const Case cases[] = {{"nothing kept", 0, 4},      {"one row below the budget", 1, 1},
                        {"two rows", 2 * row_bytes, 1}, {"at least three rows", row_bytes, 3},
                        {"every row", 1 << 20, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransitionRows rows(list, policy, c.budget, c.least_rows);
    for (const std::uint32_t from : asks) {
      // Begin and end come from two separate calls, so asking twice in a row for one track must
      // give the same storage. The copy keeps the values apart from later asks.
      const std::vector<double> row(rows.row(from).begin(), rows.row(from).end());
      ASSERT_EQ(row.size(), tracks.size());
      for (std::size_t to = 0; to < tracks.size(); ++to) {
        SCOPED_TRACE(fmt::format("{} to {}", from, to));
        const double expected = to == from ? 0.0 : audit::transition_score(tracks[from], tracks[to], 9, policy).total;
        // Comparing bits is stricter than comparing doubles: +0.0 and -0.0 are equal as numbers
        // but would fail here.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(row[to]), std::bit_cast<std::uint64_t>(expected));
      }
    }
  }
}

}  // namespace
}  // namespace cadentia::curation::sequence::detail
