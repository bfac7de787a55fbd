/*
 * Turns a track analysis into a fixed-length vector of scaled descriptors and measures how far
 * apart two such vectors are. The helpers append their values to one output vector in a fixed
 * sequence, and a missing descriptor still appends a substitute, so a component's index has the
 * same meaning for all tracks. The distance looks up its weights by that index, so the order of
 * the appends and the weight table must change together.
 */
#include "tymbra/similarity/embedding.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <string_view>

#include "tymbra/analyze/track_analysis.hpp"
#include "tymbra/perceptual/beat_intervals.hpp"

namespace tymbra::similarity {
namespace {

// x clamped to [0, 1], with any non-finite result read as 0.
float unit(float x) {
  // Infinities are clamped to 0 or 1 here, which leaves NaN as the one input that reaches the zero
  // fallback below.
  const float clamped = std::isnan(x) ? x : std::clamp(x, 0.0f, 1.0f);
  return std::isfinite(clamped) ? clamped : 0.0f;
}
float finite_or(float x, float fallback) { return std::isfinite(x) ? x : fallback; }
// An absent value and a non-finite one both take the fallback; unlike in unit, infinity is not
// read as an end of the range.
float unit_or(const std::optional<float>& x, float fallback) {
  return std::clamp(x ? finite_or(*x, fallback) : fallback, 0.0f, 1.0f);
}
// A vector too short to hold element i counts as absent.
float element_or_zero(const std::optional<std::vector<float>>& values, std::size_t i) {
  return values && i < values->size() ? (*values)[i] : 0.0f;
}

void push_mfcc(const analyze::TrackAnalysis& a, std::vector<float>& out) {
  // The substitute -180 is also the centre of the scaling below, so a missing coefficient gives
  // tanh(0) and lands on 0.5. A value of -60 gives tanh(1), about 0.88.
  const float c0 = a.mfcc_mean && !a.mfcc_mean->empty() ? (*a.mfcc_mean)[0] : -180.0f;
  out.push_back(0.5f + 0.5f * std::tanh(std::isfinite(c0) ? (c0 + 180.0f) / 120.0f : 0.0f));
  for (std::size_t k = 1; k <= 12; ++k) {
    const float c = element_or_zero(a.mfcc_mean, k);
    out.push_back(0.5f + 0.5f * std::tanh(std::isfinite(c) ? c / 30.0f : 0.0f));
  }
}

// The tempo's position within its octave [60, 180), on a log scale from 0 to 1.
float tempo_position(float bpm) {
  // Zero would stay zero under doubling and infinity would stay infinite under halving, so either
  // would keep a loop below from ending.
  if (!std::isfinite(bpm) || !(bpm > 0.0f)) return 0.0f;
  while (bpm < 60.0f) bpm *= 2.0f;
  while (bpm >= 180.0f) bpm *= 0.5f;
  // The divisor is log2(3), the width of the range from 60 to 180. Tempos 50 and 200 both fold to
  // 100 and give about 0.46, while 80 and 160 are both inside the range already and stay apart.
  return std::log2(bpm / 60.0f) / 1.5849625f;
}

// A variation of 0.2 gives 0.8; a variation of 1 or more, or none available, gives 0.
float beat_regularity(const std::vector<std::size_t>& beats) {
  const auto cv = perceptual::beat_interval_variation(beats);
  return cv ? std::clamp(1.0f - *cv, 0.0f, 1.0f) : 0.0f;
}

// Position of a sharp-spelled tonic on the circle of fifths.
std::optional<int> fifths_position(std::string_view tonic) {
  constexpr std::array<std::string_view, 12> kCircle = {"C", "G", "D", "A", "E", "B",
                                                        "F#", "C#", "G#", "D#", "A#", "F"};
  for (std::size_t k = 0; k < kCircle.size(); ++k) {
    if (kCircle[k] == tonic) return static_cast<int>(k);
  }
  return std::nullopt;
}

// Length in bytes of the Unicode white-space character at the start of `text`, 0 if none.
std::size_t white_space_length(std::string_view text) {
  // The text must not be empty, since byte 0 is read unconditionally; tokens calls this only while
  // bytes remain.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(0);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0d)) return 1;
  if (text.size() >= 2 && b0 == 0xc2 && (byte(1) == 0x85 || byte(1) == 0xa0)) return 2;
  if (text.size() < 3) return 0;
  // Joins the payload bits of a three-byte UTF-8 sequence: E3 80 80 gives 0x3000. The value means
  // something only once the next line has confirmed the lead and continuation bytes.
  const unsigned code = ((b0 & 0x0fu) << 12) | ((byte(1) & 0x3fu) << 6) | (byte(2) & 0x3fu);
  if ((b0 & 0xf0u) != 0xe0u || (byte(1) & 0xc0u) != 0x80u || (byte(2) & 0xc0u) != 0x80u) return 0;
  const bool space = code == 0x1680 || (code >= 0x2000 && code <= 0x200a) || code == 0x2028 || code == 0x2029 ||
                     code == 0x202f || code == 0x205f || code == 0x3000;
  return space ? 3 : 0;
}

// The non-empty words of `text` between runs of Unicode white space.
std::vector<std::string_view> tokens(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    const std::size_t space = white_space_length(text.substr(i));
    if (space == 0) {
      // Moving one byte at a time is enough, because a UTF-8 continuation byte cannot start any of
      // the sequences recognised as white space. The words are views into the text, which must
      // outlive them.
      ++i;
      continue;
    }
    if (i > start) words.push_back(text.substr(start, i - start));
    i += space;
    start = i;
  }
  if (i > start) words.push_back(text.substr(start, i - start));
  return words;
}

// Ignores case for ASCII letters and needs the whole word, so "Minor" matches but "min" does not.
bool is_minor_word(std::string_view word) {
  constexpr std::string_view kMinor = "minor";
  if (word.size() != kMinor.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = (word[i] >= 'A' && word[i] <= 'Z') ? static_cast<char>(word[i] - 'A' + 'a') : word[i];
    if (c != kMinor[i]) return false;
  }
  return true;
}

void push_key(const std::optional<std::string>& key, std::vector<float>& out) {
  const auto words = key ? tokens(*key) : std::vector<std::string_view>{};
  const auto position = words.empty() ? std::nullopt : fifths_position(words[0]);
  if (!position) {
    // The point (0.5, 0.5) is the centre of the circle, equally far from all twelve tonics, so an
    // unknown key favours none of them.
    out.insert(out.end(), {0.5f, 0.5f, 1.0f});
    return;
  }
  // Using sine and cosine keeps F, at position 11, next to C at 0. "A minor" has position 3, a
  // quarter turn, and gives 1.0, 0.5 and mode 0.
  const float theta = 2.0f * std::numbers::pi_v<float> * static_cast<float>(*position) / 12.0f;
  out.push_back(0.5f + 0.5f * std::sin(theta));
  out.push_back(0.5f + 0.5f * std::cos(theta));
  out.push_back(words.size() > 1 && is_minor_word(words[1]) ? 0.0f : 1.0f);
}

void push_spectral(const analyze::TrackAnalysis& a, std::vector<float>& out) {
  for (std::size_t k = 0; k < 12; ++k) {
    const bool present = a.chroma_mean && k < a.chroma_mean->size();
    out.push_back(present ? std::clamp(finite_or((*a.chroma_mean)[k], 0.0f), 0.0f, 1.0f) : 0.0f);
  }
  for (std::size_t k = 0; k < 6; ++k) out.push_back(unit(element_or_zero(a.spectral_contrast_mean, k) / 5.0f));
  // Maps 500 to 5000 onto 0 to 1, so 2750 gives 0.5; values outside are clamped.
  out.push_back(unit((a.spectral_centroid_mean - 500.0f) / 4500.0f));
  out.push_back(a.spectral_bandwidth_mean ? unit((*a.spectral_bandwidth_mean - 500.0f) / 3500.0f) : 0.0f);
  out.push_back(a.spectral_rolloff_mean ? unit(*a.spectral_rolloff_mean / 8000.0f) : 0.0f);
  out.push_back(a.spectral_flatness_mean ? unit(*a.spectral_flatness_mean * 4.0f) : 0.0f);
}

}  // namespace

