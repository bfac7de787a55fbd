/*
 * Scores a 12-bin chroma vector against a major and a minor profile at all twelve rotations, and
 * reads a key estimate or a short ranking from the 24 correlations. Both detectors start from the
 * same score list, so they share its visiting order, which settles ties. The single estimate
 * measures confidence by the lead over the runner-up, while the ranked candidates report their own
 * clamped correlation. Candidates also carry a Camelot code, found by turning the tonic's name
 * back into a pitch class.
 */
#include "tymbra/perceptual/key.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tymbra/tonal/pitch_class.hpp"

namespace tymbra::perceptual {
namespace {

using Profile = std::array<float, 12>;

// Temperley-Kostka-Payne weights of the scale degrees above the tonic.
constexpr Profile kMajorProfile = {0.748f, 0.060f, 0.488f, 0.082f, 0.670f, 0.460f,
                                   0.096f, 0.715f, 0.104f, 0.366f, 0.057f, 0.400f};
constexpr Profile kMinorProfile = {0.712f, 0.084f, 0.474f, 0.618f, 0.049f, 0.460f,
                                   0.105f, 0.747f, 0.404f, 0.067f, 0.133f, 0.330f};

// Both tables are indexed by pitch class, with C at 0. A major key and its relative minor, nine
// semitones up, share a number: C major at index 0 is 8B and A minor at index 9 is 8A.
constexpr std::array<std::string_view, 12> CAMELOT_MAJOR = {"8B", "3B", "10B", "5B", "12B", "7B",
                                                            "2B", "9B", "4B",  "11B", "6B", "1B"};
constexpr std::array<std::string_view, 12> CAMELOT_MINOR = {"5A", "12A", "7A", "2A", "9A", "4A",
                                                            "11A", "6A", "1A", "8A", "3A", "10A"};

constexpr std::string_view kMajor = "major";
constexpr std::string_view kMinor = "minor";

struct Scored {
  std::size_t tonic;
  std::string_view mode;
  float correlation;
};

// The 24 keys in visiting order: tonic 0..11, major before minor.
std::vector<Scored> score_keys(std::span<const float> chroma) {
  std::vector<Scored> keys;
  keys.reserve(24);
  for (std::size_t tonic = 0; tonic < 12; ++tonic) {
    // The tonic doubles as the rotation, which lines up profile entry 0 with the tonic's own
    // chroma bin.
    keys.push_back({tonic, kMajor, pearson_correlation(chroma, kMajorProfile, tonic)});
    keys.push_back({tonic, kMinor, pearson_correlation(chroma, kMinorProfile, tonic)});
  }
  return keys;
}

// Matching is case-sensitive and covers naturals and one accidental; "B#" wraps up to 0 and "Cb"
// down to 11.
std::optional<std::size_t> tonic_pitch_class(std::string_view tonic) {
  if (tonic.size() == 1) {
    constexpr std::array<int, 7> kLetters = {9, 11, 0, 2, 4, 5, 7};  // A..G
    if (tonic[0] >= 'A' && tonic[0] <= 'G') return static_cast<std::size_t>(kLetters[tonic[0] - 'A']);
    return std::nullopt;
  }
  struct Spelling {
    std::string_view name;
    std::size_t pitch_class;
  };
  constexpr Spelling kTwoLetter[] = {{"B#", 0}, {"C#", 1},  {"Db", 1}, {"D#", 3}, {"Eb", 3}, {"Fb", 4},
                                     {"E#", 5}, {"F#", 6},  {"Gb", 6}, {"G#", 8}, {"Ab", 8}, {"A#", 10},
                                     {"Bb", 10}, {"Cb", 11}};
  for (const auto& spelling : kTwoLetter) {
    if (spelling.name == tonic) return spelling.pitch_class;
  }
  return std::nullopt;
}

float clamp_unit(float x) { return std::clamp(x, 0.0f, 1.0f); }

}  // namespace

float pearson_correlation(std::span<const float> chroma, std::span<const float> profile, std::size_t rotation) {
  std::array<float, 12> x{};
  float sum_x = 0.0f, sum_y = 0.0f;
  for (std::size_t i = 0; i < 12; ++i) {
    // With rotation 9 (A), i = 0 reads bin 9 and i = 3 wraps round to bin 0 (C), the minor third
    // of A.
    x[i] = chroma[(i + rotation) % 12];
    sum_x += x[i];
    sum_y += profile[i];
  }
  const float mean_x = sum_x / 12.0f, mean_y = sum_y / 12.0f;
  float numerator = 0.0f, var_x = 0.0f, var_y = 0.0f;
  for (std::size_t i = 0; i < 12; ++i) {
    const float dx = x[i] - mean_x, dy = profile[i] - mean_y;
    numerator += dx * dy;
    var_x += dx * dx;
    var_y += dy * dy;
  }
  const float product = var_x * var_y;
  // A NaN product fails this comparison too, so it takes the same exit as zero variance.
  if (product > 0.0f) return numerator / std::sqrt(product);
  return 0.0f;
}

KeyEstimate detect_key(std::span<const float> chroma) {
  // Both start below the range of a correlation, so the first real score replaces them. A NaN
  // fails both comparisons in the loop and is passed over.
  float best = -2.0f, second = -2.0f;
  KeyEstimate estimate{tonal::kPitchClassNames[0], kMajor, 0.0f};
  for (const Scored& key : score_keys(chroma)) {
    if (key.correlation > best) {
      second = best;
      best = key.correlation;
      estimate.root = tonal::kPitchClassNames[key.tonic];
      estimate.mode = key.mode;
    } else if (key.correlation > second) {
      second = key.correlation;
    }
  }
  // The lead is relative to the best score: 0.8 against 0.6 gives 0.2 / 0.8 = 0.25. The 0.001
  // floor avoids dividing by zero for a flat chroma, where all scores are 0 and the confidence is
  // 0.
  if (best > -1.0f) estimate.confidence = clamp_unit((best - second) / std::max(std::fabs(best), 0.001f));
  return estimate;
}

std::vector<KeyCandidate> detect_key_candidates(std::span<const float> chroma) {
  std::vector<Scored> keys = score_keys(chroma);
  // A NaN correlation (from infinite chroma values) ranks below every number.
  const auto rank = [](const Scored& key) { return std::isnan(key.correlation) ? -INFINITY : key.correlation; };
  // Comparing ranks instead of raw correlations keeps the ordering consistent when NaN is present,
  // which the sort requires.
  std::stable_sort(keys.begin(), keys.end(), [&](const Scored& a, const Scored& b) { return rank(a) > rank(b); });
  std::vector<KeyCandidate> candidates;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string_view root = tonal::kPitchClassNames[keys[i].tonic];
    candidates.push_back({std::string(root) + " " + std::string(keys[i].mode),
                          std::string(camelot(root, keys[i].mode).value_or("")), clamp_unit(keys[i].correlation)});
  }
  return candidates;
}

std::optional<std::string_view> camelot(std::string_view tonic, std::string_view mode) {
  const auto pitch_class = tonic_pitch_class(tonic);
  if (!pitch_class) return std::nullopt;
  if (mode == "maj" || mode == kMajor) return CAMELOT_MAJOR[*pitch_class];
  if (mode == "min" || mode == kMinor) return CAMELOT_MINOR[*pitch_class];
  return std::nullopt;
}

}  // namespace tymbra::perceptual
