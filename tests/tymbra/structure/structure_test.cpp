/*
 * Tests how a track is cut into segments and summarised as an energy curve, an energy level, and
 * intro and outro times. Some tests synthesise a signal and run it through the real frame stage by
 * way of Track; others build constant series by hand so that window counts and energies can be
 * worked out on paper. The last group skips audio and gives pick_boundaries artificial timbre
 * windows, which isolates the rules on spacing and on the number of cuts.
 */
#include "tymbra/structure/structure.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tymbra/analyze/analysis_cache.hpp"
#include "tymbra/analyze/frame_analysis.hpp"
#include "tymbra/analyze/frame_series.hpp"
#include "tymbra/core/spectrum/power_to_db.hpp"
#include "tymbra/fixtures/audio_fixtures.hpp"
#include "tymbra/structure/detail/novelty.hpp"
#include "tymbra/types/matrix.hpp"

namespace tymbra::structure {
namespace {

// Frames per second for a hop of 512 samples, about 43.07. The factor is 1/512, a power of two, so
// it is exact in a float.
constexpr float kFps = 22050.0f * 0.001953125f;

// The series the pipeline hands the segmentation, from a signal at 22050 Hz.
struct Track {
  std::vector<float> rms, centroid, bandwidth;
  types::Matrix mel_db;
  types::Matrix dct;
  float duration = 0.0f;

