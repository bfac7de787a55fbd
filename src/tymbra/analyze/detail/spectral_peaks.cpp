#include "tymbra/analyze/detail/spectral_peaks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "tymbra/analyze/detail/total_order.hpp"
#include "tymbra/dsp/lane_sum.hpp"
#include "tymbra/dsp/lanes.hpp"

namespace tymbra::analyze::detail {
namespace {

using dsp::LaneBits;
using dsp::lane_mask;
using dsp::pack_lanes;

constexpr float kLowestHz = 40.0f;
constexpr float kHighestHz = 5000.0f;
constexpr std::size_t kMostBins = 1025;  // a 2048-point spectrum; longer ones are read in slices
// Below this many candidates to leave out, the weakest kept is found by counting.
constexpr std::size_t kFewLeftOut = 32;

// The parabola through bins i - 1, i and i + 1: its vertex's offset from bin i and amplitude, or,
// where the three lie on a line, bin i as it is (offset 0).
struct Vertex {
  float offset = 0.0f;
  float amplitude = 0.0f;
  bool curved = false;
};

// Every operation is done whatever the case and the case then picks among the results, so that a
// loop over bins vectorises without leave to compute what the source computes only on a branch.
Vertex vertex(float left, float centre, float right) {
  const float d = left - 2.0f * centre + right;
  const bool curved = std::fabs(d) > 1e-10f;
  const float delta = 0.5f * (left - right) / (curved ? d : 1.0f);
  const float vertex_amplitude = centre - 0.25f * (left - right) * delta;
  return {delta, curved ? vertex_amplitude : centre, curved};
}

SpectralPeak refine(std::span<const float> a, std::span<const float> freqs, std::size_t i) {
  const Vertex v = vertex(a[i - 1], a[i], a[i + 1]);
  SpectralPeak peak{freqs[i], v.amplitude};
  if (!v.curved) return peak;
  const float u = static_cast<float>(i) + v.offset;
  if (u >= 0.0f) {
    const auto j = static_cast<std::size_t>(std::floor(u));
    if (j < a.size() - 1) {
      const float frac = u - static_cast<float>(j);
      peak.frequency = (1.0f - frac) * freqs[j] + frac * freqs[j + 1];
    }
  }
  return peak;
}

// Each candidate's rank as one number: its refined amplitude in IEEE total order above, its bin
// reversed below, so that a larger number is a stronger peak and of equal ones the lower bin.
std::uint64_t rank_of(float amplitude, std::size_t bin) {
  const auto key = static_cast<std::uint32_t>(total_order_key(amplitude)) ^ 0x80000000u;
  return static_cast<std::uint64_t>(key) << 32 | (0xffffffffu - static_cast<std::uint32_t>(bin));
}

std::size_t bin_of(std::uint64_t rank) { return 0xffffffffu - static_cast<std::uint32_t>(rank & 0xffffffffu); }

// The ranks of the strict local maxima among bins [first, last) (at most kMostBins of them), in
// bin order, into `ranks`; how many. The maxima are gathered with their neighbours without a
// branch on each bin: a block of kLanes bins at a time while the block's right neighbours lie in
// `a`, then bin by bin. Only their refined amplitudes are taken, in a loop that vectorises.
std::size_t candidate_ranks(std::span<const float> a, std::size_t first, std::size_t last, std::uint64_t* ranks) {
  constexpr std::size_t kLanes = dsp::kLanes;
  constexpr LaneBits kLane = dsp::kLaneIndex;
  std::array<float, kMostBins + kLanes> left, centre, right;
  std::array<std::int32_t, kMostBins + kLanes> bins;
  std::size_t count = 0, k = first;
  for (; k + kLanes <= last && k + kLanes < a.size(); k += kLanes) {
    dsp::LaneVector l, c, r;
    dsp::load_lanes(a.data() + k - 1, l);
    dsp::load_lanes(a.data() + k, c);
    dsp::load_lanes(a.data() + k + 1, r);
    const unsigned mask = lane_mask((l < c) & (r < c));
    pack_lanes(l, mask, left.data() + count);
    pack_lanes(r, mask, right.data() + count);
    pack_lanes(kLane + static_cast<std::int32_t>(k), mask, bins.data() + count);
    count += pack_lanes(c, mask, centre.data() + count);
  }
  for (; k < last; ++k) {
    left[count] = a[k - 1];
    centre[count] = a[k];
    right[count] = a[k + 1];
    bins[count] = static_cast<std::int32_t>(k);
    count += static_cast<std::size_t>(a[k - 1] < a[k]) & static_cast<std::size_t>(a[k + 1] < a[k]);
  }
  std::array<float, kMostBins> amplitude;
  for (std::size_t c = 0; c < count; ++c) amplitude[c] = vertex(left[c], centre[c], right[c]).amplitude;
  for (std::size_t c = 0; c < count; ++c) ranks[c] = rank_of(amplitude[c], static_cast<std::size_t>(bins[c]));
  return count;
}

using RankVector = std::uint64_t __attribute__((vector_size(dsp::kLanes * sizeof(std::uint64_t))));
constexpr std::uint64_t kNoRank = ~std::uint64_t{0};  // above every rank: a bin's part is never all ones

// The value at ascending position i of the n values (i < n): the one with at most i values below
// it and more than i below it or equal to it, each value counted against all, without a branch.
std::uint64_t ith_smallest(const std::uint64_t* values, std::size_t n, std::size_t i) {
  std::uint64_t chosen = 0;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t below = 0, up_to = 0;
    for (std::size_t j = 0; j < n; ++j) {
      below += static_cast<std::size_t>(values[j] < values[c]);
      up_to += static_cast<std::size_t>(values[j] <= values[c]);
    }
    chosen = below <= i && i < up_to ? values[c] : chosen;
  }
  return chosen;
}

// A rank with at least i + 1 ranks up to it, for i < kKept * kLanes: the ranks are read as rows of
// kLanes (the last padded with kNoRank), each lane keeps its kKept lowest sorted, put in place by
// a minimum and a maximum with each kept one in turn, and the bound is the value at position i
// among those kept.
template <std::size_t kKept>
std::uint64_t rank_bound(const std::uint64_t* ranks, std::size_t count, std::size_t i) {
  constexpr std::size_t kLanes = dsp::kLanes;
  std::array<RankVector, kKept> best;
  best.fill(RankVector{} + kNoRank);
  for (std::size_t at = 0; at < count; at += kLanes) {
    std::array<std::uint64_t, kLanes> row;
    row.fill(kNoRank);
    std::copy(ranks + at, ranks + std::min(count, at + kLanes), row.begin());
    RankVector x;
    __builtin_memcpy(&x, row.data(), sizeof x);
    for (RankVector& kept : best) {
      const RankVector lower = x < kept ? x : kept;
      x = x < kept ? kept : x;
      kept = lower;
    }
  }
  std::array<std::uint64_t, kKept * kLanes> values;
  __builtin_memcpy(values.data(), best.data(), sizeof best);
  return ith_smallest(values.data(), values.size(), i);
}

// The weakest rank of the kMostSpectralPeaks strongest of `count` (more than that many) ranks: the
// one at ascending position left_out = count - kMostSpectralPeaks. For few left out, a bound from
// each lane's lowest ranks, the ranks up to it gathered by counting, and a count among those, none
// with a branch on a rank; else, or when too many lie within the bound, a selection.
std::uint64_t weakest_kept(const std::uint64_t* ranks, std::size_t count) {
  constexpr std::size_t kMostHeld = 64;
  const std::size_t left_out = count - kMostSpectralPeaks;
  if (left_out < kFewLeftOut) {
    static_assert(kFewLeftOut == 4 * dsp::kLanes);
    std::uint64_t bound = 0;
    switch (left_out / dsp::kLanes) {
      case 0: bound = rank_bound<1>(ranks, count, left_out); break;
      case 1: bound = rank_bound<2>(ranks, count, left_out); break;
      case 2: bound = rank_bound<3>(ranks, count, left_out); break;
      default: bound = rank_bound<4>(ranks, count, left_out); break;
    }
    std::array<std::uint64_t, kMostHeld + 1> within;
    std::size_t held = 0;
    for (std::size_t c = 0; c < count; ++c) {
      within[std::min(held, kMostHeld)] = ranks[c];
      held += static_cast<std::size_t>(ranks[c] <= bound);
    }
    if (held <= kMostHeld) return ith_smallest(within.data(), held, left_out);
  }
  std::vector<std::uint64_t> chosen(ranks, ranks + count);
  const auto cut = chosen.begin() + static_cast<std::ptrdiff_t>(kMostSpectralPeaks - 1);
  std::nth_element(chosen.begin(), cut, chosen.end(), std::greater<>());
  return *cut;
}

}  // namespace

