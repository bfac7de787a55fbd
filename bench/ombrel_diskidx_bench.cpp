// Disk graph indexes: a lookup in a mapped integer block of id_indices.bin holding 1,000,000
// ids beside std::lower_bound over an in-memory vector of the same keys, and the build of a
// property index bundle over 1,000,000 (song title, node) pairs beside std::sort of the same pairs.
// limit id_block_lookup_vs_lower_bound <= 1.5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/storage/disk/id_index_file.hpp"
#include "ombrel/graph/storage/disk/index_naming.hpp"
#include "ombrel/graph/storage/id_index_store.hpp"
#include "support/best_of.hpp"
#include "support/scale.hpp"

namespace {

namespace fs = std::filesystem;
using ombrel::datatypes::Value;
using namespace ombrel::graph::storage;

// Both benchmarks derive their loop bounds and divisors from these counts, so the per-lookup
// figures stay right at whatever size is chosen.
const std::uint32_t kIds = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
const std::uint32_t kProbes = bench_support::scaled<std::uint32_t>(200'000, 2'000);
const std::uint32_t kValues = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
constexpr int kRounds = 5;

// A scratch directory removed with its files at the end.
struct Scratch {
  fs::path path = ombrel::graph::io::create_spill_dir("ombrel_bench_").value_or(fs::temp_directory_path());
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Builds an id index, writes it, loads it back, checks each probe's answer, and only then times
// the block against a binary search for the same ids.
void bench_id_block_lookup(benchmark::State& state) {
  std::mt19937 rng(11);
  std::vector<std::uint32_t> keys;
  keys.reserve(kIds);
  // Key i lies between 7i and 7i + 6, so keys ascend without duplicates: i = 3 gives 21 to 27, and
  // i = 4 starts at 28. The binary search needs that order.
  for (std::uint32_t i = 0; i < kIds; ++i) keys.push_back(i * 7 + rng() % 7);  // distinct catalogue numbers
  std::vector<ombrel::graph::schema::IdPair> pairs;
  pairs.reserve(kIds);
  // The node number equals the key's position in `keys`, so the block's answer and the lower_bound
  // offset are the same number.
  for (std::uint32_t i = 0; i < kIds; ++i) pairs.emplace_back(Value::unique_id(keys[i]), i);
  IdIndexStore store;
  store.install("Track", ombrel::graph::schema::TypeIdIndex::from_pairs(std::move(pairs)));
  StringInterner interner;
  (void)interner.get_or_intern("Track");
  // Declared before `base`, so it is destroyed after it: the loaded index is released before its
  // files are removed.
  const Scratch scratch;
  if (!disk::write_id_indices_bin(scratch.path, store, interner)) state.SkipWithError("the write failed");
  const auto base = disk::IdIndexBase::load_from(scratch.path, interner);
  // A load can fail with an error or succeed with a null index; both must stop here, as the
  // lookups below dereference twice.
  if (!base || *base == nullptr) {
    state.SkipWithError("the load failed");
    return;
  }
  std::vector<std::uint32_t> probes;
  // Probes are positions rather than keys, which makes each one the expected lookup result as
  // well.
  for (std::uint32_t i = 0; i < kProbes; ++i) probes.push_back(rng() % kIds);
  std::vector<Value> ids;
  // The values are made ahead so that neither timed loop pays for constructing them.
  for (const std::uint32_t p : probes) ids.push_back(Value::unique_id(keys[p]));
  std::uint64_t sink = 0;
  const auto mapped = [&] {
    // The result is dereferenced unchecked because each id was drawn from the indexed keys.
    for (const Value& id : ids) sink += *(*base)->lookup("Track", id);
  };
  const auto floor = [&] {
    for (const Value& id : ids) {
      sink += static_cast<std::uint64_t>(std::lower_bound(keys.begin(), keys.end(), id.as_unique_id()) - keys.begin());
    }
  };
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if ((*base)->lookup("Track", ids[i]) != probes[i]) state.SkipWithError("the block disagrees with the keys");
  }
  // This loop feeds only the framework's own time column; the counters come from the separate
  // rounds below.
  for (auto _ : state) mapped();
  const auto [mapped_seconds, floor_seconds] = bench_support::best_seconds(kRounds, mapped, floor);
  benchmark::DoNotOptimize(sink);
  // Seconds for a whole pass become nanoseconds per probe: 0.02 s over 200,000 probes is 100 ns.
  state.counters["block_ns_per_lookup"] = mapped_seconds * 1e9 / kProbes;
  state.counters["lower_bound_ns_per_lookup"] = floor_seconds * 1e9 / kProbes;
  state.counters["FIGURE_id_block_lookup_vs_lower_bound"] = mapped_seconds / floor_seconds;
}
BENCHMARK(bench_id_block_lookup)->Unit(benchmark::kMillisecond)->Iterations(3);

// Times index builds and plain sorts alternately over equal copies of one entry list, keeping the
// fastest of each.
void bench_prop_index_build(benchmark::State& state) {
  std::mt19937 rng(5);
  disk::IndexEntries entries;
  entries.reserve(kValues);
  // Song titles: two to four words of a small vocabulary, now and then a part number; many
  // titles repeat, as in a real library.
  static constexpr const char* kWords[] = {
      "Love",  "Night", "Blue",   "Heart", "Rain",   "Dance",  "Fire",  "Dream", "River", "Moon",  "Summer",
      "Road",  "Home",  "Light",  "Time",  "Stars",  "Ocean",  "Wild",  "Gold",  "Shadow", "Song", "Winter",
      "City",  "Angel", "Storm",  "Sweet", "Lonely", "Forever", "Ghost", "Echo", "Silver", "Morning", "Train",
      "Baby",  "Devil", "Crazy",  "Little", "Paradise", "Midnight", "Sunrise", "Highway", "Mountain", "Desert",
      "Golden", "Broken", "Electric", "Velvet", "Hollow", "Crimson", "Falling", "Burning", "Dancing",
      "Running", "Waiting", "Calling", "Believe", "Tonight", "Yesterday", "Tomorrow", "Remember", "Whisper",
      "Thunder", "Garden"};
  constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
  for (std::uint32_t i = 0; i < kValues; ++i) {
    std::string title = kWords[rng() % kWordCount];
    // One to three further words follow the first, giving two to four in total.
    const std::uint32_t more = 1 + rng() % 3;
    for (std::uint32_t w = 0; w < more; ++w) (title += ' ') += kWords[rng() % kWordCount];
    if (rng() % 8 == 0) title += fmt::format(" (Part {})", 1 + rng() % 4);
    // The node number is unique, so pairs with equal titles still have one definite sorted order.
    entries.emplace_back(std::move(title), i);
  }
  const Scratch scratch;
  const auto paths = disk::typed_paths(scratch.path, "Track", "title");
  const auto identity = disk::IndexIdentity::typed("Track", "title");
  // Starts far above a real round's time, so the first measurement replaces it.
  double best_build = 1e9;
  double best_sort = 1e9;
  const auto rounds = [&] {
    for (int r = 0; r < kRounds; ++r) {
      // Copied outside the timed call, since the build consumes its input.
      disk::IndexEntries input = entries;
      best_build = std::min(best_build, bench_support::seconds_of([&] {
        // `built` lives inside the timed lambda, so its destruction counts towards the build time.
        auto built = disk::PropertyIndex::build_at(paths, std::move(input), identity);
        if (!built || built->len() != kValues) state.SkipWithError("the build failed");
      }));
      // A fresh copy each round; reusing the last one would time sorting already sorted data.
      disk::IndexEntries sorted = entries;
      best_sort = std::min(best_sort, bench_support::seconds_of([&] { std::sort(sorted.begin(), sorted.end()); }));
      benchmark::DoNotOptimize(sorted.data());
    }
  };
  // The bests carry over between iterations, so more iterations would only add rounds to the same
  // minimum.
  for (auto _ : state) rounds();
  state.counters["build_ms"] = best_build * 1e3;
  state.counters["sort_ms"] = best_sort * 1e3;
  state.counters["FIGURE_prop_index_build_vs_sort"] = best_build / best_sort;
}
BENCHMARK(bench_prop_index_build)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
