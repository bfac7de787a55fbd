#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "tymbra/core/audio/decode_damage.hpp"
#include "tymbra/core/audio/track_tags.hpp"
#include "tymbra/error/tymbra_error.hpp"
#include "tymbra/loudness_ext/loudness_metrics.hpp"

namespace tymbra::core::audio {

// One decoded file: its mono signal at the file's own rate, its tags when asked for, and the
// loudness of its own channels (which the mono mix cannot give: antiphase channels cancel in it).
struct DecodedAudio {
  std::vector<float> samples;  // mono, in the decoder's float scale (nominally -1..1), never clipped
  std::uint32_t sample_rate = 0;
  std::optional<TrackTags> tags;  // absent when not requested, and always for WAV files
  loudness_ext::ChannelLoudness loudness;
  DecodeDamage damage{};  // what decoding left out (concealed in its place), and a cut
};

// Decodes the whole file at `path` from its start, down-mixes it to mono (the mean of each
// frame's channels) and measures its channels' loudness. A file whose extension is "wav" (any case) is read by the WAV reader, every
// other file by the general decoder, which also reads tags when `read_tags` is set.
// Fails with AudioFile, UnsupportedFormat or Decode (see the decoder's messages), and with
// InvalidParameter `offset` when the file holds no complete frame. Thread-safe; keeps no state.
[[nodiscard]] std::expected<DecodedAudio, error::TymbraError> load_with_tags(const std::filesystem::path& path,
                                                                             bool read_tags);

// What a file's header says of its audio, read without decoding it.
struct AudioShape {
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  double duration_sec = 0.0;  // declared or estimated from the header; 0 when it gives none
};

// The shape of the default audio track of `path`, through the general decoder (for WAV files
// too). Fails as load_with_tags fails before decoding: AudioFile, UnsupportedFormat or Decode.
[[nodiscard]] std::expected<AudioShape, error::TymbraError> probe_audio(const std::filesystem::path& path);

// Turns interleaved samples into mono: the mean of each complete frame, channels summed in order.
// A trailing partial frame is dropped. `channels` must be at least 1.
std::vector<float> downmix(std::span<const float> interleaved, std::uint32_t channels);

}  // namespace tymbra::core::audio
