/*
 * Finds section changes by sliding a checkerboard kernel along the diagonal of the timbre's
 * self-similarity and picking peaks in the response. The vectors are first centred and normalised,
 * then compared within a narrow band, scored, scaled to a maximum of 1 and thresholded. Each stage
 * relies on the one before: an empty result from normalising or scaling ends the search, which
 * keeps the threshold from dividing by a zero count.
 */
#include "tymbra/structure/detail/novelty.hpp"

#include <algorithm>
#include <cmath>

namespace tymbra::structure::detail {
namespace {

constexpr std::size_t kMinWindows = 32;
// The kernel size is also the width of the similarity band, which covers index differences from 0
// to 15.
constexpr std::size_t kKernel = 16;
constexpr std::size_t kHalfKernel = kKernel / 2;
constexpr std::size_t kMinSeparation = 16;
constexpr std::size_t kMaxBoundaries = 11;

float norm(const Timbre& x) {
  float sum = 0.0f;
  for (const float v : x) sum += v * v;
  return std::sqrt(sum);
}

float dot(const Timbre& a, const Timbre& b) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

using Kernel = std::array<std::array<float, kKernel>, kKernel>;

// Gaussian-tapered checkerboard: positive where both offsets share a side of the centre.
Kernel checkerboard() {
  Kernel k{};
  for (std::size_t r = 0; r < kKernel; ++r) {
    for (std::size_t c = 0; c < kKernel; ++c) {
      // The centre lies between cells 7 and 8, so offsets run from -7.5 to 7.5 and are never 0.
      // The four quadrants cancel, so uniform similarity gives a response of about 0.
      const float u = static_cast<float>(r) - 7.5f, v = static_cast<float>(c) - 7.5f;
      const float uv = u * v;
      const float sign = uv > 0.0f ? 1.0f : (uv < 0.0f ? -1.0f : 0.0f);
      k[r][c] = sign * std::exp(-(u * u + v * v) / 32.0f);
    }
  }
  return k;
}

// The timbre vectors centred on their mean and scaled to unit length; empty when the timbre
// varies too little to segment.
std::vector<Timbre> normalised_deviations(const std::vector<Timbre>& x) {
  Timbre mean{};
  for (std::size_t i = 0; i < mean.size(); ++i) {
    float sum = 0.0f;
    for (const Timbre& v : x) sum += v[i];
    mean[i] = sum / static_cast<float>(x.size());
  }
  std::vector<Timbre> z(x.size());
  float largest_deviation = 0.0f, largest_norm = 0.0f;
  for (std::size_t k = 0; k < x.size(); ++k) {
    for (std::size_t i = 0; i < mean.size(); ++i) z[k][i] = x[k][i] - mean[i];
    // One NaN in the input makes that component's mean NaN, and with it all these norms. std::max
    // then keeps its first argument, so the deviation stays 0 and the check below returns an empty
    // result.
    largest_deviation = std::max(largest_deviation, norm(z[k]));
    largest_norm = std::max(largest_norm, norm(x[k]));
  }
  // The deviation must pass an absolute and a relative limit: with a largest norm of 200 it has to
  // exceed 2.
  if (!(largest_deviation > 0.001f) || !(largest_deviation > 0.01f * std::max(largest_norm, 1e-6f))) return {};
  for (Timbre& v : z) {
    const float n = norm(v);
    // A vector that sits on the mean has no direction; leaving it near zero avoids a division by
    // zero and makes it similar to nothing.
    if (n > 1e-9f) {
      for (float& e : v) e /= n;
    }
  }
  return z;
}

// Self-similarity kept only within the kernel's reach: band[i * 16 + d] = z_i . z_(i+d), d < 16.
// The novelty scan never looks further from the diagonal, so the full count x count matrix
// is never needed.
class BandedSimilarity {
 public:
  explicit BandedSimilarity(const std::vector<Timbre>& z) : count_(z.size()), band_(z.size() * kKernel, 0.0f) {
    for (std::size_t i = 0; i < count_; ++i) {
      // Entries past the last window keep their initial 0.
      for (std::size_t d = 0; d < kKernel && i + d < count_; ++d) band_[i * kKernel + d] = dot(z[i], z[i + d]);
    }
  }
  // Uses symmetry to read the stored half: at(20, 17) reads entry 17 * 16 + 3 = 275. The indices
  // must be less than 16 apart, or the offset runs into another row.
  float at(std::size_t i, std::size_t j) const {
    return i <= j ? band_[i * kKernel + (j - i)] : band_[j * kKernel + (i - j)];
  }

