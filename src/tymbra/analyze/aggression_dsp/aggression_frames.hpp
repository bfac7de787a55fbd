#pragma once
#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace tymbra::analyze::aggression_dsp {

// The measurements of one 2048-sample frame of a 22050 Hz signal (hop 512, centred).
struct AggressionFrame {
  std::array<float, 128> mel_power{};
  float centroid = 0.0f;  // Hz
  float rms = 0.0f;
  float bandwidth = 0.0f;  // Hz
  std::array<float, 5> contrast{};
  float dissonance = 0.0f;
  float crest_db = 0.0f;
  float high_band_ratio = 0.0f;
  float high_band_flatness = 0.0f;
  float high_band_power = 0.0f;
  float peak_power_ratio = 0.0f;
  bool transformed = true;  // false when the frame's transform failed: the rest is then no measure
};

// A stretch of a signal of `total` samples: `samples` holds samples [offset, offset + size).
struct SignalStretch {
  std::span<const float> samples;
  std::size_t offset = 0;
  std::size_t total = 0;
};

// Frames [first, first + out.size()) of a 22050 Hz signal (one frame per 512 samples, floor(n /
// 512) + 1 in all), in frame order, into `out`, whatever it held; `stretch` holds every sample of
// the signal they read. The dissonance, the costliest measure, is measured only for the frames
// `dissonance_frames` lists (ascending), which are all the evidence reads of it; it is 0 in the
// others. Frames run on the data-parallel pool when `parallel` is set; the results are the same
// either way.
void analyze_frames(const SignalStretch& stretch, std::size_t first, bool parallel,
                    std::span<const std::size_t> dissonance_frames, std::span<AggressionFrame> out);

// Every frame of `signal`, which is at 22050 Hz, non empty and finite, with every measure. Never fails.
std::vector<AggressionFrame> analyze_signal(std::span<const float> signal, bool parallel);

}  // namespace tymbra::analyze::aggression_dsp
