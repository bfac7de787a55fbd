#pragma once
#include <cstdint>
#include <span>

namespace common::hash {

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, initial value and final complement all
// ones): the check value of "123456789" is 0xE3069283. `crc` continues an earlier result over
// bytes that follow it. Uses the processor's CRC instruction when it has one.
[[nodiscard]] std::uint32_t crc32c(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

}  // namespace common::hash
