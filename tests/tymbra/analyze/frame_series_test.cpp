/*
 * Checks that run_frame_stage merges frames into the same series on one thread, on the pool and by
 * hand, and that the analysis tables kept for a thread are reused or rebuilt as expected. The
 * merge test takes its tables from the thread's slots, builds one context and feeds it to all
 * three ways. Their results are compared to the bit, so the merge must not depend on how the work
 * is split.
 */
#include "tymbra/analyze/frame_series.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <thread>

#include "tymbra/analyze/analysis_cache_slots.hpp"
#include "tymbra/analyze/frame_analysis.hpp"
#include "tymbra/core/spectrum/frames.hpp"
#include "tymbra/fixtures/audio_fixtures.hpp"

namespace tymbra::analyze {
namespace {

// Both series must hold aggression data, since it is dereferenced unchecked; the contexts here are
// therefore made with that switch on.
bool same(const FrameSeries& a, const FrameSeries& b) {
  return a.mel_power.data == b.mel_power.data && a.centroid == b.centroid && a.rms == b.rms &&
         a.bandwidth == b.bandwidth && a.chroma.data == b.chroma.data && a.harmonic_chroma.data == b.harmonic_chroma.data &&
         a.contrast_sum == b.contrast_sum && a.dissonance_sum == b.dissonance_sum &&
         a.aggression->crest_db == b.aggression->crest_db && a.aggression->peak_power_ratio == b.aggression->peak_power_ratio;
}

// The series merged by hand from analyze_frame, one frame after another.
FrameSeries reference(const FrameContext& context, std::size_t frames) {
  FrameSeries s;
  // A frame is a column and a band a row, so each frame's values are spread across the rows.
  s.mel_power = types::Matrix(128, frames);
  s.chroma = types::Matrix(12, frames);
  s.harmonic_chroma = types::Matrix(12, frames);
  s.aggression.emplace();
  for (std::size_t t = 0; t < frames; ++t) {
    const FrameResult r = analyze_frame(context, t);
    for (std::size_t m = 0; m < 128; ++m) s.mel_power.at(m, t) = r.mel_power[m];
    s.centroid.push_back(r.centroid);
    s.rms.push_back(r.rms);
    s.bandwidth.push_back(r.bandwidth);
    for (std::size_t c = 0; c < 12; ++c) {
      s.chroma.at(c, t) = r.chroma[c];
      s.harmonic_chroma.at(c, t) = r.harmonic_chroma[c];
    }
    // Float addition depends on order. These sums run in frame order, and a merge that added block
    // totals could round differently.
    for (std::size_t i = 0; i < 7; ++i) s.contrast_sum[i] += r.contrast[i];
    s.dissonance_sum += r.dissonance;
    s.aggression->crest_db.push_back(r.crest_db);
    s.aggression->peak_power_ratio.push_back(r.peak_power_ratio);
  }
  return s;
}

TEST(FrameStage, SequentialAndParallelRunsMergeTheSame) {
  // Also more than one block of frames, so that block edges are covered.
  const auto tables = thread_analysis_tables(22050);
  // 96 s give 2116800 samples, enough for the longest case of 2097852.
  const auto signal = fixtures::white_noise(96.0, 22050, 3);
  for (std::size_t n : {15871u, 15872u, 4096u * 512u + 700u}) {
    SCOPED_TRACE(n);
    const auto x = std::span(signal).first(n);
    const auto padded = core::spectrum::pad_signal(x);
    const auto context = make_frame_context(*tables, padded, true, true);
    const std::size_t frames = core::spectrum::frame_count(n);
    const FrameSeries pooled = run_frame_stage(context, x);
    FrameSeries single;
    // An arena of one slot is filled by the calling thread, so the whole stage runs on it.
    tbb::task_arena(1).execute([&] { single = run_frame_stage(context, x); });
    EXPECT_TRUE(same(pooled, single));
    EXPECT_TRUE(same(pooled, reference(context, frames)));
  }
}

TEST(AnalysisCacheSlots, FirstRateStaysAndSecondSlotRotates) {
  // A new thread starts with empty slots, whatever rates earlier tests asked for. It is joined at
  // once, as destroying a running thread would end the program.
  std::thread([] {
    struct Step { std::uint32_t rate; std::size_t builds_after; };
    // 48000 takes the second slot from 44100, so the next 44100 is a fourth build, while 22050
    // stays in the first slot throughout.
    const Step steps[] = {{22050, 1}, {44100, 2}, {22050, 2}, {48000, 3}, {44100, 4}, {22050, 4}, {44100, 4}};
    const std::size_t before = thread_analysis_table_builds();
    for (const auto& step : steps) {
      const auto tables = thread_analysis_tables(step.rate);
      EXPECT_EQ(tables->sample_rate, step.rate);
      EXPECT_EQ(thread_analysis_table_builds() - before, step.builds_after) << step.rate;
    }
  }).join();
}

}  // namespace
}  // namespace tymbra::analyze
