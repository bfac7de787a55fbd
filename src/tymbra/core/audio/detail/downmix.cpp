#include "tymbra/core/audio/detail/downmix.hpp"

namespace tymbra::core::audio::detail {

void append_downmix(std::span<const float> interleaved, std::uint32_t channels, std::vector<float>& mono) {
  const std::size_t frames = interleaved.size() / channels;
  if (channels == 1) {
    mono.insert(mono.end(), interleaved.begin(), interleaved.begin() + static_cast<std::ptrdiff_t>(frames));
    return;
  }
  const std::size_t start = mono.size();
  mono.resize(start + frames);
  const float count = static_cast<float>(channels);
  const float* frame = interleaved.data();
  for (std::size_t i = 0; i < frames; ++i, frame += channels) {
    float sum = 0.0f;
    for (std::uint32_t c = 0; c < channels; ++c) sum += frame[c];
    mono[start + i] = sum / count;
  }
}

void append_planar_downmix(std::span<const float* const> planes, std::size_t frames, std::vector<float>& mono) {
  if (planes.size() == 1) {
    mono.insert(mono.end(), planes[0], planes[0] + frames);
    return;
  }
  const std::size_t start = mono.size();
  mono.resize(start + frames);
  float* out = mono.data() + start;
  if (planes.size() == 2) {
    const float* left = planes[0];
    const float* right = planes[1];
    for (std::size_t i = 0; i < frames; ++i) out[i] = (0.0f + left[i] + right[i]) / 2.0f;
    return;
  }
  // A plane at a time over the zeros just added: the same sums in the same order, in a loop
  // that vectorises.
  for (const float* plane : planes) {
    for (std::size_t i = 0; i < frames; ++i) out[i] += plane[i];
  }
  const auto count = static_cast<float>(planes.size());
  for (std::size_t i = 0; i < frames; ++i) out[i] /= count;
}

}  // namespace tymbra::core::audio::detail
