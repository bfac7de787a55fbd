// The folder export of 100 generated 4 MiB files into an empty folder, against its floor: the
// same files copied with std::filesystem::copy_file in a loop, in the same run on the same file
// system (FIGURE_export_folder_vs_copy_file, goal at most 1.3); the export of all 100 against
// the export of the first 50 (FIGURE_export_folder_growth, about 2); listing a store of 400
// records against one of 200 (FIGURE_list_playlists_growth, about 2).
// limit export_folder_vs_copy_file <= 1.3
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "cadentia/playlist/folder_export.hpp"
#include "cadentia/playlist/store.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"

namespace {

namespace fs = std::filesystem;
using cadentia::playlist::PlaylistEntries;

constexpr int kFiles = 100;
// The shift is done in std::size_t, giving 4,194,304 bytes, so the later product with kFiles
// (419,430,400 bytes) is also computed in that type.
constexpr std::size_t kFileBytes = std::size_t{4} << 20;
constexpr int kRounds = 3;
constexpr int kListRounds = 9;  // listing takes milliseconds: more rounds steady the least

// A folder of generated audio-sized files, removed at the end.
class ExportSources {
 public:
  // The process id keeps the folders of concurrent runs apart. An ended process may have had the
  // same id, so whatever lies under that name is removed before the sources are written.
  ExportSources() : dir_(fs::temp_directory_path() / fmt::format("cadentia_playlist_bench_{}", ::getpid())) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "music");
    std::string bytes(kFileBytes, '\0');
    for (int i = 0; i < kFiles; ++i) {
      // The file's index seeds the sequence, so each run writes the same bytes. Unsigned
      // arithmetic wraps without error, and the top byte is taken because the low bits of such a
      // sequence repeat after short periods. For file 0 the first state is 1013904223, whose top
      // byte is 60.
      std::generate(bytes.begin(), bytes.end(), [n = static_cast<unsigned>(i)]() mutable {
        n = n * 1664525u + 1013904223u;
        return static_cast<char>(n >> 24);
      });
      const fs::path file = dir_ / "music" / fmt::format("{:03} track.mp3", i);
      // The unnamed stream is flushed and closed at the end of this statement, so the file is
      // complete on disk before an export opens it.
      std::ofstream(file, std::ios::binary) << bytes;
      entries_.push_back(
          {.content_hash = std::to_string(i), .path = file, .artist = "Artist", .title = fmt::format("Song {}", i)});
    }
  }
  ~ExportSources() { fs::remove_all(dir_); }

  const PlaylistEntries& entries() const { return entries_; }
  // An empty folder for one round's copies.
  fs::path fresh_dest(std::string_view name) const {
    const fs::path dest = dir_ / name;
    // Each call with the same name discards the copies of the round before. Every round therefore
    // creates new files instead of overwriting old ones, and at most one set of copies exists per
    // name.
    fs::remove_all(dest);
    fs::create_directories(dest);
    return dest;
  }

 private:
  fs::path dir_;
  PlaylistEntries entries_;
};

