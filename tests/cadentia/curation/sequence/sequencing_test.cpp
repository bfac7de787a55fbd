/*
 * Tests how a track order is searched, rated and repaired, mostly by comparing the library's
 * answer with a slower one worked out here. Seeded generators make small track lists, policies
 * vary the arc and the artist gap, and the results are compared as hash sequences or as pointers.
 * One reference ranks all permutations by rebuilt beam keys; another rates each swap from scratch.
 * Orders hold pointers into a local vector, so that vector must be complete before its pointers
 * are taken and must outlive them. The last part compares searched orders with three simple sorted
 * or given ones.
 */
#include <algorithm>
#include <compare>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "cadentia/curation/audit/energy_arc.hpp"
#include "cadentia/curation/audit/transition_score.hpp"
#include "cadentia/curation/sequence/searched_order.hpp"
#include "cadentia/curation/sequence/sequence_metrics.hpp"
#include "cadentia/curation/sequence/sequence_tracks.hpp"

namespace cadentia::curation::sequence {
namespace {

using project::Embedding;
using project::TrackCandidate;
using types::PlaylistArc;
using types::PlaylistPolicy;

// The pointers refer to the vector's own elements, so adding a track to it afterwards can leave
// them dangling.
std::vector<const TrackCandidate*> pointers_of(const std::vector<TrackCandidate>& tracks) {
  std::vector<const TrackCandidate*> out;
  for (const TrackCandidate& t : tracks) out.push_back(&t);
  return out;
}

// Generated tracks can share a hash, so two orders with equal hash sequences may still hold
// different pointers. Tests that compare hashes accept either one.
std::vector<std::string> hashes_of(const Order& order) {
  std::vector<std::string> out;
  for (const TrackCandidate* t : order) out.push_back(t->content_hash);
  return out;
}

TrackCandidate sequenced(std::string hash, std::string artist, double energy) {
  TrackCandidate c;
  c.content_hash = std::move(hash);
  c.artist_key = std::move(artist);
  c.energy = energy;
  return c;
}

// `count` tracks of three artists or none, some without energy or a vector, with random tempos.
std::vector<TrackCandidate> random_tracks(std::mt19937& rng, int count) {
  // The lambda holds the caller's generator by reference, so each call moves it on and later
  // rounds get other tracks.
  const auto unit = [&] { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); };
  std::vector<TrackCandidate> tracks;
  for (int i = 0; i < count; ++i) {
    TrackCandidate c = sequenced(fmt::format("{:02x}", rng() % 256), rng() % 4 == 0 ? "" : fmt::format("a{}", rng() % 3),
                                 unit());
    if (rng() % 4 == 0) c.energy.reset();
    if (rng() % 3 != 0) {
      std::vector<float> values(48);
      for (float& v : values) v = static_cast<float>(unit());
      c.embedding = Embedding(std::move(values));
    }
    c.bpm = 80.0 + 80.0 * unit();
    c.bpm_confidence = unit();
    tracks.push_back(std::move(c));
  }
  return tracks;
}

PlaylistPolicy sequencing_policy(PlaylistArc arc, std::uint64_t gap) {
  PlaylistPolicy p = PlaylistPolicy::for_preset(types::PlaylistPreset::kGeneral);
  p.transition.arc = arc;
  p.diversity.min_artist_gap = gap;
  return p;
}

// The beam's keys of a whole order, built position by position as the search builds them.
struct BeamKeys {
  std::uint64_t violations = 0;
  // Starts at the top of the scale so that the first real transition can lower it; an order of one
  // track keeps 1.0.
  double worst = 1.0;
  double score = 0.0;
  std::vector<std::string> hashes;
};

BeamKeys keys_of(const Order& order, const PlaylistPolicy& policy) {
  const bool arc = policy.transition.arc != PlaylistArc::kNone;
  BeamKeys k;
  for (std::size_t p = 0; p < order.size(); ++p) {
    // The first track has nothing before it and gets a neutral 0.5. That value enters the score
    // but not `worst`, which would otherwise be capped at 0.5 for each order.
    const double transition = p == 0 ? 0.5 : audit::transition_score(*order[p - 1], *order[p], p, policy).total;
    const double target = audit::arc_target(policy.transition.arc, base_energy(policy), p, order.size());
    const double fit = order[p]->energy.has_value() ? audit::fit(*order[p]->energy, target) : 0.5;
    // With an arc, a transition of 0.5 and a missing energy add 0.72 * 0.5 + 0.28 * 0.5 = 0.5;
    // without one, the transition counts in full and the fit not at all. The two products are
    // added to the running sum one after the other, and regrouping them could change the rounding
    // that decides near ties.
    k.score = k.score + transition * (arc ? 0.72 : 1.0) + fit * (arc ? 0.28 : 0.0);
    if (p > 0) k.worst = std::min(k.worst, transition);
    k.violations += breaks_artist_gap(order, p, policy.diversity.min_artist_gap);
    k.hashes.push_back(order[p]->content_hash);
  }
  return k;
}

// Fewer violations win first, then the higher worst transition, then the higher score, then the
// smaller hash sequence. The minus signs turn "higher is better" into the ascending order of the
// tuple. Equal keys rank before each other in neither direction.
bool ranks_before(const BeamKeys& a, const BeamKeys& b) {
  return std::tuple(a.violations, -a.worst, -a.score, a.hashes) < std::tuple(b.violations, -b.worst, -b.score, b.hashes);
}

TEST(Sequencing, ExhaustiveWidthMatchesBruteForce) {
  std::mt19937 rng(3);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const std::vector<TrackCandidate> tracks = random_tracks(rng, 5);
    const PlaylistPolicy policy = sequencing_policy(static_cast<PlaylistArc>(rng() % 5), rng() % 4);
    Order brute = pointers_of(tracks);
    // next_permutation visits all permutations only when it starts from the ascending one; it
    // reports false once it wraps around.
    std::ranges::sort(brute);
    Order best = brute;
    BeamKeys best_keys = keys_of(best, policy);
    while (std::ranges::next_permutation(brute).found) {
      const BeamKeys keys = keys_of(brute, policy);
      if (ranks_before(keys, best_keys)) {
        best = brute;
        best_keys = keys;
      }
    }
    // Five tracks have 5, 20, 60, 120 and 120 partial orders at lengths 1 to 5, so a width of 120
    // has room for each of them and the search must find the true best. Hashes are compared
    // because tracks with the same hash can trade places without changing the last key.
    EXPECT_EQ(hashes_of(sequence_tracks(pointers_of(tracks), policy, 120)), best_keys.hashes);
  }
}

