// Whole-track analysis benchmarks:
// - a 4-minute 44.1 kHz stereo MP3 decoded and analysed in playlist mode on one core
//   (FIGURE_analysis_4min_1core_s, goal at most 2.4 s), with the split between decoding, the
//   per-frame stage, beat tracking, the structure segmentation (not part of playlist mode,
//   timed on its own) and the rest;
// - the same for generated music (FIGURE_analysis_music_4min_1core_s, goal at most 2.4 s): a
//   band with chord changes, drums with fills and accents, a bass line, tempo drift and section
//   dynamics, with the metrogram's share timed on its own;
// - the peak resident memory of decoding and analysing a 10-minute 44.1 kHz stereo MP3 in a
//   fresh child process (FIGURE_analysis_10min_peak_mb, goal at most 300 MB);
// - the growth of that peak per minute of audio between 10 and 60 minutes of generated music,
//   analysed with the features a library scan asks for (FIGURE_analysis_mib_per_audio_minute,
//   goal at most 15);
// - real time over CPU time when one core decodes and analyses 21 minutes of generated music
//   (six pieces with drums, bass, chords and melody, in 3/4 and 4/4 at several tempi) with the
//   scan's features (FIGURE_analysis_music_realtime_1core, goal at least 100);
// - the CPU time one core spends on a 4-minute stereo MP3 of generated band music as a scan
//   treats it (decoding, down-mix and channel loudness, then the analysis with the scan's
//   features) over the time FFmpeg's libraries take to decode the same file to PCM alone, in
//   the same run (FIGURE_analysis_vs_decode_1core, goal at most 3), and the decoding alone as
//   the scan decodes (with its damage checks, down-mix and channel loudness) over FFmpeg's
//   (FIGURE_scan_decode_vs_ffmpeg_1core, goal at most 1.3).
// limit analysis_10min_peak_mb <= 300
// limit analysis_4min_1core_s <= 2.4
// limit analysis_mib_per_audio_minute <= 15
// limit analysis_music_4min_1core_s <= 2.4
// limit analysis_music_realtime_1core >= 100
// limit analysis_vs_decode_1core <= 3
// limit scan_decode_vs_ffmpeg_1core <= 1.3
#include <benchmark/benchmark.h>
#include <sched.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "support/child_peak.hpp"
#include "tymbra/analyze/analysis_cache_slots.hpp"
#include "tymbra/analyze/analysis_config.hpp"
#include "tymbra/analyze/analyze_signal.hpp"
#include "tymbra/analyze/frame_analysis.hpp"
#include "tymbra/analyze/frame_series.hpp"
#include "tymbra/beat/beat_track.hpp"
#include "tymbra/core/audio/load_with_tags.hpp"
#include "tymbra/core/spectrum/power_to_db.hpp"
#include "tymbra/feature/rhythm/metrogram.hpp"
#include "tymbra/fixtures/audio_fixtures.hpp"
#include "tymbra/fixtures/generated_music.hpp"
#include "tymbra/onset/onset_strength.hpp"
#include "tymbra/structure/structure.hpp"
#include "support/scale.hpp"

namespace {

// Seconds of generated audio: a twentieth at the small scale.
double scaled_seconds(double full) { return bench_support::scaled(full, full / 20.0); }

namespace fx = tymbra::fixtures;
namespace an = tymbra::analyze;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 44100;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const fx::TempDir& bench_dir() {
  static const fx::TempDir dir;
  return dir;
}

// Clicks at 124 BPM over a chord progression on the left, the same with quiet noise on the right.
std::filesystem::path music_mp3(double seconds, const char* name) {
  auto left = fx::click_track(124.0, 4, seconds, kRate).samples;
  const auto chords = fx::chord_progression({{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}}, 2.0, kRate);
  auto right = fx::white_noise(seconds, kRate, 5, 0.05f);
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = 0.5f * left[i] + 0.3f * chords[i % chords.size()];
    right[i] += left[i];
  }
  auto file = bench_dir().file(name);
  fx::write_mp3(file, fx::interleave({left, right}), 2, kRate);
  return file;
}

std::filesystem::path generated_mp3(double seconds, const char* name) {
  auto file = bench_dir().file(name);
  fx::write_music_mp3(file, seconds, 1);
  return file;
}

