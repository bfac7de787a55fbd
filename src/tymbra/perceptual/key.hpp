#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tymbra::perceptual {

// The best key of a chroma vector.
struct KeyEstimate {
  std::string_view root;  // a pitch-class name, static
  std::string_view mode;  // "major" or "minor", static
  float confidence = 0.0f;  // 0..1
};

// One ranked key.
struct KeyCandidate {
  std::string key;      // tonic, one space, mode, e.g. "A minor"
  std::string camelot;  // the key's Camelot code
  float confidence = 0.0f;  // the key's correlation clamped to [0, 1]
};

// Pearson correlation of the 12-bin chroma read from pitch class `rotation` onward with the
// 12-value profile; 0 when either side has no variance (or a NaN).
float pearson_correlation(std::span<const float> chroma, std::span<const float> profile, std::size_t rotation);

// The best of the 24 major and minor keys of a 12-bin chroma vector (C first); the earlier of
// equal correlations wins (C major, C minor, C# major, ...). Never fails.
KeyEstimate detect_key(std::span<const float> chroma);

// The three best keys, best first; equal correlations keep the visiting order of detect_key.
std::vector<KeyCandidate> detect_key_candidates(std::span<const float> chroma);

// The Camelot code of a tonic ("C", "Db", "F#", ...) and mode ("maj", "major", "min",
// "minor"), compared exactly; nothing when either is not recognised.
std::optional<std::string_view> camelot(std::string_view tonic, std::string_view mode);

}  // namespace tymbra::perceptual
