// AVX-512 kernel: sixteen inputs hashed side by side. Everything below the target
// pragma is compiled for AVX-512F and runs only when the processor reports it.
#include <cstdint>

#pragma GCC target("avx512f")
// GCC 12 reports the deliberately undefined start value inside its own shuffle
// intrinsics as maybe-uninitialized.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "common/hash/detail/blake3_rounds.hpp"

namespace common::hash::detail {
namespace {

using V16 = std::uint32_t __attribute__((vector_size(64)));

// Loads 64 bytes at `offset` from each of the 16 inputs as 16 vectors of word j.
void load_transposed16(const std::uint8_t* const* inputs, std::size_t offset, V16 m[16]) {
  __m512i r[16];
  for (int i = 0; i < 16; ++i) {
    // Sixteen streams 1 KiB apart outrun the hardware prefetcher; ask four blocks ahead.
    _mm_prefetch(reinterpret_cast<const char*>(inputs[i] + offset + 256), _MM_HINT_T0);
    r[i] = _mm512_loadu_si512(inputs[i] + offset);
  }
  __m512i pairs_lo[8], pairs_hi[8];
  for (int i = 0; i < 8; ++i) {
    pairs_lo[i] = _mm512_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
    pairs_hi[i] = _mm512_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
  }
  // quads[q][j]: rows 4q..4q+3 of column 4k+j in 128-bit lane k.
  __m512i quads[4][4];
  for (int q = 0; q < 4; ++q) {
    quads[q][0] = _mm512_unpacklo_epi64(pairs_lo[2 * q], pairs_lo[2 * q + 1]);
    quads[q][1] = _mm512_unpackhi_epi64(pairs_lo[2 * q], pairs_lo[2 * q + 1]);
    quads[q][2] = _mm512_unpacklo_epi64(pairs_hi[2 * q], pairs_hi[2 * q + 1]);
    quads[q][3] = _mm512_unpackhi_epi64(pairs_hi[2 * q], pairs_hi[2 * q + 1]);
  }
  for (int j = 0; j < 4; ++j) {
    // Lanes 0 and 2 (even) or 1 and 3 (odd) of two quads, then of the two results.
    const __m512i even01 = _mm512_shuffle_i32x4(quads[0][j], quads[1][j], 0x88);
    const __m512i odd01 = _mm512_shuffle_i32x4(quads[0][j], quads[1][j], 0xdd);
    const __m512i even23 = _mm512_shuffle_i32x4(quads[2][j], quads[3][j], 0x88);
    const __m512i odd23 = _mm512_shuffle_i32x4(quads[2][j], quads[3][j], 0xdd);
    m[j] = reinterpret_cast<V16>(_mm512_shuffle_i32x4(even01, even23, 0x88));
    m[8 + j] = reinterpret_cast<V16>(_mm512_shuffle_i32x4(even01, even23, 0xdd));
    m[4 + j] = reinterpret_cast<V16>(_mm512_shuffle_i32x4(odd01, odd23, 0x88));
    m[12 + j] = reinterpret_cast<V16>(_mm512_shuffle_i32x4(odd01, odd23, 0xdd));
  }
}

}  // namespace

void hash16_avx512(const HashManyArgs& args) {
  hash_lanes<V16, 16>(args, [&args](std::size_t offset, V16 m[16]) { load_transposed16(args.inputs, offset, m); });
}

}  // namespace common::hash::detail
