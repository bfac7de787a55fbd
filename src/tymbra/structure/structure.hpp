#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tymbra/analyze/track_analysis.hpp"

namespace tymbra::types {
struct Matrix;
}

namespace tymbra::structure {

// What the segmentation reads of one analysed track; borrowed for the call.
struct StructureInput {
  std::span<const float> rms;        // T frame RMS values
  std::span<const float> centroid;   // at least T spectral centroids, Hz
  std::span<const float> bandwidth;  // used only when it holds exactly T values
  const types::Matrix& mel_db;       // 128 x T mel decibels
  const types::Matrix& dct;          // 13 x 128 DCT basis
  std::span<const std::size_t> onset_frames;
  float fps = 0.0f;  // frames per second: sample rate / 512
  float duration_sec = 0.0f;
};

// The large-scale form of a track.
struct StructureResult {
  std::vector<float> energy_curve;      // one value in [0, 1] per analysis window
  std::vector<SegmentEvent> segments;   // in time order, at least one
  float energy_curve_hop_sec = 0.0f;
  float intro_end_sec = 0.0f;
  float outro_start_sec = 0.0f;
  std::uint8_t energy_level = 1;        // 1..10
};

// Energy curve over one-second windows every half second, at most twelve segments cut at
// timbre novelty peaks, intro end, outro start and energy level. Never fails; every input
// value must be finite.
StructureResult analyze_structure(const StructureInput& input);

// The value at index round((n - 1) * p / 100) of the sorted values (no interpolation).
// `values` must not be empty.
float percentile(std::span<const float> values, float p);

}  // namespace tymbra::structure
