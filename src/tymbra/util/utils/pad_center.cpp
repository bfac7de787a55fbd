/*
 * Centres a signal in a longer run of zeros.
 */
#include "tymbra/util/utils/pad_center.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tymbra::util::utils {

std::expected<std::vector<float>, error::TymbraError> pad_center(std::span<const float> data, std::size_t size) {
  // Checked first because the unsigned subtraction below would wrap.
  if (size < data.size()) {
    return std::unexpected(
        error::InvalidParameter{"size", fmt::format("target size {} < input length {}", size, data.size())});
  }
  std::vector<float> out(size, 0.0f);
  // An odd surplus puts the extra zero at the end: 3 values in 8 start at index 2.
  std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>((size - data.size()) / 2));
  return out;
}

}  // namespace tymbra::util::utils