an::AnalysisConfig playlist() {
  an::AnalysisConfig config;
  config.mode = an::AnalysisMode::kPlaylist;
  return config;
}

// What a library scan asks for: every default feature, in playlist mode.
an::AnalysisConfig scan_like() {
  static const char* const kScanFeatures[] = {
      "bandwidth",   "rolloff",  "flatness", "contrast",     "mfcc",           "chroma",   "chords",
      "dissonance",  "energy",   "danceability", "key",      "valence",        "acousticness", "tempo_curve",
      "time_signature", "tags",  "mood",     "instrumentalness", "loudness",   "structure", "beatgrid",
      "silence",     "embedding", "aggression", "vocalness", "key_candidates"};
  an::AnalysisConfig config = playlist();
  config.features = an::FeatureSet(std::begin(kScanFeatures), std::end(kScanFeatures));
  return config;
}

// Decodes and analyses `file` as a scan does; whether it succeeded.
bool analyse_file(const std::filesystem::path& file, const an::AnalysisConfig& config) {
  const auto audio = tymbra::core::audio::load_with_tags(file, false);
  return audio && an::analyze_signal(audio->samples, audio->sample_rate, config, &audio->loudness).has_value();
}

struct Split {
  double frames = 0, beats = 0, structure = 0, metrogram = 0;
};

// Times the pipeline's heavy stages on their own, as the pipeline runs them.
Split time_stages(const std::vector<float>& x) {
  Split split;
  auto start = Clock::now();
  const auto tables = an::thread_analysis_tables(kRate);
  const auto context = an::make_frame_context(*tables, {}, true, false);
  auto series = an::run_frame_stage(context, x);
  split.frames = seconds_since(start);
  const auto db = tymbra::core::spectrum::power_to_db(series.mel_power);
  const auto envelope = tymbra::onset::envelope_from_mel_db(db);
  start = Clock::now();
  auto beats = tymbra::beat::beat_track_detailed(std::nullopt, envelope, kRate, std::nullopt, std::nullopt);
  split.beats = seconds_since(start);
  start = Clock::now();
  constexpr std::size_t kMetreWindow = 768;  // the pipeline's metre window at 44.1 kHz
  // At the tempo beat tracking estimated, as the pipeline takes it.
  const float tempo = beats ? beats->bpm_raw : 120.0f;
  auto gram =
      tymbra::feature::rhythm::metrogram_at_tempo(envelope, kRate, std::min(envelope.size(), kMetreWindow), tempo);
  split.metrogram = seconds_since(start);
  benchmark::DoNotOptimize(gram);
  start = Clock::now();
  auto structure = tymbra::structure::analyze_structure(tymbra::structure::StructureInput{
      series.rms, series.centroid, series.bandwidth, db, tables->dct, {}, kRate / 512.0f,
      static_cast<float>(x.size()) / kRate});
  split.structure = seconds_since(start);
  benchmark::DoNotOptimize(beats);
  benchmark::DoNotOptimize(structure);
  return split;
}

// Decodes and analyses `file` on one core and reports the time as `figure`, with the split.
void report_4min_1core(benchmark::State& state, const std::filesystem::path& file, const char* figure) {
  tbb::global_control one_core(tbb::global_control::max_allowed_parallelism, 1);
  const auto config = playlist();
  double decode = 0, analysis = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto audio = tymbra::core::audio::load_with_tags(file, false);
    decode = seconds_since(start);
    start = Clock::now();
    auto result = an::analyze_signal(audio->samples, audio->sample_rate, config, &audio->loudness);
    analysis = seconds_since(start);
    if (!result || result->beats.empty()) state.SkipWithError("analysis failed");
  }
  const auto audio = tymbra::core::audio::load_with_tags(file, false);
  const Split split = time_stages(audio->samples);
  state.counters[figure] = decode + analysis;
  state.counters["decode_s"] = decode;
  state.counters["frame_stage_s"] = split.frames;
  state.counters["beat_tracking_s"] = split.beats;
  state.counters["metrogram_s"] = split.metrogram;
  state.counters["structure_alone_s"] = split.structure;
  state.counters["rest_s"] = analysis - split.frames - split.beats - split.metrogram;
  state.counters["realtime_factor"] = scaled_seconds(240.0) / (decode + analysis);
}

