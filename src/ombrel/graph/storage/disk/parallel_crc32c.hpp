#pragma once
// The CRC-32C of several inputs at once: each is cut into pieces that oneTBB's workers check
// apart, and the pieces' results are joined in order.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"

namespace ombrel::graph::storage::disk {

using datatypes::IoError;

// One input: the first `size` bytes of the file open as `fd` (read with pread, so that a
// mapping of it gains no page), or, when `fd` is -1, `size` bytes of memory at `memory`.
struct Crc32cInput {
  int fd = -1;
  std::uint64_t size = 0;
  const std::uint8_t* memory = nullptr;

  static Crc32cInput of_file(int fd, std::uint64_t size) { return {fd, size, nullptr}; }
  static Crc32cInput of_memory(std::span<const std::uint8_t> bytes) { return {-1, bytes.size(), bytes.data()}; }
};

// Reads `into.size()` bytes of the file open as `fd` from `offset` with pread: the system's
// error, or InvalidData when the file ends first.
[[nodiscard]] std::expected<void, IoError> pread_exactly(int fd, std::uint64_t offset, std::span<std::uint8_t> into);

// The CRC-32C of each input, by pieces run in parallel; an input a piece of which could not
// be read has that piece's error (the first in its order): the system's, or InvalidData when
// the file ends before `size` bytes.
[[nodiscard]] std::vector<std::expected<std::uint32_t, IoError>> crc32c_in_parallel(std::span<const Crc32cInput> inputs);

}  // namespace ombrel::graph::storage::disk