void bench_export_folder_vs_copy_file(benchmark::State& state) {
  const ExportSources sources;
  // An untimed export is checked first, by file count and by total bytes, so that no figure comes
  // from an export that failed or skipped files.
  const auto checked = cadentia::playlist::export_folder(sources.entries(), sources.fresh_dest("check"), "bench");
  if (!checked || checked->copied != kFiles || checked->bytes != kFiles * kFileBytes) {
    return state.SkipWithError("the export did not copy every file");
  }
  // Both start far above any real duration, so the first round always replaces them and std::min
  // then keeps the least.
  double exported = 1e9;
  double floor = 1e9;
  for (auto _ : state) {
    // Export and plain copy alternate within a round, so a slow spell of the disk tends to touch
    // both sides of the ratio. Their folders are emptied outside the timed lambdas, as removing
    // 400 MiB of old copies would otherwise count.
    for (int round = 0; round < kRounds; ++round) {
      const fs::path export_dest = sources.fresh_dest("export");
      exported = std::min(exported, bench_support::seconds_of([&] {
        benchmark::DoNotOptimize(cadentia::playlist::export_folder(sources.entries(), export_dest, "bench"));
      }));
      const fs::path copy_dest = sources.fresh_dest("copy");
      floor = std::min(floor, bench_support::seconds_of([&] {
        for (const auto& entry : sources.entries()) {
          // The names run from "000 track.mp3" to "099 track.mp3", so no copy lands on another and
          // the floor writes all 100 files.
          fs::copy_file(entry.path, copy_dest / entry.path.filename(), fs::copy_options::overwrite_existing);
        }
      }));
    }
  }
  // Only the entries are copied here; they still point at the same source files. This part runs
  // after the state loop, so it adds nothing to the time the library reports for the benchmark.
  const PlaylistEntries half(sources.entries().begin(), sources.entries().begin() + kFiles / 2);
  double half_exported = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path dest = sources.fresh_dest("half");
    half_exported = std::min(half_exported, bench_support::seconds_of([&] {
      benchmark::DoNotOptimize(cadentia::playlist::export_folder(half, dest, "bench"));
    }));
  }
  state.counters["export_s"] = exported;
  state.counters["copy_file_s"] = floor;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_export_folder_vs_copy_file"] = exported / floor;
  // With a constant cost per file this is 100 / 50 = 2. A clearly larger value means that the cost
  // of a file rises with the number of files.
  state.counters["FIGURE_export_folder_growth"] = exported / half_exported;
}
BENCHMARK(bench_export_folder_vs_copy_file)->Unit(benchmark::kMillisecond)->Iterations(1);

// A store folder of `records` saved playlists of 25 tracks each.
fs::path filled_store(const fs::path& dir, int records) {
  PlaylistEntries tracks;
  for (int i = 0; i < 25; ++i) {
    // The width of 64 pads the index with zeros to 64 characters, so the 25 hashes are distinct
    // and of equal length.
    tracks.push_back({.content_hash = fmt::format("{:064}", i),
                      .path = fmt::format("/music/Artist {}/Album/{:02} Song.mp3", i, i),
                      .artist = fmt::format("Artist {}", i),
                      .title = fmt::format("Song {}", i),
                      .duration_sec = 200.0f + static_cast<float>(i)});
  }
  fs::remove_all(dir);
  for (int r = 0; r < records; ++r) {
    // Every record gets its own name and a callable with its own fixed time, one second after the
    // previous: 1700000000 for record 0, 1700000199 for record 199. The contents thus don't depend
    // on the clock.
    const auto saved = cadentia::playlist::save_playlist_inner(dir, fmt::format("Mix {}", r), "an evening",
                                                               std::nullopt, std::nullopt, tracks, "/g/music.omb",
                                                               std::nullopt, std::nullopt, [r] { return 1700000000 + r; });
    // An empty path reports the failure; the caller tests for it before timing anything.
    if (!saved) return {};
  }
  return dir;
}

void bench_list_playlists_growth(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / fmt::format("cadentia_playlist_list_bench_{}", ::getpid());
  const fs::path small = filled_store(root / "small", 200);
  const fs::path large = filled_store(root / "large", 400);
  const auto listed = cadentia::playlist::list_playlists(large);
  if (small.empty() || large.empty() || !listed || listed->size() != 400) {
    // No object owns this folder, so it is removed by hand here and again after the loop.
    fs::remove_all(root);
    return state.SkipWithError("the stores could not be filled");
  }
  double small_s = 0.0;
  double large_s = 0.0;
  for (auto _ : state) {
    // The results come back in the order of the callables, larger store first. Changing one order
    // without the other would turn a growth of 2 into 0.5.
    std::tie(large_s, small_s) = bench_support::best_seconds(
        kListRounds, [&] { benchmark::DoNotOptimize(cadentia::playlist::list_playlists(large)); },
        [&] { benchmark::DoNotOptimize(cadentia::playlist::list_playlists(small)); });
  }
  fs::remove_all(root);
  state.counters["list_400_s"] = large_s;
  state.counters["list_200_s"] = small_s;
  state.counters["FIGURE_list_playlists_growth"] = large_s / small_s;
}
BENCHMARK(bench_list_playlists_growth)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
