#pragma once
#include <cstdint>
#include <span>

namespace common::hash {

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, initial value and final complement all
// ones): the check value of "123456789" is 0xE3069283. `crc` continues an earlier result over
// bytes that follow it. Uses the processor's CRC instruction when it has one.
[[nodiscard]] std::uint32_t crc32c(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);
// The CRC-32C of bytes A followed by bytes B, from `first` = crc32c(A), `second` = crc32c(B)
// and the size of B: so that parts of one input can be checked apart and joined.
[[nodiscard]] std::uint32_t crc32c_combine(std::uint32_t first, std::uint32_t second, std::uint64_t second_size);

}  // namespace common::hash
