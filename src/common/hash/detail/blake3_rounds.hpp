#pragma once
// The BLAKE3 round function, written once for plain 32-bit words and for transposed
// state where each vector lane holds one input's word. The vector kernels include it
// after selecting their target, so `V` (a GCC vector of words) compiles to it.
#include <cstdint>

#include "common/hash/detail/blake3_impl.hpp"

namespace common::hash::detail {

template <class V, int N>
inline V rotr_words(V x) {
  return (x >> N) | (x << (32 - N));
}

template <class V>
inline void g_lanes(V* v, int a, int b, int c, int d, V x, V y) {
  v[a] += v[b] + x;
  v[d] = rotr_words<V, 16>(v[d] ^ v[a]);
  v[c] += v[d];
  v[b] = rotr_words<V, 12>(v[b] ^ v[c]);
  v[a] += v[b] + y;
  v[d] = rotr_words<V, 8>(v[d] ^ v[a]);
  v[c] += v[d];
  v[b] = rotr_words<V, 7>(v[b] ^ v[c]);
}

// The 7 rounds over the 16 state words v, with message words m.
template <class V>
inline void rounds(V v[16], const V m[16]) {
  // Unrolled, the schedule's indices become constants and the words stay in registers.
#pragma GCC unroll 7
  for (const auto& s : kMsgSchedule.rows) {
    g_lanes(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    g_lanes(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    g_lanes(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    g_lanes(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    g_lanes(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g_lanes(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g_lanes(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g_lanes(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
}

// Compresses one block in every lane: h is the chaining value, m the message words.
template <class V>
inline void compress_lanes(V h[8], const V m[16], V counter_lo, V counter_hi, std::uint32_t block_len,
                           std::uint32_t flags) {
  V v[16];
  for (int i = 0; i < 8; ++i) v[i] = h[i];
  for (int i = 0; i < 4; ++i) v[8 + i] = V{} + kIv[i];
  v[12] = counter_lo;
  v[13] = counter_hi;
  v[14] = V{} + block_len;
  v[15] = V{} + flags;
  rounds(v, m);
  for (int i = 0; i < 8; ++i) h[i] = v[i] ^ v[i + 8];
}

// Runs all blocks of `Lanes` inputs; `load_block` fills m with block b's transposed words.
template <class V, int Lanes, class LoadBlock>
inline void hash_lanes(const HashManyArgs& args, LoadBlock load_block) {
  V h[8];
  for (int i = 0; i < 8; ++i) h[i] = V{} + args.key[i];
  V counter_lo{}, counter_hi{};
  for (int i = 0; i < Lanes; ++i) {
    const std::uint64_t c = args.counter + (args.increment_counter ? static_cast<std::uint64_t>(i) : 0);
    counter_lo[i] = static_cast<std::uint32_t>(c);
    counter_hi[i] = static_cast<std::uint32_t>(c >> 32);
  }
  std::uint32_t flags = args.flags | args.flags_start;
  V m[16];
  for (std::size_t b = 0; b < args.blocks; ++b) {
    if (b + 1 == args.blocks) flags |= args.flags_end;
    load_block(b * kBlockLen, m);
    compress_lanes(h, m, counter_lo, counter_hi, kBlockLen, flags);
    flags = args.flags;
  }
  for (int lane = 0; lane < Lanes; ++lane) {
    std::uint32_t* out = reinterpret_cast<std::uint32_t*>(args.out + lane * kOutLen);  // little-endian words
    for (int w = 0; w < 8; ++w) out[w] = h[w][lane];
  }
}

}  // namespace common::hash::detail