 private:
  std::size_t count_;
  std::vector<float> band_;
};

std::vector<float> novelty(const std::vector<Timbre>& z) {
  const BandedSimilarity s(z);
  const Kernel kernel = checkerboard();
  std::vector<float> n(z.size(), 0.0f);
  // The kernel covers windows i - 8 to i + 7, so i is the first window after the possible change.
  // With 40 windows, i runs from 8 to 32 and the edges keep novelty 0.
  for (std::size_t i = kHalfKernel; i + kHalfKernel <= z.size(); ++i) {
    float sum = 0.0f;
    for (std::size_t r = 0; r < kKernel; ++r) {
      for (std::size_t c = 0; c < kKernel; ++c) sum += kernel[r][c] * s.at(i - kHalfKernel + r, i - kHalfKernel + c);
    }
    n[i] = sum;
  }
  return n;
}

// Novelty scaled to its maximum; empty when there is no positive novelty.
std::vector<float> scaled(std::vector<float> n) {
  float largest = 0.0f;
  for (const float v : n) largest = std::max(largest, v);
  if (largest <= 1e-6f) return {};
  for (float& v : n) v = std::max(0.0f, v / largest);
  return n;
}

float peak_threshold(const std::vector<float>& n) {
  float sum = 0.0f;
  std::size_t count = 0;
  for (const float v : n) {
    if (v > 0.0f) {
      sum += v;
      ++count;
    }
  }
  const float mean = sum / static_cast<float>(count);
  float squares = 0.0f;
  for (const float v : n) {
    if (v > 0.0f) squares += (v - mean) * (v - mean);
  }
  return std::max(mean + 2.0f * std::sqrt(squares / static_cast<float>(count)), 0.25f);
}

}  // namespace

std::vector<std::size_t> pick_boundaries(const std::vector<Timbre>& timbre) {
  if (timbre.size() < kMinWindows) return {};
  const auto z = normalised_deviations(timbre);
  if (z.empty()) return {};
  const auto n = scaled(novelty(z));
  if (n.empty()) return {};  // a positive maximum guarantees positive values for the threshold
  const float threshold = peak_threshold(n);
  std::vector<std::size_t> peaks;
  for (std::size_t i = 1; i + 1 < n.size(); ++i) {
    // The strict test on the left and the loose one on the right pick the first window of a
    // plateau: 0.2, 0.9, 0.9, 0.3 gives one peak, at the first 0.9.
    if (n[i] >= threshold && n[i] > n[i - 1] && n[i] >= n[i + 1]) peaks.push_back(i);
  }
  std::stable_sort(peaks.begin(), peaks.end(), [&](std::size_t a, std::size_t b) { return n[a] > n[b]; });
  std::vector<std::size_t> accepted;
  // Going from strongest to weakest lets a strong peak displace weaker neighbours. Peaks at 100,
  // 110 and 120 in falling strength keep 100 and 120, since the rejected 110 blocks nothing.
  for (const std::size_t p : peaks) {
    const bool apart = std::all_of(accepted.begin(), accepted.end(), [&](std::size_t q) {
      // Subtracts the smaller index from the larger because the unsigned difference would
      // otherwise wrap round.
      return (p > q ? p - q : q - p) >= kMinSeparation;
    });
    if (!apart) continue;
    accepted.push_back(p);
    if (accepted.size() == kMaxBoundaries) break;
  }
  // Acceptance went by strength, so the indices have to be put back in time order.
  std::sort(accepted.begin(), accepted.end());
  return accepted;
}

}  // namespace tymbra::structure::detail
