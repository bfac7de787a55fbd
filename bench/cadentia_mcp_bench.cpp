// MCP asset transaction benchmarks, each a growth check against half the input in the same run:
// - writing 400 assets over existing files against writing 200 (FIGURE_mcp_transaction_growth,
//   about 2);
// - a transaction whose last rename fails, so that every earlier asset is rolled back, over 400
//   assets against 200 (FIGURE_mcp_rollback_growth, about 2).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "cadentia/mcp/transaction.hpp"
#include "support/best_of.hpp"

namespace {

namespace fs = std::filesystem;
using cadentia::mcp::Asset;
using cadentia::mcp::TransactionHooks;

constexpr int kRounds = 5;
const std::string kBytes(4096, 'm');

std::vector<Asset> assets_in(const fs::path& folder, std::size_t count) {
  fs::create_directories(folder);
  std::vector<Asset> assets;
  for (std::size_t i = 0; i < count; ++i) assets.push_back({folder / fmt::format("skill_{}.md", i), kBytes});
  return assets;
}

TransactionHooks failing_last(std::size_t count) {
  return {.tag = std::nullopt, .failpoint = [count](std::size_t index) {
            return index + 1 == count ? std::make_error_code(std::errc::io_error) : std::error_code();
          }};
}

void bench_growth(benchmark::State& state, const char* figure, bool roll_back) {
  const fs::path root = fs::temp_directory_path() / fmt::format("cadentia_mcp_bench_{}", ::getpid());
  const auto small = assets_in(root / "small", 200);
  const auto large = assets_in(root / "large", 400);
  if (!cadentia::mcp::write_transaction(small) || !cadentia::mcp::write_transaction(large)) {
    fs::remove_all(root);
    return state.SkipWithError("the assets could not be written");
  }
  const TransactionHooks small_hooks = roll_back ? failing_last(small.size()) : TransactionHooks{};
  const TransactionHooks large_hooks = roll_back ? failing_last(large.size()) : TransactionHooks{};
  double small_s = 0.0;
  double large_s = 0.0;
  for (auto _ : state) {
    std::tie(large_s, small_s) = bench_support::best_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(cadentia::mcp::write_transaction(large, large_hooks)); },
        [&] { benchmark::DoNotOptimize(cadentia::mcp::write_transaction(small, small_hooks)); });
  }
  fs::remove_all(root);
  state.counters["assets_400_s"] = large_s;
  state.counters["assets_200_s"] = small_s;
  state.counters[figure] = large_s / small_s;
}

void bench_transaction_growth(benchmark::State& state) {
  bench_growth(state, "FIGURE_mcp_transaction_growth", false);
}
BENCHMARK(bench_transaction_growth)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_rollback_growth(benchmark::State& state) { bench_growth(state, "FIGURE_mcp_rollback_growth", true); }
BENCHMARK(bench_rollback_growth)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
