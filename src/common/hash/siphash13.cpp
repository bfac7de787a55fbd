#include "common/hash/siphash13.hpp"

#include <bit>
#include <cstring>

namespace common::hash {

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

namespace {
// The eight bytes at `p` as a little-endian word.
std::uint64_t word_le(const char* p) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
  v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
}
}  // namespace

void SipHasher13::compress(std::uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher13::write_le(std::uint64_t w, unsigned count) {
  // The `count` low bytes of `w` join the pending ones a word at a time: what fills the
  // pending word is compressed, the rest becomes the new pending bytes.
  length_ += count;
  if (count < 8) w &= (std::uint64_t{1} << (8 * count)) - 1;
  const unsigned room = 8 - tail_size_;
  if (count < room) {
    tail_ |= w << (8 * tail_size_);
    tail_size_ += count;
    return;
  }
  compress(tail_ | w << (8 * tail_size_));
  tail_size_ = count - room;
  tail_ = tail_size_ == 0 ? 0 : w >> (8 * room);
}

void SipHasher13::write_bytes(std::string_view bytes) {
  // Top up a pending partial word, then compress whole words straight from the input on local
  // copies of the state, which stay in registers.
  std::size_t i = 0;
  for (; tail_size_ != 0 && i < bytes.size(); ++i) write_le(static_cast<unsigned char>(bytes[i]), 1);
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const std::size_t words_start = i;
  for (; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t m = word_le(bytes.data() + i);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  v0_ = v0, v1_ = v1, v2_ = v2, v3_ = v3;
  length_ += i - words_start;
  for (; i < bytes.size(); ++i) write_le(static_cast<unsigned char>(bytes[i]), 1);
}

std::uint64_t SipHasher13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const std::uint64_t last = tail_ | (length_ & 0xFF) << 56;
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace common::hash
