// The descriptor stage of one track's analysis (per-frame descriptors, key, loudness, chords,
// structure, fingerprint, embedding) on a generated 4-minute track at 44.1 kHz, on one thread
// and on the data-parallel pool, and the memory the structure segmentation of a 10-minute
// track allocates.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include "tymbra/analyze/analysis_cache.hpp"
#include "tymbra/analyze/chord_events.hpp"
#include "tymbra/analyze/frame_analysis.hpp"
#include "tymbra/analyze/frame_series.hpp"
#include "tymbra/analyze/track_analysis.hpp"
#include "tymbra/core/spectrum/power_to_db.hpp"
#include "tymbra/fingerprint/fingerprint.hpp"
#include "tymbra/loudness_ext/loudness_metrics.hpp"
#include "tymbra/perceptual/key.hpp"
#include "tymbra/perceptual/loudness.hpp"
#include "tymbra/similarity/embedding.hpp"
#include "tymbra/structure/structure.hpp"
#include "tymbra/tonal/chords.hpp"
#include "support/scale.hpp"

// Bytes currently allocated through operator new, and the highest value since the last reset.
namespace {
// Both counters are atomic because TBB worker threads can allocate at the same time.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
}  // namespace

// Puts a header of sizeof(std::max_align_t) bytes before the block and keeps the requested size
// there, so that delete can subtract it again. With a 32-byte header, a request for 100 bytes
// takes 132 from malloc but adds 100 to g_live.
void* operator new(std::size_t size) {
  void* p = std::malloc(size + sizeof(std::max_align_t));
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = size;
  const std::size_t live = g_live.fetch_add(size) + size;
  std::size_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends once this thread has stored its value or
  // another has stored one at least as high.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  // Stepping by a whole max_align_t keeps malloc's alignment for the caller.
  return static_cast<char*>(p) + sizeof(std::max_align_t);
}
void operator delete(void* p) noexcept {
  // Deleting null must do nothing; there is no header in front of it to read.
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - sizeof(std::max_align_t);
  g_live.fetch_sub(*static_cast<std::size_t*>(block));
  std::free(block);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace tymbra {
namespace {

constexpr std::uint32_t kRate = 44100;
const double kTrackSeconds = bench_support::scaled(240.0, 12.0);

// Chords held for two seconds each over a soft noise bed, with a louder, brighter second half.
std::vector<float> generated_track(double seconds) {
  const int chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {65, 69, 72}, {67, 71, 74}};
  const auto n = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> x(n);
  std::mt19937 noise(7);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // At t = 5 s the index is 2, and the four chords start again every 8 s.
    const auto& chord = chords[static_cast<std::size_t>(t / 2.0) % 4];
    double v = 0.0;
    // Equal-tempered pitch with note 69 at 440 Hz: note 60 comes out near 261.6 Hz.
    for (const int note : chord) v += std::sin(2.0 * std::numbers::pi * 440.0 * std::pow(2.0, (note - 69) / 12.0) * t);
    const float level = t < seconds / 2 ? 0.05f : 0.2f;
    x[i] = static_cast<float>(0.08 * v) + level * uniform(noise);
  }
  return x;
}

// What a run leaves to check or report. descriptor_stage fills it by position, so the order of the
// fields must match its return statement.
struct Descriptors {
  float key_confidence = 0.0f;
  std::size_t chord_events = 0;
  std::size_t segments = 0;
  std::size_t fingerprint_words = 0;
  float distance_to_self = 1.0f;
};

Descriptors descriptor_stage(const std::vector<float>& x, const analyze::AnalysisCache& cache) {
  const auto series = analyze::run_frame_stage(analyze::make_frame_context(cache, {}, true, false), x);
  const std::size_t frames = series.frames();
  types::Matrix chroma(12, frames);
  std::vector<float> chroma_mean(12, 0.0f);
  // Two scalings per frame: harmonic chroma is divided by its sum for the chords, plain chroma by
  // its peak for the key. Values 1 and 3 become 0.25 and 0.75 by sum, 0.33 and 1 by peak. A silent
  // frame stays at zero instead of dividing by zero.
  for (std::size_t t = 0; t < frames; ++t) {
    float sum = 0.0f, top = 0.0f;
    for (std::size_t c = 0; c < 12; ++c) {
      sum += series.harmonic_chroma.at(c, t);
      top = std::max(top, series.chroma.at(c, t));
    }
    for (std::size_t c = 0; c < 12; ++c) {
      chroma.at(c, t) = sum > 0.0f ? series.harmonic_chroma.at(c, t) / sum : 0.0f;
      chroma_mean[c] += (top > 0.0f ? series.chroma.at(c, t) / top : 0.0f) / static_cast<float>(frames);
    }
  }
  const auto mel_db = core::spectrum::power_to_db(series.mel_power);
  analyze::TrackAnalysis a;
  a.duration_sec = static_cast<float>(x.size()) / kRate;
  a.loudness_lufs = perceptual::loudness_lufs(x, kRate);
  a.true_peak_db = loudness_ext::true_peak_db(x);
  a.loudness_range_lu = loudness_ext::loudness_metrics(x, kRate).range_lu;
  const auto key = perceptual::detect_key(chroma_mean);
  a.key = std::string(key.root) + " " + std::string(key.mode);
  std::vector<std::size_t> beats;  // a steady 120 BPM grid stands in for the beat tracker
  // Beats are frame indices at 512 samples a frame: 0.5 s is 22050 / 512 = 43.07, so 43, and 1 s
  // gives 86.
  for (double t = 0.0; t < a.duration_sec; t += 0.5) beats.push_back(static_cast<std::size_t>(t * kRate / 512.0));
  const auto labels = tonal::chords_from_beats(chroma, beats);
  const auto events = analyze::chord_events_from_labels(labels, beats, frames, kRate, a.duration_sec);
  a.chord_change_rate = tonal::chord_descriptors(labels, a.duration_sec).change_rate;
  // The factor 0.001953125 is 1/512, which turns 44100 Hz into about 86.13 frames a second.
  const auto structure = structure::analyze_structure(
      {series.rms, series.centroid, series.bandwidth, mel_db, cache.dct, {}, kRate * 0.001953125f, a.duration_sec});
  const auto words = fingerprint::compute(x, kRate);
  a.chroma_mean = chroma_mean;
  const auto e = similarity::embed(a);
  return {key.confidence, events.size(), structure.segments.size(), words.size(), similarity::distance(e, e)};
}

void run_descriptors(benchmark::State& state, std::size_t threads, const char* figure) {
  // The track and the cache are built on the first call and shared by both benchmarks, outside the
  // timed loop.
  static const std::vector<float> track = generated_track(kTrackSeconds);
  static const analyze::AnalysisCache cache = analyze::build_analysis_cache(kRate);
  // Holds the cap on TBB threads until the function returns, so it covers the check run and the
  // timed runs.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  const Descriptors checked = descriptor_stage(track, cache);
  // An embedding must be at distance exactly 0 from itself; a NaN also fails this test, since it
  // compares unequal.
  if (checked.fingerprint_words == 0 || checked.distance_to_self != 0.0f || checked.chord_events == 0) {
    state.SkipWithError("descriptor stage gave no result");
    return;
  }
  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(descriptor_stage(track, cache));
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters[figure] = total / static_cast<double>(state.iterations());
  state.counters["threads"] = static_cast<double>(threads);
  state.counters["segments"] = static_cast<double>(checked.segments);
}

void bench_descriptors_one_thread(benchmark::State& state) { run_descriptors(state, 1, "FIGURE_descriptors_1thread_s"); }
void bench_descriptors_pool(benchmark::State& state) {
  run_descriptors(state, static_cast<std::size_t>(tbb::info::default_concurrency()), "FIGURE_descriptors_pool_s");
}

// Structure inputs of a 10-minute track at 44.1 kHz with a change of timbre every 30 s.
void bench_structure_memory(benchmark::State& state) {
  // 600 * 44100 / 512 rounds down to 51679, and one more makes 51680 frames.
  const std::size_t frames = 600 * kRate / 512 + 1;
  std::vector<float> rms(frames), centroid(frames), bandwidth(frames);
  types::Matrix mel_db(128, frames), dct = analyze::build_analysis_cache(kRate).dct;
  std::mt19937 rng(3);
  std::normal_distribution<float> jitter(0.0f, 1.0f);
  for (std::size_t t = 0; t < frames; ++t) {
    // A section is 2583 frames after rounding down, so the indices run from 0 to 20 and the last
    // covers just 20 frames.
    const std::size_t section = t / (30 * kRate / 512);
    rms[t] = 0.1f + 0.02f * static_cast<float>(section % 5);
    centroid[t] = 1000.0f + 200.0f * static_cast<float>(section % 3);
    bandwidth[t] = 1500.0f;
    // Every eleventh band is 20 dB louder, and the set moves with the section: bands 0, 11, 22 and
    // so on in section 0, but 4, 15, 26 in section 1.
    for (std::size_t m = 0; m < 128; ++m) mel_db.at(m, t) = -40.0f + ((m + 7 * section) % 11 == 0 ? 20.0f : 0.0f) + jitter(rng);
  }
  const structure::StructureInput input{rms, centroid, bandwidth, mel_db, dct, {}, kRate * 0.001953125f, 600.0f};
  double peak_mb = 0.0;
  for (auto _ : state) {
    const std::size_t before = g_live.load();
    // Starting the peak at the live count leaves out the inputs built above: with 40 MB live
    // before and a peak of 55 MB, the figure is 15.
    g_peak.store(before);
    const auto result = structure::analyze_structure(input);
    peak_mb = static_cast<double>(g_peak.load() - before) / (1024.0 * 1024.0);
    benchmark::DoNotOptimize(result.segments.size());
    state.counters["segments"] = static_cast<double>(result.segments.size());
  }
  state.counters["FIGURE_structure_10min_mb"] = peak_mb;
}

// Wall-clock time is used because pool work runs on other threads, whose CPU time the main
// thread's would miss.
BENCHMARK(bench_descriptors_one_thread)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(bench_descriptors_pool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(bench_structure_memory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tymbra
