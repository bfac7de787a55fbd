#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace common::hash {

// SipHash-1-3 keyed by two 64-bit words.
class SipHasher13 {
 public:
  SipHasher13(std::uint64_t k0, std::uint64_t k1);
  void write_u8(std::uint8_t b) { write_le(b, 1); }
  void write_u32(std::uint32_t w) { write_le(w, 4); }
  void write_u64(std::uint64_t w) { write_le(w, 8); }
  void write_usize(std::size_t w) { write_le(w, 8); }
  void write_bytes(std::string_view bytes);
  std::uint64_t finish() const;

 private:
  void write_le(std::uint64_t w, unsigned count);
  void compress(std::uint64_t m);
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;     // pending bytes, little endian
  unsigned tail_size_ = 0;     // number of pending bytes, below 8
  std::uint64_t length_ = 0;   // total bytes written
};

}  // namespace common::hash
