#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "tymbra/core/audio/track_tags.hpp"

namespace tymbra::core::audio::detail {

// What a format reader hands to the down-mix: samples frame by frame, channel by channel.
struct Interleaved {
  std::vector<float> samples;
  std::uint32_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<TrackTags> tags;
};

}  // namespace tymbra::core::audio::detail