std::vector<float> embed(const analyze::TrackAnalysis& a) {
  std::vector<float> out;
  out.reserve(kEmbeddingSize);
  push_mfcc(a, out);
  push_spectral(a, out);
  out.push_back(tempo_position(a.bpm));
  out.push_back(unit(a.onset_density / 12.0f));
  out.push_back(unit_or(a.danceability, 0.5f));
  out.push_back(beat_regularity(a.beats));
  // Maps -40 to 0 LUFS onto 0 to 1: -14 gives 26 / 40 = 0.65.
  out.push_back(unit((a.loudness_lufs + 40.0f) / 40.0f));
  out.push_back(unit(a.dynamic_range_db / 30.0f));
  out.push_back(unit_or(a.dissonance, 0.0f));
  out.push_back(a.chord_change_rate ? unit(*a.chord_change_rate * 0.25f) : 0.0f);
  push_key(a.key, out);
  out.push_back(unit_or(a.energy, 0.5f));
  out.push_back(unit_or(a.valence, 0.5f));
  return out;
}

float distance(std::span<const float> a, std::span<const float> b) {
  // The count comes from `a` alone, so a shorter `b` would be read past its end.
  const std::size_t n = std::min(a.size(), kEmbeddingSize);
  if (n == 0) return 1.0f;
  const bool weighted = a.size() == kEmbeddingSize;
  float weighted_sum = 0.0f, weight_sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float d = finite_or(a[i], 0.0f) - finite_or(b[i], 0.0f);
    const float w = weighted ? SIMILARITY_WEIGHTS[i] : 1.0f;
    weighted_sum += w * d * d;
    weight_sum += w;
  }
  if (weight_sum <= 0.0f) return 1.0f;
  // Dividing by the weight sum keeps the scale independent of the weights. Two embeddings that
  // differ by 1 in tempo alone, weight 2.0, are sqrt(2 / 37.1), about 0.23, apart.
  return std::sqrt(std::min(1.0f, std::max(0.0f, weighted_sum / weight_sum)));
}

}  // namespace tymbra::similarity
