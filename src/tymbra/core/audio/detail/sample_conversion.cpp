/*
 * Turns one decoded libavutil frame into interleaved floats, or exposes its planes untouched when
 * they already hold floats. append_interleaved grows the output by the whole frame, then picks by
 * sample format a template that writes into the new region through the to_float specialisation for
 * the element type. Packed formats are a single run in plane 0, while planar ones keep a plane per
 * channel and are woven together with a stride of the channel count.
 */
#include "tymbra/core/audio/detail/sample_conversion.hpp"

#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace tymbra::core::audio::detail {
namespace {

template <class T>
float to_float(T value);
// Unsigned data rests at 128, so 0 gives -1, 128 gives 0 and 255 gives 127/128.
template <>
float to_float(std::uint8_t v) { return static_cast<float>(static_cast<int>(v) - 128) * (1.0f / 128.0f); }
template <>
float to_float(std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); }
template <>
float to_float(std::int32_t v) { return static_cast<float>(v) * (1.0f / 2147483648.0f); }
// Scaled in double and narrowed once at the end; the largest values round up to exactly 1.0.
template <>
float to_float(std::int64_t v) { return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0)); }
template <>
float to_float(float v) { return v; }
template <>
float to_float(double v) { return static_cast<float>(v); }

// `count` is in samples over all channels, not in frames.
template <class T>
void append_packed(const AVFrame& frame, std::size_t count, float* out) {
  const auto* in = reinterpret_cast<const T*>(frame.extended_data[0]);
  for (std::size_t i = 0; i < count; ++i) out[i] = to_float(in[i]);
}

template <class T>
void append_planar(const AVFrame& frame, std::size_t frames, std::size_t channels, float* out) {
  for (std::size_t c = 0; c < channels; ++c) {
    // extended_data also reaches planes beyond the eight pointers that AVFrame::data can hold.
    const auto* in = reinterpret_cast<const T*>(frame.extended_data[c]);
    // In stereo, frame 3 of channel 1 lands at 3 * 2 + 1 = 7.
    for (std::size_t i = 0; i < frames; ++i) out[i * channels + c] = to_float(in[i]);
  }
}

}  // namespace

bool append_interleaved(const AVFrame& frame, std::vector<float>& out) {
  const auto frames = static_cast<std::size_t>(frame.nb_samples);
  const auto channels = static_cast<std::size_t>(frame.ch_layout.nb_channels);
  const std::size_t start = out.size();
  out.resize(start + frames * channels);
  // Taken after the resize, which may move the buffer.
  float* dst = out.data() + start;
  switch (static_cast<AVSampleFormat>(frame.format)) {
    case AV_SAMPLE_FMT_U8: append_packed<std::uint8_t>(frame, frames * channels, dst); return true;
    case AV_SAMPLE_FMT_S16: append_packed<std::int16_t>(frame, frames * channels, dst); return true;
    case AV_SAMPLE_FMT_S32: append_packed<std::int32_t>(frame, frames * channels, dst); return true;
    case AV_SAMPLE_FMT_S64: append_packed<std::int64_t>(frame, frames * channels, dst); return true;
    case AV_SAMPLE_FMT_FLT: append_packed<float>(frame, frames * channels, dst); return true;
    case AV_SAMPLE_FMT_DBL: append_packed<double>(frame, frames * channels, dst); return true;
    case AV_SAMPLE_FMT_U8P: append_planar<std::uint8_t>(frame, frames, channels, dst); return true;
    case AV_SAMPLE_FMT_S16P: append_planar<std::int16_t>(frame, frames, channels, dst); return true;
    case AV_SAMPLE_FMT_S32P: append_planar<std::int32_t>(frame, frames, channels, dst); return true;
    case AV_SAMPLE_FMT_S64P: append_planar<std::int64_t>(frame, frames, channels, dst); return true;
    case AV_SAMPLE_FMT_FLTP: append_planar<float>(frame, frames, channels, dst); return true;
    case AV_SAMPLE_FMT_DBLP: append_planar<double>(frame, frames, channels, dst); return true;
    // Drops the region added above, so a refused frame leaves the earlier samples as they were.
    default: out.resize(start); return false;
  }
}

std::span<const float* const> float_planes(const AVFrame& frame) {
  // A negative channel count would wrap to a huge span length in the cast below.
  if (static_cast<AVSampleFormat>(frame.format) != AV_SAMPLE_FMT_FLTP || frame.ch_layout.nb_channels <= 0) return {};
  return {reinterpret_cast<const float* const*>(frame.extended_data),
          static_cast<std::size_t>(frame.ch_layout.nb_channels)};
}

}  // namespace tymbra::core::audio::detail
