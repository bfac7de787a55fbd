/*
 * Turns a window description into its n samples, or into an error when the name is unknown or a
 * custom length differs. A description is first told apart by its variant alternative, then by its
 * lower-cased name, and ends in one of the family functions, which can also be called directly.
 * The families compute in float and share one shortcut for lengths 0 and 1, so their formulas run
 * only for n of 2 or more.
 */
#include "tymbra/dsp/windows/windows.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "common/overloaded.hpp"

namespace tymbra::dsp::windows {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kFourPi = 12.566371f;
constexpr int kBesselMaxTerms = 49;

std::string lower(const std::string& name) {
  std::string out = name;
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    // Only ASCII letters change, whatever the locale; other bytes, such as those of UTF-8 text,
    // pass through as they are.
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return out;
}

// n = 0 and n = 1 are the same for every family.
bool trivial(std::size_t n, std::vector<float>& out) {
  // On false `out` is untouched, and the caller still has to size it.
  if (n > 1) return false;
  out.assign(n, 1.0f);
  return true;
}

// Modified Bessel function of order 0 by its power series.
float bessel_i0(float z) {
  float sum = 1.0f;
  float term = 1.0f;
  const float half = z / 2.0f;
  // Term k is the previous one times (z / 2k)^2, which avoids separate powers and factorials: z =
  // 2 adds 1 + 1 + 0.25 + 0.0278 and so on, towards 2.28.
  for (int k = 1; k <= kBesselMaxTerms; ++k) {
    const float factor = half / static_cast<float>(k);
    term *= factor * factor;
    sum += term;
    // A term this small is far below float resolution of the sum, and for z = 0 the loop ends at k
    // = 1 with the sum still 1.
    if (term < 1e-16f * sum) break;
  }
  return sum;
}

std::vector<float> triangle(std::size_t n) {
  std::vector<float> w;
  if (trivial(n, w)) return w;
  w.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(i) / static_cast<float>(n);
    // n = 4 gives 0, 0.5, 1, 0.5: the closing 0 would be sample n, which a periodic window leaves
    // out.
    w[i] = x <= 0.5f ? 2.0f * x : 2.0f - 2.0f * x;
  }
  return w;
}

std::expected<std::vector<float>, error::TymbraError> named(const std::string& name, std::size_t n) {
  const std::string key = lower(name);
  static constexpr float kHann[] = {0.5f, 0.5f};
  static constexpr float kHamming[] = {0.54f, 0.46f};
  static constexpr float kBlackman[] = {0.42f, 0.5f, 0.08f};
  if (key == "hann" || key == "hanning") return general_cosine(n, kHann);
  if (key == "hamming") return general_cosine(n, kHamming);
  if (key == "blackman") return general_cosine(n, kBlackman);
  // Needs no shortcut for short lengths, since n ones are already right for 0 and 1.
  if (key == "ones" || key == "boxcar" || key == "rectangular") return std::vector<float>(n, 1.0f);
  if (key == "triang" || key == "triangular" || key == "bartlett") return triangle(n);
  if (key == "tukey") return tukey(n, 0.5f);
  if (key == "kaiser") return kaiser(n, 14.0f);
  if (key == "gaussian") return gaussian(n, 0.4f);
  // The message quotes the name as the caller wrote it, not the lower-cased key.
  return std::unexpected(error::InvalidParameter{"window", fmt::format("unknown window function: '{}'", name)});
}

// Knows only the families that take a parameter, so "hann" with a parameter is an unknown name
// here although named() accepts it.
std::expected<std::vector<float>, error::TymbraError> parameterized(const std::string& name, float p, std::size_t n) {
  const std::string key = lower(name);
  if (key == "tukey") return tukey(n, p);
  if (key == "kaiser") return kaiser(n, p);
  if (key == "gaussian") return gaussian(n, p);
  return std::unexpected(error::InvalidParameter{"window", fmt::format("unknown parameterized window: '{}'", name)});
}

}  // namespace

std::expected<std::vector<float>, error::TymbraError> get_window(const types::WindowSpec& spec, std::size_t n) {
  return std::visit(common::Overloaded{
                        [n](const types::NamedWindow& w) { return named(w.name, n); },
                        [n](const types::ParameterizedWindow& w) { return parameterized(w.name, w.parameter, n); },
                        [n](const types::CustomWindow& w) -> std::expected<std::vector<float>, error::TymbraError> {
                          // The return type is spelt out because the two returns differ in type,
                          // and std::visit needs the same result type from each alternative.
                          if (w.values.size() != n) {
                            return std::unexpected(
                                error::ShapeMismatch{std::to_string(n), std::to_string(w.values.size())});
                          }
                          return w.values;
                        }},
                    spec);
}

// Reads a[0] and a[1] once n exceeds 1, so at least two coefficients are needed; those past the
// third are ignored.
std::vector<float> general_cosine(std::size_t n, std::span<const float> a) {
  std::vector<float> w;
  if (trivial(n, w)) return w;
  w.resize(n);
  const float count = static_cast<float>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(i);
    float value = a[0] - a[1] * std::cos(kTwoPi * x / count);
    // The second harmonic is added, not subtracted: for Blackman the edge is 0.42 - 0.5 + 0.08 = 0
    // and the middle 0.42 + 0.5 + 0.08 = 1.
    if (a.size() > 2) value += a[2] * std::cos(kFourPi * x / count);
    w[i] = value;
  }
  return w;
}

std::vector<float> kaiser(std::size_t n, float beta) {
  std::vector<float> w;
  if (trivial(n, w)) return w;
  w.resize(n);
  const float denominator = bessel_i0(beta);
  for (std::size_t i = 0; i < n; ++i) {
    // r runs from -1 at i = 0 to 0 at i = n/2 and stays within [-1, 1], which keeps the square
    // root below real. The edge value is therefore 1 / I0(beta), not 0.
    const float r = 2.0f * static_cast<float>(i) / static_cast<float>(n) - 1.0f;
    w[i] = bessel_i0(beta * std::sqrt(1.0f - r * r)) / denominator;
  }
  return w;
}

std::vector<float> tukey(std::size_t n, float alpha) {
  std::vector<float> w;
  if (trivial(n, w)) return w;
  alpha = std::clamp(alpha, 0.0f, 1.0f);
  w.assign(n, 1.0f);
  if (alpha == 0.0f) return w;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(i) / static_cast<float>(n);
    // Each taper covers alpha / 2 of the length; samples between them keep the 1 assigned above. n
    // = 8 with alpha = 0.5 gives 0, 0.5, 1, 1, 1, 1, 1, 0.5.
    if (x < alpha / 2.0f) {
      w[i] = 0.5f * (1.0f - std::cos(kTwoPi * x / alpha));
    } else if (x > 1.0f - alpha / 2.0f) {
      w[i] = 0.5f * (1.0f - std::cos(kTwoPi * (1.0f - x) / alpha));
    }
  }
  return w;
}

std::vector<float> gaussian(std::size_t n, float std) {
  std::vector<float> w;
  if (trivial(n, w)) return w;
  w.resize(n);
  const float centre = static_cast<float>(n) / 2.0f;
  // Scales with n, so the shape is the same at each length: n = 10 and std = 0.4 give sigma 2, and
  // i = 3 gets exp(-0.5), about 0.61.
  const float sigma = std * static_cast<float>(n) / 2.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float z = (static_cast<float>(i) - centre) / sigma;
    // The parameter named std does not get in the way: a name before :: is looked up only among
    // namespaces, types and templates.
    w[i] = std::exp(-0.5f * z * z);
  }
  return w;
}

}  // namespace tymbra::dsp::windows
