#pragma once
#include <expected>
#include <filesystem>

#include "tymbra/core/audio/detail/downmix.hpp"
#include "tymbra/core/audio/load_with_tags.hpp"
#include "tymbra/error/tymbra_error.hpp"

namespace tymbra::core::audio::detail {

// Decodes the default audio track of any container and codec the general decoder knows,
// from the start of the file, down-mixing each decoded chunk of interleaved floats; reads the
// container's tags when `read_tags` is set. Damaged packets, frames the decoder reports damaged
// and decoded frames that cannot belong to the stream are skipped and counted as long as
// something decodes; a stream that ends before its declared length is marked cut short.
[[nodiscard]] std::expected<DownmixedTrack, error::TymbraError> load_container(const std::filesystem::path& path,
                                                                               bool read_tags);

// The default audio track's rate, channels and declared (or estimated) length, from the
// container's header alone. Fails like load_container's opening steps.
[[nodiscard]] std::expected<AudioShape, error::TymbraError> probe_container(const std::filesystem::path& path);

}  // namespace tymbra::core::audio::detail
