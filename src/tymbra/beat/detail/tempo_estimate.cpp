#include "tymbra/beat/detail/tempo_estimate.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "tymbra/core/fft/rfft.hpp"

namespace tymbra::beat::detail {
namespace {

constexpr float kPriorCentre = 6.9068904f;  // log2(120)
constexpr std::size_t kMaxCandidates = 5;
// The envelope's autocorrelation coefficient at the beat lag of a clear pulse.
constexpr double kClearPulse = 0.3;
constexpr double kHarmonicTolerance = 0.05;
// A chosen peak below an unrelated rival loses confidence as the cube of their ratio: at 3/4 of
// the rival's strength a tempo is closer to a guess than to a reading.
constexpr double kStandingExponent = 3.0;

struct Candidate {
  std::size_t lag;
  float bpm;
  float score;
  bool finite() const { return std::isfinite(bpm) && std::isfinite(score); }
};

std::size_t saturating(float value) { return value > 0.0f ? static_cast<std::size_t>(value) : 0; }

// A band the octave-corrected tempo must fall into, relative to the best tempo B and score S.
struct OctaveRule {
  float low, high, ratio_low, ratio_high, score_factor;
};

std::optional<OctaveRule> octave_rule(float best_bpm, float best_score) {
  if (best_bpm < 75.0f) return OctaveRule{115, 150, 1.8f, 2.2f, 0.5f};
  if (best_bpm < 90.0f) return OctaveRule{120, 145, 1.42f, 1.62f, 0.75f};
  if (best_bpm < 95.0f && best_score >= 4.0f) return OctaveRule{120, 145, 1.42f, 1.62f, 0.85f};
  return std::nullopt;
}

std::size_t octave_corrected(const std::vector<Candidate>& candidates, const Candidate& best) {
  const auto rule = octave_rule(best.bpm, best.score);
  if (!rule) return best.lag;
  const Candidate* chosen = nullptr;
  for (const auto& c : candidates) {
    if (!c.finite()) continue;
    const float ratio = c.bpm / best.bpm;
    const bool qualifies = c.bpm >= rule->low && c.bpm <= rule->high && ratio >= rule->ratio_low &&
                           ratio <= rule->ratio_high && c.score >= rule->score_factor * best.score;
    if (qualifies && (!chosen || c.score >= chosen->score)) chosen = &c;
  }
  return chosen ? chosen->lag : best.lag;
}

// The top of the autocorrelation peak that `lag` lies on: a step to the higher neighbour while
// there is one, so the climb never crosses a minimum. The prior weighs the candidates, so the
// chosen lag may sit on a flank of its peak, a lag or more from the period the envelope has.
// None when `lag` lies in a minimum, which belongs to neither peak beside it, when the climb
// leaves the candidate lags [lag_min, lag_max], or when it reaches the last lag of `ac`, whose
// right neighbour is unknown.
std::optional<std::size_t> peak_top(std::span<const float> ac, std::size_t lag, std::size_t lag_min,
                                    std::size_t lag_max) {
  if (lag == 0 || lag + 1 >= ac.size()) return std::nullopt;
  if (ac[lag - 1] > ac[lag] && ac[lag + 1] > ac[lag]) return std::nullopt;
  while (true) {
    if (lag == 0 || lag + 1 >= ac.size()) return std::nullopt;
    std::size_t higher = lag;
    if (ac[lag - 1] > ac[higher]) higher = lag - 1;
    if (ac[lag + 1] > ac[higher]) higher = lag + 1;
    if (higher == lag) return lag;
    if (higher < lag_min || higher > lag_max) return std::nullopt;
    lag = higher;
  }
}

// The lowest point of the fall from `top` in the direction `step` (+1 or -1): where the
// autocorrelation stops falling, or its end.
std::size_t foot(std::span<const float> ac, std::size_t top, int step) {
  std::size_t at = top;
  while (true) {
    if (step < 0 ? at == 0 : at + 1 >= ac.size()) return at;
    const std::size_t next = step < 0 ? at - 1 : at + 1;
    if (!(ac[next] < ac[at])) return at;
    at = next;
  }
}

// How far, in lags, the peak at `top` stays above half its prominence on the side of `toward`:
// the height halfway between its top and the higher of the two minima that bound it, reached
// between two lags where the line through them crosses it.
double half_width(std::span<const float> ac, std::size_t top, std::size_t toward) {
  const int step = toward < top ? -1 : 1;
  const double base = std::max(ac[foot(ac, top, -1)], ac[foot(ac, top, 1)]);
  const double half = 0.5 * (static_cast<double>(ac[top]) + base);
  const std::size_t end = foot(ac, top, step);
  for (std::size_t at = top; at != end;) {
    const std::size_t next = step < 0 ? at - 1 : at + 1;
    if (ac[next] <= half) {
      const double fall = static_cast<double>(ac[at]) - ac[next];
      const double part = fall > 0.0 ? (ac[at] - half) / fall : 0.0;
      return static_cast<double>(at > top ? at - top : top - at) + part;
    }
    at = next;
  }
  return static_cast<double>(end > top ? end - top : top - end);
}

}  // namespace

// The tempo of the period at the top of the peak the chosen `lag` lies on, between lags where a
// parabola through the top and its neighbours puts it. The lag's own tempo stands where the
// peak's top lies outside the candidate lags, where the lag lies in a minimum, and where the
// period read would lie further from the lag than the peak's half width on the lag's side: a lag
// that far down a flank belongs to a shoulder of the peak, not to the peak itself.
float refined_bpm(std::span<const float> ac, std::size_t lag, std::size_t lag_min, std::size_t lag_max, float r) {
  if (lag == 0) return 0.0f;
  const float estimate = 60.0f * r / static_cast<float>(lag);
  if (r == 0.0f || std::isinf(r)) return estimate;
  const auto top = peak_top(ac, lag, lag_min, lag_max);
  if (!top) return estimate;
  const float p = ac[*top - 1], c = ac[*top], q = ac[*top + 1];
  const float curvature = p - 2.0f * c + q;
  if (!std::isfinite(p) || !std::isfinite(c) || !std::isfinite(q)) return estimate;
  float position = static_cast<float>(*top);
  if (std::fabs(curvature) > 1e-12f) position += std::clamp(0.5f * (p - q) / curvature, -0.5f, 0.5f);
  if (!(position > 0.0f) || !std::isfinite(position)) return estimate;
  if (*top != lag && std::fabs(position - static_cast<float>(lag)) > half_width(ac, *top, lag)) return estimate;
  return 60.0f * r / position;
}

namespace {

// The candidate lags, 300 down to 30 BPM, within the autocorrelation.
std::pair<std::size_t, std::size_t> lag_range(std::span<const float> ac, float r) {
  const std::size_t lag_min = saturating(std::ceil(60.0f * r / 300.0f));
  const std::size_t lag_max = ac.empty() ? 0 : std::min(ac.size() - 1, saturating(std::floor(60.0f * r / 30.0f)));
  return {lag_min, lag_max};
}

// Whether one lag is within kHarmonicTolerance of a whole multiple of the other: the beat of a
// tempo and of its octaves or bar, which agree with it rather than compete.
bool harmonically_related(std::size_t lag, std::size_t chosen) {
  const double ratio = static_cast<double>(std::max(lag, chosen)) / static_cast<double>(std::min(lag, chosen));
  return std::fabs(ratio - std::round(ratio)) <= kHarmonicTolerance * ratio;
}

std::vector<std::pair<float, float>> best_candidates(const std::vector<Candidate>& candidates) {
  std::vector<std::pair<float, float>> out;
  for (const auto& c : candidates) {
    if (c.finite()) out.emplace_back(c.bpm, c.score);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (out.size() > kMaxCandidates) out.resize(kMaxCandidates);
  return out;
}

}  // namespace

std::expected<std::vector<float>, error::TymbraError> autocorrelation(std::span<const float> envelope,
                                                                      std::size_t lags) {
  std::size_t size = 1;
  while (size < 2 * envelope.size()) size *= 2;
  std::vector<float> buffer(size, 0.0f);
  std::copy(envelope.begin(), envelope.end(), buffer.begin());
  std::vector<core::fft::Complex> spectrum(size / 2 + 1);
  if (auto done = core::fft::rfft(buffer, spectrum); !done) return std::unexpected(std::move(done.error()));
  for (auto& bin : spectrum) bin = {std::norm(bin), 0.0f};
  if (auto done = core::fft::irfft(spectrum, buffer); !done) return std::unexpected(std::move(done.error()));
  const float scale = 1.0f / static_cast<float>(size);
  std::vector<float> ac(lags);
  for (std::size_t k = 0; k < lags; ++k) ac[k] = buffer[k] * scale;
  return ac;
}

TempoEstimate estimate_tempo(std::span<const float> ac, float r) {
  const auto [lag_min, lag_max] = lag_range(ac, r);
  if (ac.empty() || lag_max <= lag_min) return {};
  std::vector<Candidate> candidates;
  for (std::size_t lag = lag_min; lag <= lag_max; ++lag) {
    const float bpm = 60.0f * r / static_cast<float>(lag);
    const float distance = std::log2(bpm) - kPriorCentre;
    candidates.push_back({lag, bpm, (1.0f + std::exp(-0.5f * distance * distance)) * ac[lag]});
  }
  const Candidate* best = nullptr;
  for (const auto& c : candidates) {
    if (c.finite() && (!best || c.score >= best->score)) best = &c;
  }
  const std::size_t lag = best ? octave_corrected(candidates, *best) : lag_min;
  return {refined_bpm(ac, lag, lag_min, lag_max, r), best_candidates(candidates), true, lag};
}

float tempo_salience(std::span<const float> ac, float r, const TempoEstimate& estimate, float mean, std::size_t n) {
  const auto [lag_min, lag_max] = lag_range(ac, r);
  if (!estimate.from_candidates || lag_max <= lag_min || estimate.lag == 0) return 0.0f;
  const double mean_square = static_cast<double>(mean) * mean;
  const double variance_part = ac[0] - mean_square * static_cast<double>(n);
  if (!(variance_part > 0.0)) return 0.0f;
  const auto coefficient = [&](std::size_t lag) {
    return (ac[lag] - mean_square * static_cast<double>(n - std::min(lag, n))) / variance_part;
  };
  // The chosen peak, wherever between its neighbours a fractional beat period puts it.
  double chosen = coefficient(estimate.lag);
  for (const std::size_t lag : {estimate.lag - 1, estimate.lag + 1}) {
    if (lag >= lag_min && lag <= lag_max) chosen = std::max(chosen, coefficient(lag));
  }
  if (!(chosen > 0.0) || !std::isfinite(chosen)) return 0.0f;
  double rival = 0.0;
  for (std::size_t lag = lag_min; lag <= lag_max; ++lag) {
    if (!harmonically_related(lag, estimate.lag)) rival = std::max(rival, coefficient(lag));
  }
  const double pulse = std::min(1.0, chosen / kClearPulse);
  const double standing = rival > chosen ? std::pow(chosen / rival, kStandingExponent) : 1.0;
  return static_cast<float>(pulse * standing);
}

}  // namespace tymbra::beat::detail