// The transition budget decides only what is kept, never the order: budgets that keep nothing,
// fewer rows than the beam has states, a few rows more, and every row find the same order.
TEST(Sequencing, OrderIsTheSameWhateverTheTransitionBudget) {
  std::mt19937 rng(11);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const std::vector<TrackCandidate> tracks = random_tracks(rng, 40);
    const PlaylistPolicy policy = sequencing_policy(static_cast<PlaylistArc>(rng() % 5), rng() % 4);
    const std::size_t width = 1 + rng() % 12;
    const std::size_t row_bytes = tracks.size() * sizeof(double);
    std::optional<Order> plain;
    // With 40 tracks a row takes 40 * 8 = 320 bytes, so a width of 4 gives budgets of 0, 1, 960,
    // 2880 and the default. The explicit std::size_t is needed because the elements of a braced
    // list in a range-for must share one type.
    for (const std::size_t budget : {std::size_t{0}, std::size_t{1}, 3 * row_bytes, width * row_bytes + 5 * row_bytes,
                                     kTransitionBudget}) {
      SCOPED_TRACE(budget);
      // The guard needs a name: an unnamed temporary would end before sequence_tracks runs.
      const ScopedTransitionBudget kept(budget);
      const Order order = sequence_tracks(pointers_of(tracks), policy, width);
      if (!plain.has_value()) plain = order;
      // This compares pointers, not hashes, so even the choice between two tracks of equal hash
      // must not depend on the budget.
      EXPECT_EQ(order, *plain);
    }
  }
}

// Tracks alike in all but their hashes rate alike in every order, so each width keeps the
// smallest hash sequences, repeated hashes included, and ends on the ascending one.
TEST(Sequencing, EqualRatingsGoToTheSmallerHashSequence) {
  std::vector<TrackCandidate> tracks;
  for (const char* hash : {"b", "a", "c", "a", "b", "d", "c"}) tracks.push_back(sequenced(hash, "", 0.5));
  const PlaylistPolicy policy = sequencing_policy(PlaylistArc::kNone, 2);
  // Width 1 keeps a single state per step, so it reaches the ascending sequence only if ties are
  // settled by hash at each step, not just at the end.
  for (const std::size_t width : {1u, 2u, 3u, 5u, 64u}) {
    SCOPED_TRACE(width);
    EXPECT_EQ(hashes_of(sequence_tracks(pointers_of(tracks), policy, width)),
              (std::vector<std::string>{"a", "a", "b", "b", "c", "c", "d"}));
  }
}

