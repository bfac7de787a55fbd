#pragma once
#include <span>

namespace tymbra::core::audio::detail {

// Damaged data can decode to samples far louder than any real recording holds. A decoded MP3
// overshoots full scale by a few decibels at most; past this magnitude (+12 dBFS) a frame is noise.
inline constexpr float kMaxFramePeak = 4.0f;

// What a decoded frame's samples say of it.
struct FrameLevel {
  bool too_loud;  // some sample's magnitude exceeds kMaxFramePeak (an infinity does)
  bool finite;    // no sample is infinite or NaN
};

// The level of `samples`; a NaN is neither loud nor finite.
FrameLevel frame_level(std::span<const float> samples);

}  // namespace tymbra::core::audio::detail
