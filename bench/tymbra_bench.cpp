// Audio front-end benchmarks, each beside its floor:
// - decoding plus down-mix of a 4-minute 44.1 kHz stereo MP3 against the ffmpeg command line
//   decoding the same file to mono floats (FIGURE_decode_vs_ffmpeg);
// - the growth of loading (decoding, down-mix and channel loudness) from that track to one twice
//   as long, the same track twice over (FIGURE_load_8min_vs_4min, goal about 2);
// - the framed spectral front end (padding, framing, window, real FFT, mel power) of a 4-minute
//   track against bare FFTW transforms of the same frames (FIGURE_frontend_vs_fft).
// limit frontend_vs_fft <= 2
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <fftw3.h>

#include "tymbra/core/audio/load_with_tags.hpp"
#include "tymbra/core/spectrum/frames.hpp"
#include "tymbra/fixtures/audio_fixtures.hpp"
#include "support/scale.hpp"

namespace {

namespace fx = tymbra::fixtures;
using Clock = std::chrono::steady_clock;

const double kTrackSeconds = bench_support::scaled(240.0, 12.0);
constexpr std::uint32_t kRate = 44100;

const fx::TempDir& bench_dir() {
  static const fx::TempDir dir;
  return dir;
}

const std::filesystem::path& four_minute_mp3() {
  static const std::filesystem::path path = [] {
    const auto left = fx::chord_progression({{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}}, kTrackSeconds / 4, kRate);
    const auto right = fx::white_noise(kTrackSeconds, kRate, 11, 0.1f);
    auto file = bench_dir().file("four_minutes.mp3");
    fx::write_mp3(file, fx::interleave({left, right}), 2, kRate, {.version = fx::Id3Version::kV2Only, .title = "Bench"});
    return file;
  }();
  return path;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double time_ffmpeg(const std::filesystem::path& mp3) {
  const auto start = Clock::now();
  fx::run_program({"ffmpeg", "-v", "quiet", "-i", mp3.string(), "-f", "f32le", "-ac", "1", "-"});
  return seconds_since(start);
}

void bench_decode_vs_ffmpeg(benchmark::State& state) {
  const auto& mp3 = four_minute_mp3();
  const auto check = tymbra::core::audio::load_with_tags(mp3, true);
  if (!check || check->samples.size() < kTrackSeconds * kRate) {
    state.SkipWithError("the benchmark track does not decode");
    return;
  }
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto decoded = tymbra::core::audio::load_with_tags(mp3, true);
    benchmark::DoNotOptimize(decoded);
    ours += seconds_since(start);
    theirs += time_ffmpeg(mp3);
  }
  state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
  state.counters["ffmpeg_s"] = theirs / static_cast<double>(state.iterations());
  state.counters["FIGURE_decode_vs_ffmpeg"] = ours / theirs;
}
BENCHMARK(bench_decode_vs_ffmpeg)->Iterations(5)->Unit(benchmark::kMillisecond);

// The least of three loading times of `mp3`, which must load.
double least_load_seconds(const std::filesystem::path& mp3, benchmark::State& state) {
  double least = 1e300;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    const auto decoded = tymbra::core::audio::load_with_tags(mp3, false);
    least = std::min(least, seconds_since(start));
    if (!decoded) state.SkipWithError("the benchmark track does not decode");
  }
  return least;
}

void bench_load_growth(benchmark::State& state) {
  const auto& four = four_minute_mp3();
  const auto eight = bench_dir().file("eight_minutes.mp3");
  const std::vector<std::filesystem::path> parts(2, four);
  fx::join_mp3s(parts, eight);
  double short_load = 0, long_load = 0;
  for (auto _ : state) {
    short_load = least_load_seconds(four, state);
    long_load = least_load_seconds(eight, state);
  }
  state.counters["load_4min_s"] = short_load;
  state.counters["load_8min_s"] = long_load;
  state.counters["FIGURE_load_8min_vs_4min"] = long_load / short_load;
}
BENCHMARK(bench_load_growth)->Iterations(1)->Unit(benchmark::kMillisecond);

// Bare FFTW: the same number of 2048-point real transforms, on one frame buffer.
double time_bare_fft(std::size_t frames, const std::vector<float>& padded) {
  float* in = fftwf_alloc_real(tymbra::core::spectrum::kFrameLength);
  fftwf_complex* out = fftwf_alloc_complex(tymbra::core::spectrum::kFrequencyBins);
  const fftwf_plan plan = fftwf_plan_dft_r2c_1d(2048, in, out, FFTW_ESTIMATE);
  const auto start = Clock::now();
  for (std::size_t t = 0; t < frames; ++t) {
    std::copy_n(padded.data() + t * tymbra::core::spectrum::kHopLength, 2048, in);
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out[1][0]);
  }
  const double seconds = seconds_since(start);
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
  return seconds;
}

void bench_frontend_vs_fft(benchmark::State& state) {
  const auto signal = fx::white_noise(kTrackSeconds, kRate, 5);
  const auto check = tymbra::core::spectrum::mel_power_spectrogram(signal, kRate);
  if (!check || check->cols != tymbra::core::spectrum::frame_count(signal.size())) {
    state.SkipWithError("the front end failed");
    return;
  }
  const auto padded = tymbra::core::spectrum::pad_signal(signal);
  double ours = 0, bare = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto mel = tymbra::core::spectrum::mel_power_spectrogram(signal, kRate);
    benchmark::DoNotOptimize(mel);
    ours += seconds_since(start);
    bare += time_bare_fft(check->cols, padded);
  }
  state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
  state.counters["fft_s"] = bare / static_cast<double>(state.iterations());
  state.counters["FIGURE_frontend_vs_fft"] = ours / bare;
}
BENCHMARK(bench_frontend_vs_fft)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
