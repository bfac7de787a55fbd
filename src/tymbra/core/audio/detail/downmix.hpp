#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tymbra/core/audio/track_tags.hpp"

namespace tymbra::core::audio::detail {

// What a format reader hands to the loader: the track already down-mixed, the reader having
// fed its interleaved samples (frame by frame, channel by channel) through `append_downmix`
// one decoded chunk at a time, so a whole track's interleaved samples are never held at once.
struct DownmixedTrack {
  std::vector<float> mono;
  std::uint32_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<TrackTags> tags;
};

// Appends to `mono` the mean of each complete frame of `interleaved`: from 0, the channels added
// in order, then divided by the count, all in single precision; one channel is copied as it is.
// A trailing partial frame is dropped. `channels` must be at least 1.
void append_downmix(std::span<const float> interleaved, std::uint32_t channels, std::vector<float>& mono);

}  // namespace tymbra::core::audio::detail