// Built twice, for 256-bit vectors and without, with every call in it inlined into each: the
// results are the same to the bit, as nothing is fused or reordered.
__attribute__((target_clones("avx2", "default"), flatten)) std::span<const SpectralPeak> strongest_peaks(
    std::span<const float> a, std::span<const float> freqs, PeakBuffer& peaks) {
  // Bin frequencies ascend: only the bins between the two limits can hold a peak.
  const auto lowest = static_cast<std::size_t>(std::lower_bound(freqs.begin(), freqs.end(), kLowestHz) - freqs.begin());
  const auto highest = static_cast<std::size_t>(std::upper_bound(freqs.begin(), freqs.end(), kHighestHz) - freqs.begin());
  const std::size_t first = std::max<std::size_t>(lowest, 1);
  const std::size_t last = std::max(first, std::min(highest, a.size() == 0 ? 0 : a.size() - 1));
  // A spectrum of the usual 1025 bins is ranked on the stack, a longer one on the heap.
  std::array<std::uint64_t, kMostBins> stack;
  std::vector<std::uint64_t> heap;
  std::uint64_t* ranks = stack.data();
  if (last - first > stack.size()) {
    heap.resize(last - first);
    ranks = heap.data();
  }
  std::size_t count = 0;
  for (std::size_t from = first; from < last; from += kMostBins) {
    count += candidate_ranks(a, from, std::min(last, from + kMostBins), ranks + count);
  }
  // The kept bins are gathered by counting, without a branch on each candidate, and refined after.
  const std::uint64_t weakest = count > kMostSpectralPeaks ? weakest_kept(ranks, count) : 0;
  std::array<std::size_t, kMostSpectralPeaks + 1> kept_bins;
  std::size_t kept = 0;
  for (std::size_t c = 0; c < count; ++c) {
    kept_bins[kept] = bin_of(ranks[c]);
    kept += static_cast<std::size_t>(ranks[c] >= weakest);
  }
  for (std::size_t p = 0; p < kept; ++p) peaks[p] = refine(a, freqs, kept_bins[p]);
  return {peaks.data(), kept};
}

}  // namespace tymbra::analyze::detail
