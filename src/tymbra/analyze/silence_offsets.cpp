/*
 * Slides a window of up to three frames over the RMS series, first from the front and then from
 * the back, and converts the position of the first fully sounding window to seconds at a hop of
 * 512 samples. A lone loud frame in a longer series does not end the silence.
 */
#include "tymbra/analyze/silence_offsets.hpp"

#include <algorithm>
#include <cstddef>

namespace tymbra::analyze {
namespace {

constexpr float kSoundingRms = 0.001f;

bool sounding_run(std::span<const float> rms, std::size_t start, std::size_t run) {
  for (std::size_t i = start; i < start + run; ++i) {
    // Written as a negated comparison so that a NaN frame counts as silent.
    if (!(rms[i] >= kSoundingRms)) return false;
  }
  return true;
}

}  // namespace

std::pair<float, float> silence_offsets(std::span<const float> rms, std::uint32_t sample_rate) {
  const std::size_t n = rms.size();
  if (n == 0) return {0.0f, 0.0f};
  const std::size_t run = std::min<std::size_t>(3, n);
  // Stays at n when no window sounds, which reports the whole duration; `trailing` starts the same
  // way.
  std::size_t leading = n;
  for (std::size_t i = 0; i + run <= n; ++i) {
    if (sounding_run(rms, i, run)) {
      leading = i;
      break;
    }
  }
  std::size_t trailing = n;
  // `e` is one past the window. With n = 10 and only frames 4 to 6 sounding, the search stops at e
  // = 7 and trailing is 3.
  for (std::size_t e = n; e >= run && e >= 1; --e) {
    if (sounding_run(rms, e - run, run)) {
      trailing = n - e;
      break;
    }
  }
  const float step = 512.0f / static_cast<float>(sample_rate);
  const float total = static_cast<float>(n) * step;
  return {std::min(total, static_cast<float>(leading) * step), std::min(total, static_cast<float>(trailing) * step)};
}

}  // namespace tymbra::analyze
