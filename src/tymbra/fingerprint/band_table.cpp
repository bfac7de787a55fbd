/*
 * Turns each band's lower and upper frequency into an FFT bin range, rounding outwards so that
 * neighbouring bands can share a bin.
 */
#include "tymbra/fingerprint/band_table.hpp"

#include <algorithm>
#include <cmath>

namespace tymbra::fingerprint {
namespace {

constexpr float kRatio = 1.0591731f;  // (2000 / 300)^(1/33)
constexpr float kLowestHz = 300.0f;
constexpr float kBinWidth = 11025.0f / 2048.0f;
constexpr std::size_t kLastBin = 1024;

// x^n by repeated squaring over the bits of n, in single precision.
float power(float x, std::size_t n) {
  float result = 1.0f;
  for (; n > 0; n >>= 1) {
    if (n & 1) result *= x;
    x *= x;
  }
  return result;
}

std::size_t to_bin(float x) { return x < 0.0f ? 0 : static_cast<std::size_t>(x); }

}  // namespace

BandTable band_table() {
  BandTable table{};
  for (std::size_t b = 0; b < kBands; ++b) {
    // Band 0 runs from bin position 55.7 to 59.02, giving [55, 60); band 1 starts at 59.
    const std::size_t lo = std::min(to_bin(std::floor(power(kRatio, b) * kLowestHz / kBinWidth)), kLastBin);
    const std::size_t raw_hi = to_bin(std::ceil(power(kRatio, b + 1) * kLowestHz / kBinWidth));
    // A range keeps at least one bin, and its end stays within 1025, one past the last bin.
    const std::size_t hi = raw_hi <= lo ? lo + 1 : std::min(raw_hi, kLastBin + 1);
    table[b] = {lo, hi};
  }
  return table;
}

}  // namespace tymbra::fingerprint
