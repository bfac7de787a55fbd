/*
 * Turns an onset envelope into a tempo and beat positions. The envelope is autocorrelated, a tempo
 * is estimated from that, folded into the caller's range and rounded to a beat period in envelope
 * frames. Beat placement then smooths the standardised envelope, scores every index together with
 * its best earlier beat, walks those links back from a high score near the end and trims weak
 * beats at both ends. Each step reads what the one before produced, so their order is fixed.
 */
#include "tymbra/beat/beat_track.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tymbra/beat/detail/tempo_estimate.hpp"
#include "tymbra/onset/onset_strength.hpp"

namespace tymbra::beat {
namespace {

using error::TymbraError;

constexpr float kDegenerateSpread = 1e-10f;
constexpr float kMinBpm = 30.0f;
constexpr float kMaxBpm = 320.0f;
constexpr float kIntervalCost = 100.0f;
constexpr float kTrimFraction = 0.01f;

// NaN values are skipped; if nothing else is there, `low` stays infinite and the envelope counts
// as degenerate. So does one that varies but never rises above 1e-10.
bool is_degenerate(std::span<const float> x) {
  if (x.size() < 4) return true;
  float low = std::numeric_limits<float>::infinity(), high = -low;
  for (const float v : x) {
    if (std::isnan(v)) continue;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  return !std::isfinite(low) || !std::isfinite(high) || !(high > kDegenerateSpread) || !(high - low > kDegenerateSpread);
}

std::expected<void, TymbraError> check_range(std::optional<float> bpm_min, std::optional<float> bpm_max) {
  const auto invalid = [](const char* reason) { return std::unexpected(TymbraError(error::InvalidParameter{"bpm_range", reason})); };
  if (!bpm_min && !bpm_max) return {};
  if (!bpm_min || !bpm_max) return invalid("bpm_min and bpm_max must be provided together");
  const float low = *bpm_min, high = *bpm_max;
  // `!(low > 0.0f)` rejects NaN as well as zero and negative values.
  if (low >= high || !(low > 0.0f) || !std::isfinite(low) || !std::isfinite(high)) {
    return invalid("expected finite values with 0 < bpm_min < bpm_max");
  }
  // Folding moves by factors of two, so a narrower range could be jumped over: with 100 to 150, a
  // tempo of 80 doubles to 160 and halves back to 80.
  if (2.0f * low > high) return invalid("bpm_max must be at least double bpm_min for octave folding");
  return {};
}

float fold(float bpm, std::optional<float> bpm_min, std::optional<float> bpm_max) {
  // Testing bpm_min alone is enough because check_range has ensured that both limits are set or
  // neither is. Zero, negative and infinite tempos must leave here, as doubling or halving would
  // never bring them into the range. With 90 to 180, a tempo of 70 becomes 140.
  if (!bpm_min || !(bpm > 0.0f) || !std::isfinite(bpm)) return bpm;
  while (bpm < *bpm_min) bpm *= 2.0f;
  while (bpm > *bpm_max) bpm /= 2.0f;
  return bpm;
}

std::vector<float> standardised(std::span<const float> x) {
  const float n = static_cast<float>(x.size());
  float sum = 0.0f;
  for (const float v : x) sum += v;
  const float mean = sum / n;
  float squares = 0.0f;
  for (const float v : x) squares += (v - mean) * (v - mean);
  const float variance = squares / n;
  std::vector<float> e(x.begin(), x.end());
  // A constant input has no spread to divide by and is returned unchanged.
  if (variance > 0.0f) {
    const float scale = std::sqrt(variance) + 1e-10f;
    for (float& v : e) v = (v - mean) / scale;
  }
  return e;
}

// The envelope smoothed by a Gaussian kernel one beat period wide on each side. A tap at a time
// over every index it reaches, so that the loop runs along the envelope and vectorises; each
// index still adds its taps in kernel order.
std::vector<float> local_score(std::span<const float> e, std::size_t period) {
  const float p = static_cast<float>(period);
  std::vector<float> kernel(2 * period + 1);
  float kernel_sum = 0.0f;
  for (std::size_t k = 0; k < kernel.size(); ++k) {
    // Puts the standard deviation at 1/32 of the period, so the weight gathers close to the
    // centre. For period 64, an offset of 2 gives z = 1 and a weight of about 0.61. The period
    // must not be zero.
    const float z = (static_cast<float>(k) - p) * 32.0f / p;
    kernel[k] = std::exp(-0.5f * z * z);
    kernel_sum += kernel[k];
  }
  const std::size_t n = e.size();
  std::vector<float> local(n, 0.0f);
  for (std::size_t k = 0; k < kernel.size(); ++k) {
    // Index i reads e[i + k - period]: the indices whose value lies inside the envelope.
    const std::size_t first = period > k ? period - k : 0;
    // The comparisons keep the unsigned differences from wrapping. With n = 10 and period 4, tap 0
    // covers indices 4 to 9 and reads values 0 to 5, while tap 8 covers 0 to 5 and reads 4 to 9.
    const std::size_t last = n + period > k ? std::min(n, n + period - k) : 0;
    for (std::size_t i = first; i < last; ++i) local[i] += e[i + k - period] * kernel[k];
  }
  // The full kernel sum is used at the edges too, so values beyond the envelope count as zero
  // there.
  for (float& v : local) v /= kernel_sum;
  return local;
}

// Cumulative beat scores and the best predecessor of every index.
std::vector<std::size_t> best_predecessors(std::span<const float> local, std::size_t period, std::vector<float>& cum) {
  const std::size_t n = local.size();
  // Sized so that the largest gap, 2 * period, is a valid index; the logarithms are then not
  // recomputed in the inner loop.
  std::vector<float> log_table(2 * period + 2, 0.0f);
  for (std::size_t d = 1; d < log_table.size(); ++d) log_table[d] = std::log(static_cast<float>(d));
  const float log_period = std::log(static_cast<float>(period));
  std::vector<std::size_t> back(n);
  cum.assign(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    // Predecessors lie more than half a period and at most two periods back. For period 40 and i =
    // 100, j runs from 20 to 79, which are gaps of 80 down to 21.
    const std::size_t begin = i > 2 * period ? i - 2 * period : 0;
    const std::size_t end = i > period / 2 ? i - period / 2 : 0;
    float best = -std::numeric_limits<float>::infinity();
    std::size_t best_j = i;
    for (std::size_t j = begin; j < end; ++j) {
      const float gap = log_table[i - j] - log_period;
      // A gap of exactly one period costs nothing and one of two periods about 100 * 0.693 * 0.693
      // = 48. The logarithm makes gaps too long or too short by the same factor cost the same.
      const float value = cum[j] - kIntervalCost * gap * gap;
      if (value > best) {
        best = value;
        best_j = j;
      }
    }
    // An index without a usable predecessor starts a chain and links to itself, which is the mark
    // backtrack stops at. Otherwise the best predecessor is taken even when its value is negative.
    const bool none = begin >= end || best == -std::numeric_limits<float>::infinity();
    cum[i] = none ? local[i] : best + local[i];
    back[i] = none ? i : best_j;
  }
  return back;
}

std::vector<std::size_t> backtrack(std::span<const float> cum, std::span<const std::size_t> back, std::size_t period) {
  const std::size_t n = cum.size();
  // The last beat is sought in the final two periods, or in the whole envelope when it is shorter.
  // Of equal scores the earliest wins. `cum` must not be empty.
  std::size_t last = n > 2 * period ? n - 2 * period : 0;
  for (std::size_t i = last; i < n; ++i) {
    if (cum[i] > cum[last]) last = i;
  }
  std::vector<std::size_t> beats = {last};
  // Links point strictly backwards except at the start of a chain, so the walk ends there. It
  // collects beats from last to first, hence the reversal.
  for (std::size_t b = last; back[b] < b; b = back[b]) beats.push_back(back[b]);
  std::reverse(beats.begin(), beats.end());
  return beats;
}

// Drops leading and trailing beats whose local score is below 1% of the best one.
void trim(std::vector<std::size_t>& beats, std::span<const float> local) {
  float top = 0.0f;
  for (const float v : local) {
    if (!std::isnan(v)) top = std::max(top, v);
  }
  const float threshold = kTrimFraction * top;
  const auto strong = [&](std::size_t b) { return local[b] >= threshold; };
  const auto first = std::find_if(beats.begin(), beats.end(), strong);
  // When no beat reaches the threshold, the list is left whole rather than emptied.
  if (first == beats.end()) return;
  // The base of the reverse iterator is one past the last strong beat, so that beat is kept. Weak
  // beats between two strong ones stay as well.
  const auto last = std::find_if(beats.rbegin(), beats.rend(), strong).base();
  beats = std::vector<std::size_t>(first, last);
}

std::vector<std::size_t> place_beats(std::span<const float> envelope, std::size_t period) {
  const auto local = local_score(standardised(envelope), period);
  std::vector<float> cum;
  const auto back = best_predecessors(local, period, cum);
  auto beats = backtrack(cum, back, period);
  trim(beats, local);
  return beats;
}

}  // namespace

std::expected<BeatTrackResult, TymbraError> beat_track_detailed(std::optional<std::span<const float>> signal,
                                                                std::optional<std::span<const float>> onset_envelope,
                                                                std::uint32_t sample_rate, std::optional<float> bpm_min,
                                                                std::optional<float> bpm_max) {
  auto envelope = onset::given_or_computed_envelope(signal, onset_envelope, sample_rate,
                                                    "either y or onset_envelope must be provided");
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  if (is_degenerate(*envelope)) return BeatTrackResult{};
  const float r = static_cast<float>(sample_rate) * detail::kHopSeconds;
  // Covers four seconds of lags where the envelope is long enough; the slowest candidate, 30 BPM,
  // needs two.
  const float lag_limit = std::min(4.0f * r, static_cast<float>(envelope->size()));
  const std::size_t lags = lag_limit > 0.0f ? static_cast<std::size_t>(lag_limit) : 0;
  auto ac = detail::autocorrelation(*envelope, lags);
  if (!ac) return std::unexpected(std::move(ac.error()));
  detail::TempoEstimate estimate = detail::estimate_tempo(*ac, r);
  float folded = estimate.bpm;
  // An estimate that did not come from candidates is not folded, and the range is not checked
  // then.
  if (estimate.from_candidates) {
    if (auto valid = check_range(bpm_min, bpm_max); !valid) return std::unexpected(std::move(valid.error()));
    folded = fold(estimate.bpm, bpm_min, bpm_max);
  }
  float mean = 0.0f;
  for (const float v : *envelope) mean += v;
  mean /= static_cast<float>(envelope->size());
  // The autocorrelation is of the raw envelope, so the salience needs the mean and length to take
  // out the part that a constant level contributes.
  const float salience = detail::tempo_salience(*ac, r, estimate, mean, envelope->size());
  // Clamping follows folding and can leave the caller's range: a range of 10 to 25 gives 30 BPM.
  BeatTrackResult result{std::clamp(folded, kMinBpm, kMaxBpm), std::clamp(estimate.bpm, kMinBpm, kMaxBpm),
                         std::move(estimate.candidates), {}, salience};
  // Frames per beat: r = 43 at 120 BPM gives 21.5, rounded to 22.
  const float period = std::round(60.0f * r / result.bpm);
  // Also catches NaN. Beat placement divides by the period and takes its logarithm, so below one
  // frame only the tempo is returned.
  if (!(period >= 1.0f)) return result;
  result.beats = place_beats(*envelope, static_cast<std::size_t>(period));
  return result;
}

}  // namespace tymbra::beat
