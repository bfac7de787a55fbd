#include "tymbra/onset/onset_detect.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "tymbra/onset/onset_strength.hpp"

namespace tymbra::onset {
namespace {

constexpr float kFramesPerSecondPerHz = 0.001953125f;  // 1 / 512
constexpr float kMaxEqualTolerance = 1e-15f;
constexpr float kMeanMargin = 0.07f;
// Each value is scaled by the envelope's peak within this many seconds around it, so a loud
// stretch (another track of a mix, a single blast) does not hide the onsets of the rest.
constexpr float kNormalisationSeconds = 4.0f;

// Truncates toward zero, saturating at 0 (and NaN to 0).
std::size_t frames_of(float value) {
  return value > 0.0f ? static_cast<std::size_t>(value) : 0;
}

struct PeakWindows {
  std::size_t pre_max, pre_avg, post_avg;
};

PeakWindows peak_windows(std::uint32_t sample_rate) {
  const float r = static_cast<float>(sample_rate) * kFramesPerSecondPerHz;
  const std::size_t avg = frames_of(0.1f * r);
  return {std::max<std::size_t>(1, frames_of(0.03f * r)), std::max<std::size_t>(1, avg), avg + 2};
}

// Every value divided by the largest value within half the window on either side (NaN counts as
// nothing); values whose surroundings hold nothing above 0 become 0.
void normalise_locally(std::vector<float>& x, std::uint32_t sample_rate) {
  const std::size_t half = std::max<std::size_t>(
      1, frames_of(0.5f * kNormalisationSeconds * static_cast<float>(sample_rate) * kFramesPerSecondPerHz));
  const auto value = [&x](std::size_t i) { return std::isnan(x[i]) ? 0.0f : x[i]; };
  std::vector<float> peaks(x.size());
  std::deque<std::size_t> candidates;  // indices of decreasing values: the window's maximum first
  std::size_t next = 0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    for (; next < x.size() && next <= k + half; ++next) {
      while (!candidates.empty() && value(candidates.back()) <= value(next)) candidates.pop_back();
      candidates.push_back(next);
    }
    while (candidates.front() + half < k) candidates.pop_front();
    peaks[k] = value(candidates.front());
  }
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = peaks[k] > 0.0f ? x[k] / peaks[k] : 0.0f;
}

bool is_peak(std::span<const float> x, std::size_t k, const PeakWindows& w) {
  const std::size_t n = x.size();
  float local_max = -std::numeric_limits<float>::infinity();
  for (std::size_t j = k >= w.pre_max ? k - w.pre_max : 0; j < std::min(n, k + 2); ++j) {
    if (!std::isnan(x[j])) local_max = std::max(local_max, x[j]);
  }
  if (std::fabs(x[k] - local_max) > kMaxEqualTolerance) return false;
  const std::size_t begin = k >= w.pre_avg ? k - w.pre_avg : 0;
  const std::size_t end = std::min(n, k + w.post_avg);
  float sum = 0.0f;
  for (std::size_t j = begin; j < end; ++j) sum += x[j];
  const float mean = sum / static_cast<float>(end - begin);
  return !(mean + kMeanMargin > x[k]);
}

}  // namespace

std::expected<std::vector<std::size_t>, error::TymbraError> onset_detect(
    std::optional<std::span<const float>> signal, std::optional<std::span<const float>> onset_envelope,
    std::uint32_t sample_rate) {
  auto envelope = given_or_computed_envelope(signal, onset_envelope, sample_rate,
                                             "either y or onset_envelope must be provided");
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  std::vector<float> x = std::move(*envelope);
  float peak = 0.0f;
  for (const float v : x) {
    if (!std::isnan(v)) peak = std::max(peak, v);
  }
  if (!(peak > 0.0f)) return std::vector<std::size_t>{};
  normalise_locally(x, sample_rate);
  const PeakWindows windows = peak_windows(sample_rate);
  std::vector<std::size_t> onsets;
  for (std::size_t k = 0; k < x.size(); ++k) {
    if (!is_peak(x, k, windows)) continue;
    if (!onsets.empty() && k - onsets.back() < windows.pre_max) continue;
    onsets.push_back(k);
  }
  return onsets;
}

}  // namespace tymbra::onset