TEST(Sequencing, SmallInputsAndZeroWidth) {
  const PlaylistPolicy policy = sequencing_policy(PlaylistArc::kRise, 3);
  const std::vector<TrackCandidate> tracks{sequenced("b", "x", 0.9), sequenced("a", "x", 0.1)};
  const Order both = pointers_of(tracks);
  EXPECT_TRUE(sequence_tracks({}, policy, 64).empty());
  EXPECT_EQ(hashes_of(sequence_tracks(Order{both[0]}, policy, 64)), (std::vector<std::string>{"b"}));
  // Width 0 gives back the order it was handed, although the rising arc prefers the other one, as
  // the next check shows.
  EXPECT_EQ(hashes_of(sequence_tracks(both, policy, 0)), (std::vector<std::string>{"b", "a"}));
  // Both orders break the gap once; the rising arc wants the low energy first.
  EXPECT_EQ(hashes_of(sequence_tracks(both, policy, 64)), (std::vector<std::string>{"a", "b"}));

  const SequenceMetrics none = sequence_metrics(Order{}, policy);
  EXPECT_EQ(none, (SequenceMetrics{0, 0.0, 1.0, 1.0, 0.0}));
  // One track has no transitions, so both transition figures stay at 1.0. Its arc error is the
  // distance of its energy 0.9 from the target 0.5, about 0.4; the exact comparison needs that
  // target to be exactly 0.5.
  const SequenceMetrics one = sequence_metrics(Order{both[0]}, policy);
  EXPECT_EQ(one.mean_transition_score, 1.0);
  EXPECT_EQ(one.worst_transition_score, 1.0);
  EXPECT_EQ(one.mean_arc_error, std::abs(0.9 - 0.5));
}

TEST(Sequencing, ArtistGapComesBeforeTransitions) {
  // x1 and x2 flow into each other perfectly; y does not flow well with either.
  std::vector<TrackCandidate> tracks{sequenced("c", "x", 0.5), sequenced("a", "x", 0.5), sequenced("b", "y", 0.5),
                                     sequenced("d", "", 0.5), sequenced("e", "", 0.5)};
  for (TrackCandidate& t : tracks) t.embedding = Embedding(std::vector<float>(48, t.artist_key == "y" ? 1.0f : 0.0f));
  PlaylistPolicy policy = sequencing_policy(PlaylistArc::kNone, 2);
  // Without a penalty for repeating an artist, only the gap rule can hold the two x tracks apart,
  // and the second half can let them meet.
  policy.transition.same_artist_penalty = 0.0;
  const Order order = sequence_tracks(pointers_of(tracks), policy, 64);
  EXPECT_EQ(sequence_metrics(order, policy).violations, 0u);
  for (std::size_t p = 0; p < order.size(); ++p) EXPECT_FALSE(breaks_artist_gap(order, p, 2)) << p;

  // With a gap of 1 the same artists may sit side by side, and do where they flow best.
  policy.diversity.min_artist_gap = 1;
  const Order close = sequence_tracks(pointers_of(tracks), policy, 64);
  EXPECT_EQ(close.size(), 5u);
  // The search is by address, which gives the places of the two x tracks whatever their hashes
  // are.
  const auto x1 = std::ranges::find(close, &tracks[0]) - close.begin();
  const auto x2 = std::ranges::find(close, &tracks[1]) - close.begin();
  EXPECT_EQ(std::abs(x1 - x2), 1);
}

TEST(Sequencing, ArcNoneIgnoresEnergy) {
  std::mt19937 rng(8);
  for (int round = 0; round < 20; ++round) {
    std::vector<TrackCandidate> tracks;
    for (int i = 0; i < 7; ++i) {
      tracks.push_back(sequenced(fmt::format("t{}", i), fmt::format("a{}", rng() % 4), (rng() % 100) / 100.0));
      tracks.back().bpm = 90.0 + rng() % 40;
      tracks.back().bpm_confidence = 0.9;
    }
    // The two policies differ only in the energy target, which must not matter without an arc.
    // Seven tracks have 42 partial orders of length two, so width 8 has to drop some, and a target
    // that leaked into that choice could change the result.
    PlaylistPolicy low = sequencing_policy(PlaylistArc::kNone, 2);
    low.targets.energy = 0.05;
    PlaylistPolicy high = low;
    high.targets.energy = 0.95;
    EXPECT_EQ(hashes_of(sequence_tracks(pointers_of(tracks), low, 8)),
              hashes_of(sequence_tracks(pointers_of(tracks), high, 8)));
  }
}

