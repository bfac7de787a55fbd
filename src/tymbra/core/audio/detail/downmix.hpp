#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tymbra/core/audio/decode_damage.hpp"
#include "tymbra/core/audio/track_tags.hpp"
#include "tymbra/loudness_ext/loudness_metrics.hpp"

namespace tymbra::core::audio::detail {

// What a format reader hands to the loader: the track already down-mixed and its channels'
// loudness measured, the reader having fed its interleaved samples (frame by frame, channel by
// channel) through a DownmixSink one decoded chunk at a time, so a whole track's interleaved
// samples are never held at once.
struct DownmixedTrack {
  std::vector<float> mono;
  std::uint32_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<TrackTags> tags;
  loudness_ext::ChannelLoudness loudness;
  DecodeDamage damage{};  // what decoding left out
};

// Appends to `mono` the mean of each complete frame of `interleaved`: from 0, the channels added
// in order, then divided by the count, all in single precision; one channel is copied as it is.
// A trailing partial frame is dropped. `channels` must be at least 1.
void append_downmix(std::span<const float> interleaved, std::uint32_t channels, std::vector<float>& mono);
// The same for `frames` frames held as one plane per channel.
void append_planar_downmix(std::span<const float* const> planes, std::size_t frames, std::vector<float>& mono);

// Takes a track's decoded chunks in order: mixes each down to mono and measures the loudness of
// the channels themselves on the way.
class DownmixSink {
 public:
  DownmixSink(std::uint32_t channels, std::uint32_t sample_rate)
      : channels_(channels), sample_rate_(sample_rate), meter_(sample_rate, channels) {}
  // Makes room for `frames` mono samples, on huge pages where the kernel has them.
  void reserve(std::size_t frames);
  void take(std::span<const float> interleaved) {
    append_downmix(interleaved, channels_, mono_);
    meter_.add(interleaved);
  }
  // The same for `frames` frames held as one plane per channel.
  void take_planar(std::span<const float* const> planes, std::size_t frames) {
    append_planar_downmix(planes, frames, mono_);
    meter_.add_planar(planes, frames);
  }
  // `frames` frames in place of audio that could not be decoded, concealed as a decoder conceals
  // a lost frame: the mono signal repeats the audio just before them (silence at the start),
  // which keeps the onsets of a sudden silence and its end out of the analysis; the channels'
  // loudness takes them as silence, so nothing made up counts toward the loudness or the peak.
  void conceal(std::size_t frames);
  bool empty() const { return mono_.empty(); }
  std::size_t size() const { return mono_.size(); }
  // The whole track; the sink is spent.
  DownmixedTrack finish(std::optional<TrackTags> tags) {
    return {std::move(mono_), channels_, sample_rate_, std::move(tags), meter_.finish()};
  }

 private:
  std::uint32_t channels_;
  std::uint32_t sample_rate_;
  std::vector<float> mono_;
  loudness_ext::ChannelMeter meter_;
};

}  // namespace tymbra::core::audio::detail
