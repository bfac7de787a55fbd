#pragma once
#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "tymbra/error/tymbra_error.hpp"

namespace tymbra::util::utils {

// `size` zeros with `data` copied from position (size - data.size()) / 2 on. Fails with
// InvalidParameter `size` when size < data.size().
[[nodiscard]] std::expected<std::vector<float>, error::TymbraError> pad_center(std::span<const float> data,
                                                                               std::size_t size);

}  // namespace tymbra::util::utils