void bench_analysis_4min_1core(benchmark::State& state) {
  static const auto file = music_mp3(scaled_seconds(240.0), "four_minutes.mp3");
  report_4min_1core(state, file, "FIGURE_analysis_4min_1core_s");
}
BENCHMARK(bench_analysis_4min_1core)->Iterations(1)->Unit(benchmark::kMillisecond);

void bench_analysis_music_4min_1core(benchmark::State& state) {
  static const auto file = generated_mp3(scaled_seconds(240.0), "four_minutes_music.mp3");
  report_4min_1core(state, file, "FIGURE_analysis_music_4min_1core_s");
}
BENCHMARK(bench_analysis_music_4min_1core)->Iterations(1)->Unit(benchmark::kMillisecond);

// Decodes and analyses `file` in a child process; its peak resident memory in MiB.
double child_peak_mb(const std::filesystem::path& file, const an::AnalysisConfig& config = playlist()) {
  return cadentia::bench::child_peak_mb([&] { return analyse_file(file, config); });
}

void bench_analysis_10min_peak_memory(benchmark::State& state) {
  static const auto file = music_mp3(scaled_seconds(600.0), "ten_minutes.mp3");
  double peak = 0;
  for (auto _ : state) peak = child_peak_mb(file);
  if (peak < 0) state.SkipWithError("analysis failed");
  state.counters["FIGURE_analysis_10min_peak_mb"] = peak;
}
BENCHMARK(bench_analysis_10min_peak_memory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Generated music of 10 and 60 minutes, the longer one six copies of the shorter joined.
void bench_analysis_mib_per_audio_minute(benchmark::State& state) {
  const auto ten = bench_dir().file("ten_minutes_music.mp3");
  fx::write_music_mp3(ten, scaled_seconds(600.0), 1);
  const std::vector<std::filesystem::path> parts(6, ten);
  const auto hour = bench_dir().file("sixty_minutes_music.mp3");
  fx::join_mp3s(parts, hour);
  double short_peak = 0, long_peak = 0;
  for (auto _ : state) {
    short_peak = child_peak_mb(ten, scan_like());
    long_peak = child_peak_mb(hour, scan_like());
  }
  if (short_peak < 0 || long_peak < 0) state.SkipWithError("analysis failed");
  state.counters["FIGURE_analysis_mib_per_audio_minute"] = (long_peak - short_peak) / 50.0;
  state.counters["peak_10min_mib"] = short_peak;
  state.counters["peak_60min_mib"] = long_peak;
}
BENCHMARK(bench_analysis_mib_per_audio_minute)->Iterations(1)->Unit(benchmark::kMillisecond);

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Six pieces of band music, 21 minutes in all, as stereo MP3s.
const std::vector<std::filesystem::path>& music_library() {
  static const auto files = [] {
    struct Piece {
      double seconds, bpm;
      fx::Metre metre;
    };
    const Piece pieces[] = {{240.0, 118.0, fx::metre_4_4()}, {210.0, 92.0, fx::metre_4_4()},
                            {180.0, 140.0, fx::metre_3_4()}, {240.0, 126.0, fx::metre_4_4()},
                            {180.0, 84.0, fx::metre_3_4()},  {210.0, 104.0, fx::metre_4_4()}};
    std::vector<std::filesystem::path> out;
    std::uint32_t seed = 11;
    for (const Piece& piece : pieces) {
      const auto music =
          fx::generated_music(
              {.seconds = scaled_seconds(piece.seconds), .bpm = piece.bpm, .metre = piece.metre, .seed = seed});
      out.push_back(bench_dir().file(fmt::format("piece_{}.mp3", seed++)));
      fx::write_mp3(out.back(), fx::interleave({music.left, music.right}), 2, kRate);
    }
    return out;
  }();
  return files;
}

// One core, pinned, decodes and analyses the library; the figure is audio time over CPU time.
void bench_analysis_music_realtime_1core(benchmark::State& state) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);
  tbb::global_control one_core(tbb::global_control::max_allowed_parallelism, 1);
  const auto& files = music_library();
  const auto config = scan_like();
  double audio_seconds = 0, cpu = 0;
  for (auto _ : state) {
    for (const auto& file : files) {
      const double start = cpu_seconds();
      const auto audio = tymbra::core::audio::load_with_tags(file, false);
      const auto result = an::analyze_signal(audio->samples, audio->sample_rate, config, &audio->loudness);
      cpu += cpu_seconds() - start;
      if (!result || result->beats.empty()) state.SkipWithError("analysis failed");
      audio_seconds += static_cast<double>(audio->samples.size()) / audio->sample_rate;
    }
  }
  state.counters["FIGURE_analysis_music_realtime_1core"] = audio_seconds / cpu;
  state.counters["cpu_s_per_pass"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(bench_analysis_music_realtime_1core)->Iterations(2)->Unit(benchmark::kMillisecond);

// Pins the calling thread to the core it runs on, and the task pool to one thread.
class OneCore {
 public:
  OneCore() : pool_(tbb::global_control::max_allowed_parallelism, 1) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
  }

 private:
  tbb::global_control pool_;
};

