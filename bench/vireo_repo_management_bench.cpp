// The repo_management tool's list over a github workspace whose inventory holds 4000 recent
// repositories, so that its sweep finds nothing idle. FIGURE_repo_list_vs_inventory_load: its
// thread CPU time over its floor, one load of the same inventory file (the call loads it twice,
// once for the sweep and once for the list, so about 2 is the least it can be).
// FIGURE_repo_list_growth_twice_the_entries: the time for 4000 entries over that for 2000, which
// a call that is linear in the inventory keeps near 2.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "vireo/server/workspace/iso_time.hpp"
#include "vireo/server/workspace/workspace.hpp"

namespace {

namespace fs = std::filesystem;
namespace workspace = vireo::server::workspace;

constexpr int kEntries = 4000;
constexpr int kRounds = 7;

fs::path fresh_folder(fs::path path) {
  fs::create_directories(path);
  return path;
}

// A github workspace in a fresh folder whose inventory holds `entries` repositories accessed now;
// the folder goes with it.
class ListedWorkspace {
 public:
  explicit ListedWorkspace(int entries)
      : root_(fresh_folder(fs::temp_directory_path() / fmt::format("vireo_repo_bench_{}_{}", ::getpid(), entries))),
        workspace_(workspace::Workspace::github(root_)) {
    const std::string now =
        workspace::format_iso(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    workspace::Inventory inventory;
    for (int i = 0; i < entries; ++i) {
      auto entry = workspace::first_record(now);
      entry.access_count = static_cast<std::uint64_t>(i);
      entry.stale = i % 3 == 0;
      inventory.emplace(fmt::format("owner{}/repository{}", i % 50, i), std::move(entry));
    }
    std::lock_guard lock(workspace_.inventory_lock());
    (void)workspace_.save_inventory_unlocked(inventory);
  }
  ~ListedWorkspace() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  ListedWorkspace(const ListedWorkspace&) = delete;
  ListedWorkspace& operator=(const ListedWorkspace&) = delete;

  std::string list() const { return workspace_.repo_management(std::nullopt, false, false, false, std::nullopt); }
  std::size_t load() const { return workspace_.load_inventory().size(); }

 private:
  fs::path root_;
  workspace::Workspace workspace_;
};

void bench_repo_list(benchmark::State& state) {
  const ListedWorkspace whole(kEntries);
  const ListedWorkspace half(kEntries / 2);
  const std::string listed = whole.list();
  const std::string expected_start = fmt::format("{} live repo(s):\n", kEntries - (kEntries + 2) / 3);
  if (whole.load() != kEntries || !listed.starts_with(expected_start)) {
    state.SkipWithError("the listed inventory is not the one written");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(whole.list());
  const auto [ours, floor] = bench_support::best_thread_cpu_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(whole.list()); }, [&] { benchmark::DoNotOptimize(whole.load()); });
  const auto [twice, once] = bench_support::best_thread_cpu_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(whole.list()); }, [&] { benchmark::DoNotOptimize(half.list()); });
  state.counters["FIGURE_repo_list_vs_inventory_load"] = ours / floor;
  state.counters["FIGURE_repo_list_growth_twice_the_entries"] = twice / once;
  state.counters["list_us_per_entry"] = ours * 1e6 / kEntries;
  state.counters["load_average"] = bench_support::load_average();
}

}  // namespace

BENCHMARK(bench_repo_list)->Unit(benchmark::kMillisecond)->Iterations(1);
