#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Small statistics shared by the aggression pass and the pipeline's aggression evidence.
namespace tymbra::analyze::aggression_dsp {

// An ascending copy of `values` in the total order of floats (negative NaN first, positive last).
std::vector<float> aggression_sorted(std::span<const float> values);
// The linear-interpolation quantile of `values` at q clamped to [0, 1]; 0 for an empty list.
float aggression_quantile(std::span<const float> values, float q);
// The same on an already sorted list.
float sorted_quantile(std::span<const float> sorted, float q);
// At most 48 values spread evenly over `values`, always including the first and the last.
std::vector<float> aggression_evenly_sample(std::span<const float> values);
// The positions, ascending, of the values aggression_evenly_sample takes from `count` values.
std::vector<std::size_t> aggression_evenly_sampled(std::size_t count);
// 1 minus the coefficient of variation of the gaps between positions, clamped to [0, 1];
// 0 for fewer than 3 positions or a non-positive mean gap.
float aggression_grid_regularity(std::span<const std::size_t> positions);
// The coefficient of variation of the gaps between positions (not clamped), 0 likewise.
float aggression_interval_cv(std::span<const std::size_t> positions);
// Drive, harshness, hot-window fraction and drive-harshness over 20-second windows (half
// overlapping) of the crest, high-band ratio, high-band flatness, peak-power ratio and
// normalised onset-strength series at `sample_rate`.
std::array<float, 4> aggression_window_summaries(std::span<const float> crest_db,
                                                 std::span<const float> high_band_ratio,
                                                 std::span<const float> high_band_flatness,
                                                 std::span<const float> peak_power_ratio,
                                                 std::span<const float> onset_strength, std::uint32_t sample_rate);

}  // namespace tymbra::analyze::aggression_dsp
