// AVX2 kernel: eight inputs hashed side by side. Everything below the target pragma
// is compiled for AVX2 and runs only when the processor reports it.
#include <cstdint>

#pragma GCC target("avx2")
#include <immintrin.h>

#include "common/hash/detail/blake3_rounds.hpp"

namespace common::hash::detail {
namespace {

using V8 = std::uint32_t __attribute__((vector_size(32)));

// Loads 64 bytes at `offset` from each of the 8 inputs as 16 vectors of word j.
void load_transposed8(const std::uint8_t* const* inputs, std::size_t offset, V8 m[16]) {
  for (int half = 0; half < 2; ++half) {
    __m256i r[8];
    for (int i = 0; i < 8; ++i) {
      if (half == 0) _mm_prefetch(reinterpret_cast<const char*>(inputs[i] + offset + 256), _MM_HINT_T0);
      r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inputs[i] + offset + 32 * half));
    }
    __m256i pairs_lo[4], pairs_hi[4];
    for (int i = 0; i < 4; ++i) {
      pairs_lo[i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
      pairs_hi[i] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
    // quads[q][j]: rows 4q..4q+3 of column 4k+j in 128-bit lane k.
    __m256i quads[2][4];
    for (int q = 0; q < 2; ++q) {
      quads[q][0] = _mm256_unpacklo_epi64(pairs_lo[2 * q], pairs_lo[2 * q + 1]);
      quads[q][1] = _mm256_unpackhi_epi64(pairs_lo[2 * q], pairs_lo[2 * q + 1]);
      quads[q][2] = _mm256_unpacklo_epi64(pairs_hi[2 * q], pairs_hi[2 * q + 1]);
      quads[q][3] = _mm256_unpackhi_epi64(pairs_hi[2 * q], pairs_hi[2 * q + 1]);
    }
    for (int j = 0; j < 4; ++j) {
      m[8 * half + j] = reinterpret_cast<V8>(_mm256_permute2x128_si256(quads[0][j], quads[1][j], 0x20));
      m[8 * half + 4 + j] = reinterpret_cast<V8>(_mm256_permute2x128_si256(quads[0][j], quads[1][j], 0x31));
    }
  }
}

}  // namespace

void hash8_avx2(const HashManyArgs& args) {
  hash_lanes<V8, 8>(args, [&args](std::size_t offset, V8 m[16]) { load_transposed8(args.inputs, offset, m); });
}

}  // namespace common::hash::detail
