#pragma once
#include <bit>
#include <cstdint>

namespace tymbra::dsp {

// Elementary functions written so that a loop over them vectorises (the library's are a call per
// value, and every frame needs thousands), each to within about one unit in the last place over
// the inputs it names.

// e^x for x <= 0: x is split into n ln 2 + r with |r| <= ln 2 / 2, e^r comes from a polynomial
// and 2^n from the exponent bits. Values below -87 count as -87 (e^-87 is below 2e-38).
inline float exp_of_negative(float x) {
  constexpr float kLog2e = 1.44269504f, kLn2High = 0.693359375f, kLn2Low = -2.12194440e-4f;
  constexpr float kRound = 12582912.0f;  // 1.5 * 2^23: adding it rounds to an integer
  const float clamped = x > -87.0f ? x : -87.0f;
  const float n = (clamped * kLog2e + kRound) - kRound;
  const float r = (clamped - n * kLn2High) - n * kLn2Low;
  float p = 1.9875691500e-4f;
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  const float er = p * r * r + r + 1.0f;
  const auto scale = std::bit_cast<float>((static_cast<std::int32_t>(n) + 127) << 23);
  return er * scale;
}

// ln x for a positive normal x: x = m 2^e with m in [sqrt(1/2), sqrt(2)), and ln m from a
// polynomial in m - 1, the e ln 2 added in two parts so that it rounds once.
inline float log_of_positive(float x) {
  const auto bits = std::bit_cast<std::int32_t>(x);
  const float fraction = std::bit_cast<float>((bits & 0x007fffff) | 0x3f000000);  // in [1/2, 1)
  const bool low = fraction < 0.70710678f;
  const auto e = static_cast<float>(((bits >> 23) & 0xff) - (low ? 127 : 126));
  const float m = (low ? fraction + fraction : fraction) - 1.0f;
  const float z = m * m;
  float y = 7.0376836292e-2f;
  y = y * m - 1.1514610310e-1f;
  y = y * m + 1.1676998740e-1f;
  y = y * m - 1.2420140846e-1f;
  y = y * m + 1.4249322787e-1f;
  y = y * m - 1.6668057665e-1f;
  y = y * m + 2.0000714765e-1f;
  y = y * m - 2.4999993993e-1f;
  y = y * m + 3.3333331174e-1f;
  y = y * m * z;
  y += -2.12194440e-4f * e;
  y += -0.5f * z;
  return (m + y) + 0.693359375f * e;
}

// cos(pi x) for x in [0, 1/2], from its Taylor series in (pi x)^2 up to the 14th power, whose
// remainder there is below 1e-10.
inline float cos_pi_of_fraction(float x) {
  const float t = 3.14159265f * x;
  const float t2 = t * t;
  float p = -1.0f / 87178291200.0f;
  p = p * t2 + 1.0f / 479001600.0f;
  p = p * t2 - 1.0f / 3628800.0f;
  p = p * t2 + 1.0f / 40320.0f;
  p = p * t2 - 1.0f / 720.0f;
  p = p * t2 + 1.0f / 24.0f;
  p = p * t2 - 0.5f;
  return p * t2 + 1.0f;
}

}  // namespace tymbra::dsp
