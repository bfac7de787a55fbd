#pragma once
#include <expected>
#include <filesystem>

#include "tymbra/core/audio/detail/downmix.hpp"
#include "tymbra/error/tymbra_error.hpp"

namespace tymbra::core::audio::detail {

// Decodes the default audio track of any container and codec the general decoder knows,
// from the start of the file, down-mixing each decoded chunk of interleaved floats; reads the
// container's tags when `read_tags` is set. Damaged packets are skipped as long as something decodes.
[[nodiscard]] std::expected<DownmixedTrack, error::TymbraError> load_container(const std::filesystem::path& path,
                                                                               bool read_tags);

}  // namespace tymbra::core::audio::detail