TEST(Sequencing, CompareMetricsKeys) {
  const std::vector<TrackCandidate> tracks{sequenced("a", "", 0.5), sequenced("b", "", 0.5)};
  const Order ab{&tracks[0], &tracks[1]};
  const Order ba{&tracks[1], &tracks[0]};
  const SequenceMetrics base{2, 1.5, 0.4, 0.6, 0.1};
  EXPECT_EQ(compare_metrics(base, ab, base, ab), std::strong_ordering::equal);
  // `greater` means that the first order ranks better. The metrics are equal here, so the smaller
  // hash sequence a, b wins over b, a.
  EXPECT_EQ(compare_metrics(base, ab, base, ba), std::strong_ordering::greater);
  EXPECT_EQ(compare_metrics(base, ab, base, Order{&tracks[0]}), std::strong_ordering::less);  // a prefix is smaller
  struct Case {
    const char* what;
    SequenceMetrics better;
  };
  const auto with = [&](auto change) {
    SequenceMetrics m = base;
    change(m);
    return m;
  };
  // Most cases better one key and worsen a later one, which proves the precedence: one violation
  // with a penalty of 9.0 still beats two with 1.5. The better side is also given the order b, a,
  // which loses the hash tie-break, so its win must come from the metrics.
  for (const Case& c : {Case{"violations", with([](SequenceMetrics& m) { m.violations = 1; m.penalty = 9.0; })},
                        {"penalty", with([](SequenceMetrics& m) { m.penalty = 1.0; m.worst_transition_score = 0.0; })},
                        {"worst", with([](SequenceMetrics& m) { m.worst_transition_score = 0.7; m.mean_transition_score = 0.0; })},
                        {"mean", with([](SequenceMetrics& m) { m.mean_transition_score = 0.7; m.mean_arc_error = 1.0; })},
                        {"arc", with([](SequenceMetrics& m) { m.mean_arc_error = 0.0; })},
                        {"negative zero", with([](SequenceMetrics& m) { m.penalty = 1.5; m.mean_arc_error = -0.0; })}}) {
    SCOPED_TRACE(c.what);
    if (std::string_view(c.what) == "negative zero") {
      // The total order sets -0 below +0, so a lower arc error of -0 ranks better than +0.
      SequenceMetrics zero = base;
      zero.mean_arc_error = 0.0;
      EXPECT_EQ(compare_metrics(c.better, ba, zero, ab), std::strong_ordering::greater);
      continue;
    }
    EXPECT_EQ(compare_metrics(c.better, ba, base, ab), std::strong_ordering::greater);
    EXPECT_EQ(compare_metrics(base, ab, c.better, ba), std::strong_ordering::less);
  }
}

TEST(Sequencing, SwapRepairLeavesCleanOrdersAndStops) {
  PlaylistPolicy policy = sequencing_policy(PlaylistArc::kNone, 2);
  policy.audit.min_mean_transition_score = 0.0;
  policy.audit.min_worst_transition_score = 0.0;
  // No violations: left alone even though other orders rate higher.
  const std::vector<TrackCandidate> clean{sequenced("c", "x", 0.1), sequenced("a", "y", 0.9), sequenced("b", "x", 0.5)};
  const SwapRepair untouched = swap_repair(pointers_of(clean), policy);
  EXPECT_EQ(untouched.improving_passes, 0u);
  EXPECT_EQ(hashes_of(untouched.order), (std::vector<std::string>{"c", "a", "b"}));

  // Twenty tracks of two artists in runs: every pass mends one break at most, so the repair
  // stops at its limit with fewer violations than it started with.
  std::vector<TrackCandidate> runs;
  // Eighteen of the twenty tracks directly follow one of their own artist: those at places 1 to 9
  // and 11 to 19.
  for (int i = 0; i < 20; ++i) runs.push_back(sequenced(fmt::format("{:02}", i), i < 10 ? "x" : "y", 0.5));
  const Order start = pointers_of(runs);
  const SwapRepair repaired = swap_repair(start, policy);
  EXPECT_EQ(repaired.improving_passes, kMaxSwapPasses);
  EXPECT_LT(sequence_metrics(repaired.order, policy).violations, sequence_metrics(start, policy).violations);
  EXPECT_EQ(compare_metrics(sequence_metrics(repaired.order, policy), repaired.order, sequence_metrics(start, policy), start),
            std::strong_ordering::greater);
}