// Lowers `least` to the CPU time `work` takes when that is less; `work` says whether it succeeded.
template <class Work>
void keep_least_cpu_seconds(double& least, benchmark::State& state, Work&& work) {
  const double start = cpu_seconds();
  if (!work()) state.SkipWithError("decoding or analysis failed");
  least = std::min(least, cpu_seconds() - start);
}

// The floor: FFmpeg's libraries decode every packet of the file to PCM, and nothing more.
bool decode_to_pcm(const std::filesystem::path& file) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return false;
  if (avformat_find_stream_info(format, nullptr) < 0) {
    avformat_close_input(&format);
    return false;
  }
  const int track = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  const AVCodec* codec = track < 0 ? nullptr : avcodec_find_decoder(format->streams[track]->codecpar->codec_id);
  AVCodecContext* decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
  bool ok = decoder && avcodec_parameters_to_context(decoder, format->streams[track]->codecpar) >= 0 &&
            avcodec_open2(decoder, codec, nullptr) >= 0;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::int64_t samples = 0;
  while (ok && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == track && avcodec_send_packet(decoder, packet) >= 0) {
      while (avcodec_receive_frame(decoder, frame) >= 0) samples += frame->nb_samples;
    }
    av_packet_unref(packet);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return ok && samples > 0;
}

// The scan's work on one track, decoding and every stage of the analysis, over the floor.
void bench_analysis_vs_decode_1core(benchmark::State& state) {
  static const auto file = generated_mp3(scaled_seconds(240.0), "four_minutes_band.mp3");
  const OneCore one_core;
  const auto config = scan_like();
  const auto audio = tymbra::core::audio::load_with_tags(file, false);
  if (!audio) {
    state.SkipWithError("decoding failed");
    return;
  }
  double decode = 1e300, load = 1e300, analysis = 1e300;
  for (auto _ : state) {
    // Each round times the floor and both parts of the scan's work one after another, so that a
    // change in what else the machine runs reaches all three alike; each keeps its least time.
    // On a shared machine single runs swing by a third; the more rounds, the nearer each least
    // time comes to what the work costs on a quiet machine.
    for (int round = 0; round < 9; ++round) {
      keep_least_cpu_seconds(decode, state, [&] { return decode_to_pcm(file); });
      keep_least_cpu_seconds(load, state, [&] { return tymbra::core::audio::load_with_tags(file, false).has_value(); });
      keep_least_cpu_seconds(analysis, state, [&] {
        const auto result = an::analyze_signal(audio->samples, audio->sample_rate, config, &audio->loudness);
        return result && !result->beats.empty();
      });
    }
  }
  state.counters["FIGURE_analysis_vs_decode_1core"] = (load + analysis) / decode;
  state.counters["FIGURE_scan_decode_vs_ffmpeg_1core"] = load / decode;
  state.counters["ffmpeg_decode_cpu_s"] = decode;
  state.counters["load_cpu_s"] = load;
  state.counters["analysis_cpu_s"] = analysis;
}
BENCHMARK(bench_analysis_vs_decode_1core)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
