#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "common/hash/siphash13.hpp"
#include "ombrel/datatypes/value.hpp"

namespace ombrel::datatypes {

// Fast unkeyed hasher over machine words (multiply-rotate mixing). Not resistant to chosen
// keys: for maps whose keys come from untrusted input use SipHasher13 with a random key.
class FastHasher {
 public:
  void write_u8(std::uint8_t b) { add(b); }
  void write_u32(std::uint32_t w) { add(w); }
  void write_u64(std::uint64_t w) { add(w); }
  void write_usize(std::size_t w) { add(w); }
  void write_bytes(std::string_view bytes);
  // The hash of everything written, with the high bits folded into the low ones.
  std::uint64_t finish() const { return state_ ^ (state_ >> 29); }

 private:
  static constexpr std::uint64_t kSeed = 0x517cc1b727220a95ULL;
  void add(std::uint64_t w) { state_ = (std::rotl(state_, 5) ^ w) * kSeed; }
  std::uint64_t state_ = 0;
};

using SipHasher13 = common::hash::SipHasher13;

// Feeds `value` into the hasher: its kind index, then its payload. Equal values (==) feed
// equal sequences; floats are canonicalised (every NaN alike, -0.0 as 0.0).
void hash_value(FastHasher& hasher, const Value& value);
void hash_value(SipHasher13& hasher, const Value& value);
// A list of values used as one key: the count, then each value.
void hash_values(FastHasher& hasher, std::span<const Value> values);
void hash_values(SipHasher13& hasher, std::span<const Value> values);

// The fast unkeyed hash, for hash maps keyed by Value.
struct ValueHash {
  std::size_t operator()(const Value& value) const {
    FastHasher h;
    hash_value(h, value);
    return h.finish();
  }
};

// SipHash-1-3 with a random key drawn when the functor is made, so each map gets its own.
class KeyedValueHash {
 public:
  KeyedValueHash();
  std::size_t operator()(const Value& value) const;

 private:
  std::uint64_t k0_, k1_;
};

}  // namespace ombrel::datatypes
