#include "cadentia/curation/sequence/sequence_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "cadentia/curation/audit/energy_arc.hpp"
#include "cadentia/curation/audit/transition_score.hpp"

namespace cadentia::curation::sequence {
namespace {

using project::TrackCandidate;
using Tracks = std::span<const TrackCandidate* const>;

// The lower of two totals by the total order of doubles.
double lower(double a, double b) { return std::strong_order(b, a) < 0 ? b : a; }

double mean_arc_error(Tracks order, const types::PlaylistPolicy& policy) {
  const types::PlaylistArc arc = policy.transition.arc;
  if (arc == types::PlaylistArc::kNone || order.empty()) return 0.0;
  const double base = base_energy(policy);
  double sum = 0.0;
  std::size_t counted = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (!order[k]->energy.has_value()) continue;
    sum += std::abs(*order[k]->energy - audit::arc_target(arc, base, k, order.size()));
    ++counted;
  }
  return counted == 0 ? 0.0 : sum / static_cast<double>(counted);
}

bool same_hashes(Tracks a, Tracks b) {
  return std::ranges::equal(a, b, [](const TrackCandidate* x, const TrackCandidate* y) {
    return x->content_hash == y->content_hash;
  });
}

// The rating of `order`, the total of the transition into each place k >= 1 given by
// `total_into(k)`.
template <class TotalInto>
SequenceMetrics rate(Tracks order, const types::PlaylistPolicy& policy, TotalInto total_into) {
  SequenceMetrics m;
  if (order.size() >= 2) {
    double sum = 0.0;
    double worst = 0.0;
    for (std::size_t k = 1; k < order.size(); ++k) {
      const double total = total_into(k);
      sum += total;
      worst = k == 1 ? total : lower(worst, total);
    }
    m.mean_transition_score = sum / static_cast<double>(order.size() - 1);
    m.worst_transition_score = worst;
  }
  m.mean_arc_error = mean_arc_error(order, policy);
  std::uint64_t gap_breaks = 0;
  for (std::size_t p = 0; p < order.size(); ++p) gap_breaks += breaks_artist_gap(order, p, policy.diversity.min_artist_gap);
  const types::AuditThresholds& limits = policy.audit;
  const double mean_shortfall = std::max(0.0, limits.min_mean_transition_score - m.mean_transition_score);
  const double worst_shortfall = std::max(0.0, limits.min_worst_transition_score - m.worst_transition_score);
  const double arc_excess = policy.transition.arc == types::PlaylistArc::kNone
                                ? 0.0
                                : std::max(0.0, m.mean_arc_error - limits.max_mean_arc_error);
  m.violations = gap_breaks + (mean_shortfall > 0.0) + (worst_shortfall > 0.0) + (arc_excess > 0.0);
  m.penalty = static_cast<double>(gap_breaks) + ((mean_shortfall + worst_shortfall) + arc_excess);
  return m;
}

// The transition total of every ordered pair of the tracks a swap repair starts from, worked
// out once: swaps only move those tracks, and a total does not depend on the place it is
// numbered from.
class PairTotals {
 public:
  PairTotals(Tracks tracks, const types::PlaylistPolicy& policy) : n_(tracks.size()), totals_(n_ * n_) {
    for (std::size_t a = 0; a < n_; ++a) {
      for (std::size_t b = 0; b < n_; ++b) {
        if (a != b) totals_[a * n_ + b] = audit::transition_score(*tracks[a], *tracks[b], 0, policy).total;
      }
    }
  }
  double total(std::uint32_t from, std::uint32_t to) const { return totals_[from * n_ + to]; }

 private:
  std::size_t n_;
  std::vector<double> totals_;  // by (from, to) place in the starting order
};

// An order the swap repair looks at, with each track's place in the starting order.
struct Arrangement {
  Order order;
  std::vector<std::uint32_t> places;

  void swap_places(std::size_t i, std::size_t j) {
    std::swap(order[i], order[j]);
    std::swap(places[i], places[j]);
  }
  SequenceMetrics metrics(const PairTotals& totals, const types::PlaylistPolicy& policy) const {
    return rate(order, policy, [&](std::size_t k) { return totals.total(places[k - 1], places[k]); });
  }
};

// The best-rated exchange of two places of `current`, or `current` itself when none rates better.
Arrangement best_swap(const Arrangement& current, const SequenceMetrics& current_metrics, const PairTotals& totals,
                      const types::PlaylistPolicy& policy) {
  Arrangement best = current;
  SequenceMetrics best_metrics = current_metrics;
  Arrangement tried = current;
  for (std::size_t i = 0; i < tried.order.size(); ++i) {
    for (std::size_t j = i + 1; j < tried.order.size(); ++j) {
      tried.swap_places(i, j);
      const SequenceMetrics metrics = tried.metrics(totals, policy);
      if (compare_metrics(metrics, tried.order, best_metrics, best.order) > 0) {
        best = tried;
        best_metrics = metrics;
      }
      tried.swap_places(i, j);
    }
  }
  return best;
}

}  // namespace

double base_energy(const types::PlaylistPolicy& policy) { return policy.targets.energy.value_or(0.5); }

bool breaks_artist_gap(Tracks order, std::size_t position, std::uint64_t gap) {
  const std::string& artist = order[position]->artist_key;
  if (artist.empty() || gap <= 1) return false;
  const std::size_t reach = static_cast<std::size_t>(std::min<std::uint64_t>(gap - 1, position));
  for (std::size_t back = 1; back <= reach; ++back) {
    if (order[position - back]->artist_key == artist) return true;
  }
  return false;
}

SequenceMetrics sequence_metrics(Tracks order, const types::PlaylistPolicy& policy) {
  return rate(order, policy,
              [&](std::size_t k) { return audit::transition_score(*order[k - 1], *order[k], k, policy).total; });
}

std::strong_ordering compare_metrics(const SequenceMetrics& a, Tracks order_a, const SequenceMetrics& b,
                                     Tracks order_b) {
  if (const auto c = b.violations <=> a.violations; c != 0) return c;
  if (const auto c = std::strong_order(b.penalty, a.penalty); c != 0) return c;
  if (const auto c = std::strong_order(a.worst_transition_score, b.worst_transition_score); c != 0) return c;
  if (const auto c = std::strong_order(a.mean_transition_score, b.mean_transition_score); c != 0) return c;
  if (const auto c = std::strong_order(b.mean_arc_error, a.mean_arc_error); c != 0) return c;
  return std::lexicographical_compare_three_way(
      order_b.begin(), order_b.end(), order_a.begin(), order_a.end(),
      [](const TrackCandidate* x, const TrackCandidate* y) { return x->content_hash <=> y->content_hash; });
}

SwapRepair swap_repair(Tracks order, const types::PlaylistPolicy& policy) {
  // An order without violations is returned as it is: the pair table, n x n totals, is only
  // worth its cost to a repair that will look at swaps.
  if (sequence_metrics(order, policy).violations == 0) return {Order(order.begin(), order.end()), 0};
  const PairTotals totals(order, policy);
  Arrangement current{Order(order.begin(), order.end()), std::vector<std::uint32_t>(order.size())};
  std::iota(current.places.begin(), current.places.end(), 0u);
  std::uint64_t passes = 0;
  while (passes < kMaxSwapPasses) {
    const SequenceMetrics metrics = current.metrics(totals, policy);
    if (metrics.violations == 0) break;
    Arrangement best = best_swap(current, metrics, totals, policy);
    if (same_hashes(best.order, current.order)) break;
    current = std::move(best);
    ++passes;
  }
  return {std::move(current.order), passes};
}

}  // namespace cadentia::curation::sequence