  // Runs the frame stage once and keeps its series as members, so analyze() can be called on a
  // const Track. The mel power must be converted to decibels here, since the segmentation takes
  // mel_db and not power.
  explicit Track(const std::vector<float>& signal) {
    const auto cache = analyze::build_analysis_cache(22050);
    auto series = analyze::run_frame_stage(analyze::make_frame_context(cache, {}, true, false), signal);
    rms = std::move(series.rms);
    centroid = std::move(series.centroid);
    bandwidth = std::move(series.bandwidth);
    mel_db = core::spectrum::power_to_db(series.mel_power);
    dct = cache.dct;
    duration = static_cast<float>(signal.size()) / 22050.0f;
  }
  StructureResult analyze() const {
    return analyze_structure({rms, centroid, bandwidth, mel_db, dct, {}, kFps, duration});
  }
};

TEST(Percentile, NearestIndexOfTheSortedValues) {
  const std::vector<float> values = {3.0f, 1.0f, 2.0f};
  EXPECT_EQ(percentile(values, 50.0f), 2.0f);
  EXPECT_EQ(percentile(values, 10.0f), 1.0f);
  // 90 percent of the last index, 2, is 1.8, whose nearest index is 2; 10 percent gives 0.2 and so
  // index 0. No interpolation takes place.
  EXPECT_EQ(percentile(values, 90.0f), 3.0f);
  EXPECT_EQ(percentile(values, 100.0f), 3.0f);
  const std::vector<float> one = {7.0f};
  EXPECT_EQ(percentile(one, 0.0f), 7.0f);
}

TEST(Structure, QuietToneThenLoudNoiseSplitsNearTheChange) {
  auto signal = fixtures::sine(330.0, 15.0, 22050, 0.05f);
  const auto loud = fixtures::white_noise(15.0, 22050, 21, 0.6f);
  signal.insert(signal.end(), loud.begin(), loud.end());
  const StructureResult r = Track(signal).analyze();
  ASSERT_GE(r.segments.size(), 2u);
  bool near_change = false;
  // Starts at 1 because the first segment begins at 0 and is no cut. Any cut within a second of
  // the change will do, so extra cuts elsewhere do not fail the test.
  for (std::size_t i = 1; i < r.segments.size(); ++i) near_change |= std::fabs(r.segments[i].start_sec - 15.0f) < 1.0f;
  EXPECT_TRUE(near_change);
  EXPECT_LT(r.segments.front().energy, r.segments.back().energy);
  EXPECT_EQ(r.segments.front().start_sec, 0.0f);
  EXPECT_FLOAT_EQ(r.segments.back().end_sec, 30.0f);
  for (std::size_t i = 1; i < r.segments.size(); ++i) {
    // Cuts keep more than 4 seconds from both ends of this 30-second track.
    EXPECT_GT(r.segments[i].start_sec, 4.0f);
    EXPECT_LT(r.segments[i].start_sec, 26.0f);
  }
  EXPECT_NEAR(r.intro_end_sec, 15.0f, 1.0f);  // the first loud window, snapped to the segment start
  EXPECT_FLOAT_EQ(r.energy_curve_hop_sec, 22.0f / kFps);
}

TEST(Structure, ShortOrSteadyTracksFormOneSegment) {
  const Track short_track(fixtures::white_noise(10.0, 22050, 4, 0.3f));
  const auto short_result = short_track.analyze();
  // Ten seconds give 19 windows, fewer than the 31 that pick_boundaries leaves uncut even when the
  // timbre changes halfway.
  ASSERT_EQ(short_result.segments.size(), 1u);
  EXPECT_EQ(short_result.segments[0].start_sec, 0.0f);
  EXPECT_FLOAT_EQ(short_result.segments[0].end_sec, 10.0f);

  // Equal timbre in every window (here 46 s of one mel spectrum) leaves nothing to cut.
  const std::size_t frames = 2000;
  // 2000 frames make 90 windows, long enough to be cut, so the single segment comes from the
  // steady timbre and not from the length.
  const std::vector<float> rms(frames, 0.2f), centroid(frames, 900.0f);
  const types::Matrix mel_db(128, frames, -30.0f), dct = analyze::build_analysis_cache(22050).dct;
  const auto steady = analyze_structure({rms, centroid, {}, mel_db, dct, {}, kFps, frames / kFps});
  ASSERT_EQ(steady.segments.size(), 1u);
  float mean = 0.0f;
  for (const float e : steady.energy_curve) mean += e;
  mean /= static_cast<float>(steady.energy_curve.size());
  // A segment's energy is the mean of the curve over its windows; with one segment that is the
  // whole curve.
  EXPECT_FLOAT_EQ(steady.segments[0].energy, mean);
}

TEST(Structure, WindowsEnergyLevelAndConstantEnergyIntro) {
  // 100 frames of constant series at 22050 Hz: windows start every 22 frames until one reaches the end.
  const std::size_t frames = 100;
  const std::vector<float> rms(frames, 0.1f), centroid(frames, 500.0f);
  const types::Matrix mel_db(128, frames, -20.0f), dct = analyze::build_analysis_cache(22050).dct;
  const float duration = static_cast<float>(frames) / kFps;
  const auto r = analyze_structure({rms, centroid, {}, mel_db, dct, {}, kFps, duration});
  ASSERT_EQ(r.energy_curve.size(), 4u);  // starts 0, 22, 44, 66 (66 + 43 >= 100)
  EXPECT_EQ(r.intro_end_sec, 0.0f);
  // The outro starts one hop after the last window's start, at 88 frames or about 2.04 s, which is
  // below the 2.32 s duration, so the cap does not act here.
  EXPECT_FLOAT_EQ(r.outro_start_sec, std::min(66.0f / kFps + 22.0f / kFps, duration));
  // energy = sigmoid(4 * (0.35 * 0.2 - 0.45)) = 0.1794: level 1.
  EXPECT_EQ(r.energy_level, 1);
  struct Case {
    float rms;
    std::uint8_t level;
  };
  // Full loudness alone: 0.35 - 0.45 → 0.4013 → 1 + round(9 * 0.4323) = 5.
  const Case cases[] = {{0.1f, 1}, {0.5f, 5}};
  for (const auto& c : cases) {
    const std::vector<float> level_rms(frames, c.rms);
    EXPECT_EQ(analyze_structure({level_rms, centroid, {}, mel_db, dct, {}, kFps, duration}).energy_level, c.level);
  }
}

// Timbre vectors that jump between two values at `changes`, as a window sequence of `count`.
std::vector<detail::Timbre> blocks(std::size_t count, const std::vector<std::size_t>& changes) {
  std::vector<detail::Timbre> x(count);
  bool high = false;
  std::size_t next = 0;
  for (std::size_t k = 0; k < count; ++k) {
    // One cursor walks the list, so `changes` must be in ascending order; an index that has
    // already been passed would block all later ones. With {30, 60} windows 30 to 59 are high and
    // the rest low.
    if (next < changes.size() && k == changes[next]) {
      high = !high;
      ++next;
    }
    x[k].fill(0.0f);
    x[k][high ? 1 : 2] = 10.0f;
  }
  return x;
}

TEST(PickBoundaries, SeparationAndLimits) {
  // The change is present, but 31 windows are too few to cut at all.
  EXPECT_TRUE(detail::pick_boundaries(blocks(31, {15})).empty());
  // A boundary is the index of the first window after the change, not the last one before it.
  EXPECT_EQ(detail::pick_boundaries(blocks(64, {32})), (std::vector<std::size_t>{32}));
  EXPECT_TRUE(detail::pick_boundaries(blocks(64, {})).empty());
  const auto far = detail::pick_boundaries(blocks(100, {30, 60}));
  EXPECT_EQ(far, (std::vector<std::size_t>{30, 60}));
  // Fifteen changes 20 windows apart: only 11 survive.
  std::vector<std::size_t> many;
  for (std::size_t k = 1; k <= 15; ++k) many.push_back(20 * k);
  // Eleven cuts make twelve segments, the most this input may yield even though each change is
  // equally strong.
  EXPECT_EQ(detail::pick_boundaries(blocks(320, many)).size(), 11u);
}

}  // namespace
}  // namespace tymbra::structure
