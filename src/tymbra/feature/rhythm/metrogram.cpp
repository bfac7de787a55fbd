#include "tymbra/feature/rhythm/metrogram.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "tymbra/beat/beat_track.hpp"
#include "tymbra/dsp/sliding_spectrum.hpp"
#include "tymbra/onset/onset_strength.hpp"

namespace tymbra::feature::rhythm {
namespace {

using error::TymbraError;

// Bins this close to the beat bin belong to the beat line (the Hann window's main lobe).
constexpr float kBeatGuard = 2.0f;
// Bar-line evidence (as a fraction of the beat line's power) below which a pulse has no bar
// accent, and at which a metre is fully confident.
constexpr float kMinEvidence = 0.003f;
constexpr float kFullEvidence = 0.03f;
// Scores within this fraction of the best one tie, and the shorter bar wins.
constexpr float kTieMargin = 0.15f;
// The share of a bar's score a multiple's own lines need to make the bar that long.
constexpr float kLongerBar = 0.2f;

// Whether j is coprime to r + 2, for the 2 (r + 2) - 1 line fractions j / (r + 2) of row r.
constexpr auto kOwnLine = [] {
  std::array<std::array<bool, 2 * (kMetreRows + 1)>, kMetreRows> own{};
  for (std::size_t r = 0; r < kMetreRows; ++r) {
    for (std::size_t j = 1; j < 2 * (r + 2); ++j) own[r][j] = std::gcd(j, r + 2) == 1;
  }
  return own;
}();

// A window's beat bin: the strongest bin within 5 % of `expected`, refined by the parabola
// through it and its neighbours; none when that bin is no peak (the window has no beat line).
// Needs at least three bins.
std::optional<float> beat_bin(std::span<const float> magnitude, float expected) {
  const std::size_t last = magnitude.size() - 2;
  const auto bin = [&](float at) { return std::clamp(static_cast<std::size_t>(std::max(at, 0.0f)), std::size_t{1}, last); };
  const std::size_t low = bin(std::floor(expected * 0.95f)), high = std::max(low, bin(std::ceil(expected * 1.05f)));
  std::size_t k = low;
  for (std::size_t i = low + 1; i <= high; ++i) {
    if (magnitude[i] > magnitude[k]) k = i;
  }
  const float before = magnitude[k - 1], peak = magnitude[k], after = magnitude[k + 1];
  if (!(peak > before && peak > after)) return std::nullopt;
  const float curvature = before - 2.0f * peak + after;
  return static_cast<float>(k) + std::clamp(0.5f * (before - after) / curvature, -0.5f, 0.5f);
}

// Row r holds the evidence for bar lines every r + 2 beats that no shorter bar explains: the
// mean excess power, over the envelope's mean below twice the beat tempo, of the spectral lines
// at j / (r + 2) beats per bar line for j coprime to r + 2 (the other fractions belong to a
// shorter bar: the half of a 4-beat bar is the line of a 2-beat one), as a fraction of the beat
// line's power. A line's power is interpolated between the two bins around its frequency.
// Lines within the beat's main lobe, below bin 2 (the window's mean) or at twice the beat are
// left out; a row with no line left, and every row of a window without a beat line, is 0.
void fill_column(types::Matrix& m, std::size_t column, std::span<const float> magnitude, float expected_beat) {
  if (magnitude.size() < 3) return;
  const auto found = beat_bin(magnitude, expected_beat);
  if (!found) return;
  const float beat = *found;
  const auto power = [&](std::size_t k) { return static_cast<double>(magnitude[k]) * magnitude[k]; };
  const auto usable = [&](float x) {
    return x >= 2.0f && std::fabs(x - beat) > kBeatGuard && x < 2.0f * beat - kBeatGuard &&
           x + 1.0f < static_cast<float>(magnitude.size());
  };
  double used = 0.0;
  std::size_t count = 0;
  // No bin from twice the beat up is usable: the walk stops there.
  for (std::size_t k = 2; k < magnitude.size() && static_cast<float>(k) < 2.0f * beat - kBeatGuard; ++k) {
    if (!usable(static_cast<float>(k))) continue;
    used += power(k);
    ++count;
  }
  const double beat_power = power(static_cast<std::size_t>(std::lround(beat)));
  if (count == 0 || !(beat_power > 0.0)) return;
  const double mean = used / static_cast<double>(count);
  for (std::size_t r = 0; r < kMetreRows; ++r) {
    const std::size_t beats = r + 2;
    double excess = 0.0;
    std::size_t lines = 0;
    for (std::size_t j = 1; j < 2 * beats; ++j) {
      const float x = static_cast<float>(j) * beat / static_cast<float>(beats);
      if (!kOwnLine[r][j] || !usable(x)) continue;
      const auto below = static_cast<std::size_t>(x);
      const double fraction = x - static_cast<float>(below);
      excess += (1.0 - fraction) * power(below) + fraction * power(below + 1) - mean;
      ++lines;
    }
    m.at(r, column) = lines == 0 ? 0.0f : static_cast<float>(excess / static_cast<double>(lines) / beat_power);
  }
}

// How many of the lowest bins fill_column reads of windows whose beat is expected at bin
// `expected`: the beat's search reaches one bin past the (clamped) ceiling of 1.05 `expected`,
// the beat is at most half a bin past that ceiling, and the mean and the lines stop below twice it.
std::size_t bins_read(float expected, std::size_t bins) {
  if (!(expected >= 0.0f) || !std::isfinite(expected)) return bins;
  const float ceiling = std::min(std::ceil(expected * 1.05f), static_cast<float>(bins - 2));
  const std::size_t highest = std::max<std::size_t>(1, static_cast<std::size_t>(ceiling));
  return std::min(bins, 2 * highest + 2);
}

// The beat tempo `bpm` as a fractional bin of a `win_length` window.
float beat_bin_of(float bpm, std::uint32_t sample_rate, std::size_t win_length) {
  return bpm * static_cast<float>(win_length * 512) / (static_cast<float>(sample_rate) * 60.0f);
}

// The bar-line evidence of each bar length: the mean over all its bar lines, those its shorter
// divisors explain included, so each row is an average over its lines and a long bar gains
// nothing from merely having more of them. A bar of n beats has 2 * phi(n) lines of its own.
std::array<float, kMetreRows> bar_scores(const std::array<float, kMetreRows>& own) {
  constexpr std::array<float, kMetreRows> kOwnLines = {2, 4, 4, 8, 4, 12};
  std::array<float, kMetreRows> scores{};
  for (std::size_t r = 0; r < kMetreRows; ++r) {
    float sum = 0.0f, lines = 0.0f;
    for (std::size_t d = 0; d <= r; ++d) {
      if ((r + 2) % (d + 2) != 0) continue;
      sum += kOwnLines[d] * own[d];
      lines += kOwnLines[d];
    }
    scores[r] = sum / lines;
  }
  return scores;
}

// A bar of `chosen` whose multiple has accents of its own (a 4/4 bar over its half-bar pulse)
// is that multiple: the one whose own lines are strongest, when they reach kLongerBar of the
// bar's score.
std::size_t with_longer_accents(const std::array<float, kMetreRows>& own, std::size_t chosen, float score) {
  std::size_t longer = chosen;
  float strongest = kLongerBar * score;
  for (std::size_t r = chosen + 1; r < kMetreRows; ++r) {
    if ((r + 2) % (chosen + 2) == 0 && own[r] >= strongest) {
      longer = r;
      strongest = own[r];
    }
  }
  return longer;
}

}  // namespace

std::expected<types::Matrix, TymbraError> metrogram(std::optional<std::span<const float>> signal,
                                                    std::optional<std::span<const float>> onset_envelope,
                                                    std::uint32_t sample_rate, std::size_t win_length) {
  auto envelope = onset::given_or_computed_envelope(signal, onset_envelope, sample_rate, "provide y or onset_envelope");
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  const std::size_t n = envelope->size();
  if (n < win_length) return std::unexpected(error::InsufficientData{win_length, n});
  auto tracked = beat::beat_track_detailed(std::nullopt, *envelope, sample_rate, std::nullopt, std::nullopt);
  if (!tracked) return std::unexpected(std::move(tracked.error()));
  return metrogram_at_tempo(*envelope, sample_rate, win_length, tracked->bpm_raw);
}

std::expected<types::Matrix, TymbraError> metrogram_at_tempo(std::span<const float> onset_envelope,
                                                             std::uint32_t sample_rate, std::size_t win_length,
                                                             float bpm_raw) {
  const std::size_t n = onset_envelope.size();
  if (n < win_length) return std::unexpected(error::InsufficientData{win_length, n});
  const std::size_t bins = win_length / 2 + 1;
  const float beat = beat_bin_of(bpm_raw, sample_rate, win_length);
  types::Matrix result(kMetreRows, n - win_length + 1);
  if (bins < 3) return result;  // too few bins for a beat line: every value is 0
  // The bins no window reads stay 0.
  std::vector<float> magnitude(bins, 0.0f);
  const std::span<float> read = std::span<float>(magnitude).first(bins_read(beat, bins));
  dsp::SlidingHannSpectrum spectrum(onset_envelope, win_length, read.size());
  for (std::size_t m = 0; m < result.cols; ++m) {
    if (m > 0) spectrum.advance();
    spectrum.magnitudes(read);
    fill_column(result, m, magnitude, beat);
  }
  return result;
}

std::pair<std::string, float> detect_time_signature(const types::Matrix& metrogram) {
  if (metrogram.rows != kMetreRows || metrogram.cols == 0) return {"4/4", 0.0f};
  std::array<float, kMetreRows> own{};
  for (std::size_t r = 0; r < kMetreRows; ++r) {
    float sum = 0.0f;
    for (const float v : metrogram.row(r)) sum += v;
    own[r] = sum / static_cast<float>(metrogram.cols);
  }
  const auto bar = bar_scores(own);
  std::size_t best = 0;
  for (std::size_t r = 1; r < kMetreRows; ++r) {
    if (bar[r] > bar[best]) best = r;
  }
  if (!(bar[best] > kMinEvidence)) return {"4/4", 0.0f};  // a pulse without bar accents
  // A longer bar needs clearly more evidence than a shorter one.
  std::size_t chosen = best;
  for (std::size_t r = best; r-- > 0;) {
    if (bar[r] >= (1.0f - kTieMargin) * bar[best]) chosen = r;
  }
  const float score = bar[chosen];
  chosen = with_longer_accents(own, chosen, score);
  float rival = 0.0f;
  for (std::size_t r = 0; r < kMetreRows; ++r) {
    if ((r + 2) % (chosen + 2) != 0 && (chosen + 2) % (r + 2) != 0) rival = std::max(rival, bar[r]);
  }
  const float margin = std::clamp((score - rival) / score, 0.0f, 1.0f);
  return {fmt::format("{}/4", chosen + 2), margin * std::min(1.0f, score / kFullEvidence)};
}

}  // namespace tymbra::feature::rhythm
