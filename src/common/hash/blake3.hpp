#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace common::hash {

inline constexpr std::size_t kBlake3DigestLen = 32;
using Blake3Digest = std::array<std::uint8_t, kBlake3DigestLen>;

// Incremental BLAKE3 hasher (standard unkeyed mode, 32-byte output). Uses the widest
// vector instructions the processor offers; the digest does not depend on them.
// Not thread-safe; a copy continues independently.
class Blake3 {
 public:
  Blake3();
  // Appends `bytes` to the hashed input.
  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything appended so far; the hasher stays usable.
  [[nodiscard]] Blake3Digest finalize() const;

 private:
  struct ChunkState {
    std::uint32_t cv[8];
    std::uint64_t chunk_counter;
    std::uint8_t buf[64];
    std::uint8_t buf_len;
    std::uint8_t blocks_compressed;
  };
  void reset_chunk(std::uint64_t chunk_counter);
  void update_chunk(const std::uint8_t* input, std::size_t len);
  void push_cv(const std::uint8_t cv[32], std::uint64_t chunk_counter);
  void merge_cv_stack(std::uint64_t total_chunks);
  std::size_t chunk_len() const;

  ChunkState chunk_;
  // Chaining values of completed subtrees; 54 levels cover 2^64 bytes.
  std::uint8_t cv_stack_[54 * 32];
  std::uint8_t cv_stack_len_ = 0;
};

// The BLAKE3 digest of `bytes` in one call.
[[nodiscard]] Blake3Digest blake3(std::span<const std::uint8_t> bytes);
// The digest as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string blake3_hex(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string blake3_hex(std::string_view bytes);
// Lower-case hexadecimal text of `bytes`, high nibble first.
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace common::hash
