/*
 * Names a chord for each beat interval and sums up the resulting sequence. Beats become frame
 * boundaries, the chroma between two neighbouring boundaries is averaged, and the average is
 * compared with the major and minor triads on each root. The descriptors work on the finished
 * labels alone and need neither chroma nor beats.
 */
#include "tymbra/tonal/chords.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "tymbra/tonal/pitch_class.hpp"
#include "tymbra/types/matrix.hpp"

namespace tymbra::tonal {
namespace {

using Vector12 = std::array<float, 12>;

float norm(const Vector12& v) {
  float sum = 0.0f;
  for (const float x : v) sum += x * x;
  return std::sqrt(sum);
}

// The triad on `root`: major with a major third (4 semitones), else a minor third (3).
Vector12 triad(std::size_t root, bool minor) {
  Vector12 t{};
  t[root] = 1.0f;
  t[(root + (minor ? 3 : 4)) % 12] = 1.0f;
  t[(root + 7) % 12] = 1.0f;
  return t;
}

// Needs start < end, otherwise the division is 0 / 0; chords_from_beats labels empty intervals
// before it gets here.
Vector12 mean_chroma(const types::Matrix& chroma, std::size_t start, std::size_t end) {
  Vector12 v{};
  const auto count = static_cast<float>(end - start);
  for (std::size_t c = 0; c < 12; ++c) {
    float sum = 0.0f;
    for (std::size_t t = start; t < end; ++t) sum += chroma.at(c, t);
    v[c] = sum / count;
  }
  return v;
}

std::string best_triad(const Vector12& v) {
  const float v_norm = norm(v);
  // Has to come before the scoring, which divides by this norm.
  if (v_norm < 1e-10f) return std::string(kPitchClassNames[0]);
  float best = -1.0f;
  std::size_t best_root = 0;
  bool best_minor = false;
  for (std::size_t root = 0; root < 12; ++root) {
    for (const bool minor : {false, true}) {
      const Vector12 t = triad(root, minor);
      float dot = 0.0f;
      for (std::size_t c = 0; c < 12; ++c) dot += t[c] * v[c];
      const float score = dot / (norm(t) * v_norm);
      // Only a strictly better score replaces the best, so ties go to the lower root and to major
      // before minor. A chroma of twelve ones scores 3 / (sqrt(3) * sqrt(12)) = 0.5 for every
      // triad and yields "C".
      if (score > best) {
        best = score;
        best_root = root;
        best_minor = minor;
      }
    }
  }
  return std::string(kPitchClassNames[best_root]) + (best_minor ? "m" : "");
}

}  // namespace

std::vector<std::size_t> chord_boundaries(std::span<const std::size_t> beats, std::size_t frames) {
  std::vector<std::size_t> bounds;
  bounds.reserve(beats.size() + 2);
  // Beats 10 and 20 in 30 frames give 0, 10, 20, 30; beats 0 and 20 in 20 frames give just 0, 20.
  if (beats.front() != 0) bounds.push_back(0);
  bounds.insert(bounds.end(), beats.begin(), beats.end());
  if (beats.back() < frames) bounds.push_back(frames);
  return bounds;
}

std::vector<std::string> chords_from_beats(const types::Matrix& chroma, std::span<const std::size_t> beats) {
  const std::size_t frames = chroma.cols;
  std::vector<std::string> labels;
  if (beats.empty() || frames == 0) return labels;
  const auto bounds = chord_boundaries(beats, frames);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    // Beats may lie past the last frame. With 30 frames, the interval 10 to 40 is cut to 10 to 30,
    // and 40 to 50 becomes empty and gets "N", so the label count still matches the intervals.
    const std::size_t start = bounds[i], end = std::min(bounds[i + 1], frames);
    labels.push_back(start >= end ? std::string("N") : best_triad(mean_chroma(chroma, start, end)));
  }
  return labels;
}

ChordDescriptors chord_descriptors(std::span<const std::string> labels, float duration_sec) {
  if (labels.empty()) return {"N", 0.0f};
  std::map<std::string, std::size_t> counts;  // ordered, so the first of equal counts is the smallest
  for (const auto& label : labels) ++counts[label];
  auto predominant = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (it->second > predominant->second) predominant = it;
  }
  std::size_t changes = 0;
  // Labels C, C, G, C over 10 s hold two changes, a rate of 0.2.
  for (std::size_t i = 1; i < labels.size(); ++i) changes += labels[i] != labels[i - 1] ? 1 : 0;
  const float rate = duration_sec > 0.0f ? static_cast<float>(changes) / duration_sec : 0.0f;
  return {predominant->first, rate};
}

}  // namespace tymbra::tonal
