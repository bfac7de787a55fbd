#pragma once
#include <expected>
#include <filesystem>

#include "tymbra/core/audio/detail/downmix.hpp"
#include "tymbra/error/tymbra_error.hpp"

namespace tymbra::core::audio::detail {

// Reads a RIFF/WAVE file (integer PCM of 8 to 32 bits, 32-bit IEEE float, or the extensible
// form of either) into samples scaled to [-1, 1), down-mixed block by block. Never reads tags.
// Fails with AudioFile when the file cannot be opened or its header is rejected, and with
// Decode when its samples cannot be read.
[[nodiscard]] std::expected<DownmixedTrack, error::TymbraError> load_wav(const std::filesystem::path& path);

}  // namespace tymbra::core::audio::detail
