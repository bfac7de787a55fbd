/*
 * Decodes a file through one of two readers and applies the same checks to either result. The
 * extension alone picks the reader, not the content. A result without channels or samples becomes
 * an error, so a caller that gets audio has at least one sample.
 */
#include "tymbra/core/audio/load_with_tags.hpp"

#include <fmt/format.h>

#include "common/text/utf8.hpp"
#include "tymbra/core/audio/detail/container_reader.hpp"
#include "tymbra/core/audio/detail/downmix.hpp"
#include "tymbra/core/audio/detail/source_path.hpp"
#include "tymbra/core/audio/detail/wav_reader.hpp"

namespace tymbra::core::audio {
namespace {

// Decoding always starts at the beginning of the file.
constexpr float kStartOffsetSeconds = 0.0f;

bool takes_wav_branch(const std::filesystem::path& path) {
  const auto extension = detail::path_extension(path);
  return extension && common::text::is_valid_utf8(*extension) && detail::extension_is(extension, "wav");
}

}  // namespace

// `channels` is a divisor here, so it must not be 0. The reserve counts complete frames: 7 stereo
// samples make room for 3.
std::vector<float> downmix(std::span<const float> interleaved, std::uint32_t channels) {
  std::vector<float> mono;
  mono.reserve(interleaved.size() / channels);
  detail::append_downmix(interleaved, channels, mono);
  return mono;
}

std::expected<DecodedAudio, error::TymbraError> load_with_tags(const std::filesystem::path& path, bool read_tags) {
  auto decoded = takes_wav_branch(path) ? detail::load_wav(path) : detail::load_container(path, read_tags);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // Tested before emptiness, so that a track without channels is reported as such and not as too
  // short.
  if (decoded->channels == 0) {
    return std::unexpected(error::Decode{fmt::format("{}: the audio track declares no channels", path.string())});
  }
  // Nothing was decoded, so the start offset of 0 already lies at the end.
  if (decoded->mono.empty()) {
    const float duration = 0.0f;
    return std::unexpected(error::InvalidParameter{
        "offset", fmt::format("offset {}s exceeds file duration {}s", kStartOffsetSeconds, duration)});
  }
  return DecodedAudio{std::move(decoded->mono), decoded->sample_rate, std::move(decoded->tags),
                      std::move(decoded->loudness), decoded->damage};
}

std::expected<AudioShape, error::TymbraError> probe_audio(const std::filesystem::path& path) {
  return detail::probe_container(path);
}

}  // namespace tymbra::core::audio
