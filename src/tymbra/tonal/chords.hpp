#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace tymbra::types {
struct Matrix;
}

namespace tymbra::tonal {

// The most frequent chord of a label sequence and how often the label changes.
struct ChordDescriptors {
  std::string predominant;  // "N" for no labels
  float change_rate = 0.0f;  // label changes per second
};

// Frame boundaries of the beat intervals: 0 unless the first beat is 0, every beat, and
// `frames` when the last beat is below it. `beats` must not be empty.
std::vector<std::size_t> chord_boundaries(std::span<const std::size_t> beats, std::size_t frames);

// One chord label per beat interval of the 12 x T `chroma`: the best of 24 major and minor
// triad templates by cosine similarity ("C", "Am", "F#m", ...); "N" for an empty interval and
// "C" for a silent one. No labels without beats or frames.
std::vector<std::string> chords_from_beats(const types::Matrix& chroma, std::span<const std::size_t> beats);

// The predominant label (ties go to the byte-wise smallest) and the changes per second of
// `duration_sec` (0 when the duration is not positive).
ChordDescriptors chord_descriptors(std::span<const std::string> labels, float duration_sec);

}  // namespace tymbra::tonal
