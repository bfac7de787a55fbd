#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "tymbra/error/tymbra_error.hpp"

namespace tymbra::beat::detail {

// 1 / 512: envelope indices per second per Hz of sample rate.
inline constexpr float kHopSeconds = 0.001953125f;

struct TempoEstimate {
  float bpm = 120.0f;
  std::vector<std::pair<float, float>> candidates;  // best first, at most 5
  bool from_candidates = false;  // false when no lag range existed (the 120 BPM fallback)
  std::size_t lag = 0;           // the chosen lag, when from_candidates
};

// The first `lags` values of the envelope's autocorrelation, through one real FFT pair.
[[nodiscard]] std::expected<std::vector<float>, error::TymbraError> autocorrelation(std::span<const float> envelope,
                                                                                    std::size_t lags);
// The tempo of the chosen `lag` of `ac`, read at the top of the autocorrelation peak it lies on
// (between lags), within the candidate lags [lag_min, lag_max]; the lag's own tempo where that
// top is not the lag's peak (see the definition). 0 for lag 0.
float refined_bpm(std::span<const float> ac, std::size_t lag, std::size_t lag_min, std::size_t lag_max, float r);
// The tempo from the autocorrelation `ac` at `frames_per_second` envelope indices per second.
TempoEstimate estimate_tempo(std::span<const float> ac, float frames_per_second);

// How far the evidence, not the tempo prior, chose `estimate`, in [0, 1]: the autocorrelation
// coefficient of the envelope (`ac` of an envelope of `n` values with mean `mean`, the mean's
// share taken out) at the chosen lag, against a clear pulse's (a coefficient of 0.3) and
// against the best coefficient of the candidate lags that are no whole multiple or fraction of
// it (the cube of the ratio when that one is stronger). 0 for an estimate not made from
// candidates.
float tempo_salience(std::span<const float> ac, float frames_per_second, const TempoEstimate& estimate, float mean,
                     std::size_t n);

}  // namespace tymbra::beat::detail
