// Watch mode's latency: from the last write of a 100-file burst to the change handler's call,
// with the fixed 500 ms debounce, median of 20 bursts, over its floor, the median of 20 bare
// 500 ms waits (poll(2) on an idle eventfd), so timer slack on a loaded machine counts on both
// sides (FIGURE_watch_latency_over_debounce, goal at most 1.3).
// limit watch_latency_over_debounce <= 1.3
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "support/load_average.hpp"
#include "vireo/server/watch/watcher.hpp"
#include "support/scale.hpp"

namespace {

namespace fs = std::filesystem;
namespace watch = vireo::server::watch;
using Clock = std::chrono::steady_clock;

const int kBursts = bench_support::scaled(20, 2);
constexpr int kFilesPerBurst = 100;
constexpr int kDebounceMs = 500;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// When the handler last saw the burst's final file.
struct Arrival {
  std::mutex mutex;
  std::condition_variable seen;
  std::optional<Clock::time_point> at;  // guarded by mutex
};

double bare_wait_seconds(int idle_fd) {
  pollfd idle{idle_fd, POLLIN, 0};
  const auto start = Clock::now();
  ::poll(&idle, 1, kDebounceMs);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes one burst and returns the time from its last write to the handler's call, or none.
std::optional<double> burst_latency(const fs::path& root, Arrival& arrival, int round) {
  {
    std::lock_guard lock(arrival.mutex);
    arrival.at.reset();
  }
  Clock::time_point last_write;
  for (int i = 0; i < kFilesPerBurst; ++i) {
    std::ofstream(root / fmt::format("file_{}.txt", i)) << round;
    last_write = Clock::now();
  }
  std::unique_lock lock(arrival.mutex);
  if (!arrival.seen.wait_for(lock, std::chrono::seconds(10), [&] { return arrival.at.has_value(); })) return {};
  return std::chrono::duration<double>(*arrival.at - last_write).count();
}

void bench_watch_latency(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / fmt::format("vireo_watch_bench_{}", getpid());
  fs::create_directories(root);
  const fs::path last_file = root / fmt::format("file_{}.txt", kFilesPerBurst - 1);
  Arrival arrival;
  auto handle = watch::watch_with_config(root, watch::WatchConfig{}, [&](std::span<const fs::path> paths) {
    if (std::find(paths.begin(), paths.end(), last_file) == paths.end()) return;
    std::lock_guard lock(arrival.mutex);
    arrival.at = Clock::now();
    arrival.seen.notify_all();
  });
  if (!handle) {
    state.SkipWithError(handle.error().display().c_str());
    return;
  }
  std::vector<double> latencies;
  std::vector<double> floors;
  const int idle_fd = ::eventfd(0, EFD_CLOEXEC);
  for (auto _ : state) {
    for (int round = 0; round < kBursts; ++round) {
      const auto latency = burst_latency(root, arrival, round);
      if (!latency) {
        state.SkipWithError("a burst was never delivered");
        break;
      }
      latencies.push_back(*latency);
      floors.push_back(bare_wait_seconds(idle_fd));
    }
  }
  ::close(idle_fd);
  if (!latencies.empty()) {
    state.counters["FIGURE_watch_latency_over_debounce"] = median(latencies) / median(floors);
    state.counters["latency_ms"] = median(latencies) * 1e3;
    state.counters["bare_wait_ms"] = median(floors) * 1e3;
  }
  state.counters["load_average"] = bench_support::load_average();
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace

BENCHMARK(bench_watch_latency)->Unit(benchmark::kMillisecond)->Iterations(1);
