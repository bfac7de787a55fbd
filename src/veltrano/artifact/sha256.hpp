#pragma once
#include <array>
#include <cstdint>
#include <span>

namespace veltrano::artifact {

// A SHA-256 digest.
using Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of `bytes`. Pure; safe on any thread.
Digest sha256(std::span<const std::uint8_t> bytes);

}  // namespace veltrano::artifact