// The swap repair as its contract reads, every exchange rated from scratch.
SwapRepair rescored_swap_repair(const Order& start, const PlaylistPolicy& policy) {
  SwapRepair repair{start, 0};
  // The violations are checked again before each pass, so the repair ends as soon as the gap
  // holds, even if another swap would raise the transitions.
  while (repair.improving_passes < kMaxSwapPasses && sequence_metrics(repair.order, policy).violations > 0) {
    Order best = repair.order;
    for (std::size_t i = 0; i < repair.order.size(); ++i) {
      // Each swap starts from the order the pass began with, not from the best so far, so a pass
      // applies one exchange at most. Nine tracks give 36 of them.
      for (std::size_t j = i + 1; j < repair.order.size(); ++j) {
        Order swapped = repair.order;
        std::swap(swapped[i], swapped[j]);
        // The strict comparison keeps the first of equally rated swaps. Since compare_metrics ends
        // on the hashes, a swap that changes no metric can still win with a smaller hash sequence.
        if (compare_metrics(sequence_metrics(swapped, policy), swapped, sequence_metrics(best, policy), best) > 0) {
          best = swapped;
        }
      }
    }
    // A pass whose best order spells the same hashes ends the repair and is not counted.
    if (hashes_of(best) == hashes_of(repair.order)) break;
    repair.order = best;
    ++repair.improving_passes;
  }
  return repair;
}

TEST(Sequencing, SwapRepairMatchesRatingEveryExchangeAfresh) {
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::vector<TrackCandidate> tracks = random_tracks(rng, 9);
    // The copy has its own address, and it must be added before pointers_of because growing the
    // vector may move the tracks.
    if (round % 2 == 0) tracks.push_back(tracks.front());  // a repeated track, as another place
    const PlaylistPolicy policy = sequencing_policy(static_cast<PlaylistArc>(rng() % 5), 1 + rng() % 4);
    const Order start = pointers_of(tracks);
    const SwapRepair expected = rescored_swap_repair(start, policy);
    const SwapRepair repaired = swap_repair(start, policy);
    // Comparing pointers also tells a repeated track from its copy, so equal hashes alone are not
    // enough.
    EXPECT_EQ(repaired.order, expected.order);
    EXPECT_EQ(repaired.improving_passes, expected.improving_passes);
  }
}

}  // namespace
}  // namespace cadentia::curation::sequence

namespace cadentia::curation::sequence {
namespace {

// The plain orders a listener would try first: energy rising, energy falling (tracks without
// energy last, then by hash) and the selection's own order.
std::vector<Order> plain_orders(const Order& selection) {
  // Only the comparison of two energies turns around with `rising`; missing energies stay last and
  // hashes ascend in both directions.
  const auto by_energy = [](bool rising) {
    return [rising](const TrackCandidate* a, const TrackCandidate* b) {
      if (a->energy.has_value() != b->energy.has_value()) return a->energy.has_value();
      // The line above has returned when just one side has an energy, so testing `a` is enough to
      // read both. Two tracks without one fall through to the hash.
      if (a->energy && *a->energy != *b->energy) return rising ? *a->energy < *b->energy : *a->energy > *b->energy;
      return a->content_hash < b->content_hash;
    };
  };
  Order rising = selection;
  std::ranges::sort(rising, by_energy(true));
  Order falling = selection;
  std::ranges::sort(falling, by_energy(false));
  return {rising, falling, selection};
}

// On generated selections under every arc, with and without an artist gap, the order the curation
// run sequences rates at least as well by the policy's own metrics as each plain order.
TEST(Sequencing, TheSearchedOrderRatesAtLeastAsWellAsThePlainOnes) {
  std::mt19937 rng(29);
  const types::PlaylistPreset presets[] = {types::PlaylistPreset::kGeneral, types::PlaylistPreset::kParty,
                                           types::PlaylistPreset::kWorkout, types::PlaylistPreset::kChill,
                                           types::PlaylistPreset::kFocus};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const std::vector<TrackCandidate> tracks = random_tracks(rng, 6 + static_cast<int>(rng() % 10));
    PlaylistPolicy policy = PlaylistPolicy::for_preset(presets[rng() % std::size(presets)]);
    if (rng() % 3 == 0) policy.diversity.min_artist_gap = 0;
    const Order selection = pointers_of(tracks);
    const Order searched = searched_order(selection, policy, kBeamWidth);
    const SequenceMetrics rated = sequence_metrics(searched, policy);
    for (const Order& plain : plain_orders(selection)) {
      // Only `less` fails: the search may end on one of the plain orders itself, and then the
      // comparison gives `equal`.
      EXPECT_NE(compare_metrics(rated, searched, sequence_metrics(plain, policy), plain), std::strong_ordering::less)
          << fmt::format("{} rates below {}", fmt::join(hashes_of(searched), " "), fmt::join(hashes_of(plain), " "));
    }
  }
}

}  // namespace
}  // namespace cadentia::curation::sequence
