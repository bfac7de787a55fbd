// The workspace inventory's reader and writer over an inventory of 4000 repositories.
// FIGURE_inventory_read_vs_json_document and FIGURE_inventory_write_vs_json_document: their
// thread CPU time over their floors, the generic JSON document parse and pretty print of the same
// text. FIGURE_inventory_*_growth_twice_the_entries: the time for 4000 entries over that for
// 2000, which a linear reader and writer keep near 2.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "common/json/decode.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "vireo/server/workspace/inventory.hpp"

namespace {

namespace workspace = vireo::server::workspace;

// Must stay even: the growth figures build a second inventory of kEntries / 2 and read the ratio
// as the cost of exactly twice the entries.
constexpr int kEntries = 4000;
constexpr int kRounds = 7;

// Builds the same content on each call for a given count. The index is part of the key, so no two
// keys collide and emplace drops nothing: 53 gives "owner3/repository53", and the size equals
// `entries`, which the count checks rely on.
workspace::Inventory inventory_of(int entries) {
  workspace::Inventory inventory;
  for (int i = 0; i < entries; ++i) {
    // The remainder keeps the day between 01 and 28, valid in any month: entry 27 gets day 28 and
    // entry 28 starts again at 01.
    auto entry = workspace::first_record(fmt::format("2025-01-{:02}T07:05:09", i % 28 + 1));
    entry.access_count = static_cast<std::uint64_t>(i);
    // Zero-padded to 40 hex digits, the length of a SHA-1: entry 255 ends in "ff" after 38 zeros.
    entry.last_built_sha = fmt::format("{:040x}", i);
    // Alternating the two forms makes the reader and the writer handle both the count and the list
    // in each run.
    if (i % 2 == 0) {
      entry.last_built_revs = workspace::RevsCount{static_cast<std::uint64_t>(i % 10)};
    } else {
      entry.last_built_revs = workspace::RevsList{{"v1.0", "main"}};
    }
    inventory.emplace(fmt::format("owner{}/repository{}", i % 50, i), std::move(entry));
  }
  return inventory;
}

std::string text_of(const workspace::Inventory& inventory) { return *workspace::serialise_inventory(inventory); }

// A failed parse counts as 0 entries, so the callers' comparison with the expected count catches
// it.
std::size_t entries_read(const std::string& text) {
  const auto read = workspace::parse_inventory(text);
  return read ? read->size() : 0;
}

void bench_inventory_read(benchmark::State& state) {
  const std::string whole = text_of(inventory_of(kEntries));
  const std::string half = text_of(inventory_of(kEntries / 2));
  // Checked before any timing, since a parse that gave up early would otherwise pass for a fast
  // one.
  if (entries_read(whole) != kEntries || entries_read(half) != kEntries / 2) {
    state.SkipWithError("the entry counts disagree");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(entries_read(whole));
  const auto [ours, floor] = bench_support::best_thread_cpu_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(entries_read(whole)); },
      [&] { benchmark::DoNotOptimize(common::json::decode<common::json::Value>(whole)); });
  // The whole text is timed again here so that both sides of the growth ratio come from the same
  // measurement.
  const auto [twice, once] = bench_support::best_thread_cpu_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(entries_read(whole)); },
      [&] { benchmark::DoNotOptimize(entries_read(half)); });
  state.counters["FIGURE_inventory_read_vs_json_document"] = ours / floor;
  state.counters["FIGURE_inventory_read_growth_twice_the_entries"] = twice / once;
  // Seconds become microseconds per entry: 0.008 s over 4000 entries gives 2.
  state.counters["read_us_per_entry"] = ours * 1e6 / kEntries;
  state.counters["load_average"] = bench_support::load_average();
}

void bench_inventory_write(benchmark::State& state) {
  const auto whole = inventory_of(kEntries);
  const auto half = inventory_of(kEntries / 2);
  // Parsed once, outside the timed calls, so the floor measures printing alone.
  const auto document = common::json::decode<common::json::Value>(text_of(whole));
  if (!document || entries_read(text_of(whole)) != kEntries) {
    state.SkipWithError("the written inventory does not read back");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(text_of(whole));
  const auto [ours, floor] = bench_support::best_thread_cpu_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(text_of(whole)); },
      [&] { benchmark::DoNotOptimize(common::json::encode(*document, common::json::Layout::kPretty)); });
  const auto [twice, once] = bench_support::best_thread_cpu_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(text_of(whole)); }, [&] { benchmark::DoNotOptimize(text_of(half)); });
  state.counters["FIGURE_inventory_write_vs_json_document"] = ours / floor;
  state.counters["FIGURE_inventory_write_growth_twice_the_entries"] = twice / once;
  state.counters["write_us_per_entry"] = ours * 1e6 / kEntries;
  state.counters["load_average"] = bench_support::load_average();
}

}  // namespace

BENCHMARK(bench_inventory_read)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_inventory_write)->Unit(benchmark::kMillisecond)->Iterations(1);
