// Key and chords recognised end to end from generated audio through the per-frame stage.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tymbra/analyze/analysis_cache.hpp"
#include "tymbra/analyze/chord_events.hpp"
#include "tymbra/analyze/frame_stage.hpp"
#include "tymbra/core/spectrum/frames.hpp"
#include "tymbra/fixtures/audio_fixtures.hpp"
#include "tymbra/perceptual/key.hpp"
#include "tymbra/tonal/chords.hpp"
#include "tymbra/types/matrix.hpp"

namespace tymbra::analyze {
namespace {

constexpr std::uint32_t kRate = 22050;

// The cache is a function-local static: the first call builds it and later calls share it, which
// works because it depends on `kRate` alone.
std::vector<FrameResult> frames_of(const std::vector<float>& signal) {
  static const AnalysisCache cache = build_analysis_cache(kRate);
  std::vector<FrameResult> frames(core::spectrum::frame_count(signal.size()));
  analyze_frame_tiles(make_frame_context(cache, {}, true, false), signal,
                      [&](std::size_t first, std::span<const FrameResult> results) {
                        // Results arrive in blocks, and each is copied to its own first index, so
                        // `frames` must have its full size beforehand: std::copy does not grow a
                        // vector.
                        std::copy(results.begin(), results.end(), frames.begin() + static_cast<std::ptrdiff_t>(first));
                      });
  return frames;
}

// Mean chroma with every frame divided by its largest bin.
std::vector<float> chroma_mean(const std::vector<FrameResult>& frames) {
  std::vector<float> mean(12, 0.0f);
  for (const auto& f : frames) {
    // A frame without a positive bin has a top of 0 and is added undivided, which avoids 0 / 0. It
    // still counts in the mean's divisor.
    const float top = std::max(0.0f, *std::max_element(f.chroma.begin(), f.chroma.end()));
    for (std::size_t c = 0; c < 12; ++c) mean[c] += top > 0.0f ? f.chroma[c] / top : f.chroma[c];
  }
  for (float& v : mean) v /= static_cast<float>(frames.size());
  return mean;
}

// Harmonic chroma with every frame divided by its sum.
types::Matrix harmonic_chroma(const std::vector<FrameResult>& frames) {
  types::Matrix chroma(12, frames.size());
  for (std::size_t t = 0; t < frames.size(); ++t) {
    float sum = 0.0f;
    for (const float v : frames[t].harmonic_chroma) sum += v;
    for (std::size_t c = 0; c < 12; ++c) chroma.at(c, t) = sum > 0.0f ? frames[t].harmonic_chroma[c] / sum : 0.0f;
  }
  return chroma;
}

TEST(TonalMaterial, CadencesGiveTheirKeysAndCodes) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> chords;
    const char* root;
    const char* mode;
    const char* code;
  };
  // Chords are MIDI notes: 60, 64, 67 is C, E, G. C major and A minor share their scale, so the G
  // sharp (68) of the E major chord helps to tell the second case from the first.
  const Case cases[] = {
      {"C major: C F G C", {{60, 64, 67}, {65, 69, 72}, {67, 71, 74}, {60, 64, 67}}, "C", "major", "8B"},
      {"A minor: Am Dm E Am", {{57, 60, 64}, {62, 65, 69}, {64, 68, 71}, {57, 60, 64}}, "A", "minor", "8A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = perceptual::detect_key(chroma_mean(frames_of(fixtures::chord_progression(c.chords, 1.0, kRate))));
    EXPECT_EQ(key.root, c.root);
    EXPECT_EQ(key.mode, c.mode);
    EXPECT_GT(key.confidence, 0.0f);
    EXPECT_EQ(perceptual::camelot(key.root, key.mode), c.code);
  }
}

TEST(TonalMaterial, ProgressionGivesChordLabelsAndEvents) {
  const double seconds = 2.0;
  const std::vector<std::vector<int>> chords = {{55, 59, 62}, {52, 55, 59}, {52, 55, 59}, {60, 64, 67}, {57, 60, 64}};
  const auto signal = fixtures::chord_progression(chords, seconds, kRate);
  const auto frames = frames_of(signal);
  std::vector<std::size_t> beats;  // one beat at the start of every chord
  for (std::size_t i = 0; i < chords.size(); ++i) {
    // Seconds become frame indices at 512 samples a frame, rounded to the nearest: chord 1 starts
    // at 44100 / 512 = 86.13, index 86, and chord 4 at 344.53, index 345.
    beats.push_back(static_cast<std::size_t>(static_cast<double>(i) * seconds * kRate / 512.0 + 0.5));
  }
  const auto labels = tonal::chords_from_beats(harmonic_chroma(frames), beats);
  EXPECT_EQ(labels, (std::vector<std::string>{"G", "Em", "Em", "C", "Am"}));
  const float duration = static_cast<float>(signal.size()) / kRate;
  const auto events = chord_events_from_labels(labels, beats, frames.size(), kRate, duration);
  // Five labels give four events, because the two neighbouring "Em" labels merge into one.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].label, "Em");
  // Beat times carry the rounding to whole frames: index 86 is 1.997 s and index 258 is 5.991 s,
  // both within the tolerance.
  EXPECT_NEAR(events[1].start_sec, 2.0f, 0.02f);
  EXPECT_NEAR(events[1].end_sec, 6.0f, 0.02f);
  EXPECT_EQ(events[3].end_sec, duration);
  const auto summary = tonal::chord_descriptors(labels, duration);
  EXPECT_EQ(summary.predominant, "Em");
  // The label changes three times (G to Em, Em to C, C to Am); the repeated Em is no change.
  EXPECT_FLOAT_EQ(summary.change_rate, 3.0f / duration);
}

}  // namespace
}  // namespace tymbra::analyze
