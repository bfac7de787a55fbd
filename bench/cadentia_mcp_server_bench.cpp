// Music tool reply benchmarks, measured against figures of the same run:
// - the envelope of a result of 2000 track objects against one of 1000
//   (FIGURE_music_reply_growth, about 2; more once the values outgrow the processor's caches);
// - the envelope of 2000 track objects against writing the same value compact without sorting
//   it (FIGURE_music_reply_over_floor: the cost of the sorted copy of every object).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "cadentia/mcp_server/reply.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "support/best_of.hpp"

namespace {

using common::json::Value;

constexpr int kRounds = 7;

// A result holding `count` track objects whose members are declared out of name order.
Value tracks_result(std::size_t count) {
  Value::Array tracks;
  for (std::size_t i = 0; i < count; ++i) {
    tracks.push_back(Value::object({{"title", Value::string(fmt::format("Title {}", i))},
                                    {"id", Value::string(fmt::format("{:064x}", i))},
                                    {"score", Value::from_f64(0.5 + 1e-4 * static_cast<double>(i))},
                                    {"artist", Value::string(fmt::format("Artist {}", i % 97))}}));
  }
  return Value::object({{"track_ids", Value::array(std::move(tracks))}, {"exportable", Value::boolean(true)}});
}

void bench_reply_growth(benchmark::State& state) {
  const cadentia::mcp_server::ResultValue small = tracks_result(1000);
  const cadentia::mcp_server::ResultValue large = tracks_result(2000);
  if (!cadentia::mcp_server::respond(small).starts_with(R"({"ok":true,"result":{"exportable":true,)")) {
    return state.SkipWithError("the envelope is not the sorted success envelope");
  }
  double small_s = 0.0;
  double large_s = 0.0;
  for (auto _ : state) {
    std::tie(large_s, small_s) = bench_support::best_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(cadentia::mcp_server::respond(large)); },
        [&] { benchmark::DoNotOptimize(cadentia::mcp_server::respond(small)); });
  }
  state.counters["tracks_2000_s"] = large_s;
  state.counters["tracks_1000_s"] = small_s;
  state.counters["FIGURE_music_reply_growth"] = large_s / small_s;
}
BENCHMARK(bench_reply_growth)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_reply_over_floor(benchmark::State& state) {
  const cadentia::mcp_server::ResultValue result = tracks_result(2000);
  double reply_s = 0.0;
  double floor_s = 0.0;
  for (auto _ : state) {
    std::tie(reply_s, floor_s) = bench_support::best_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(cadentia::mcp_server::respond(result)); },
        [&] { benchmark::DoNotOptimize(result->to_text(common::json::Layout::kCompact)); });
  }
  state.counters["reply_s"] = reply_s;
  state.counters["floor_s"] = floor_s;
  state.counters["FIGURE_music_reply_over_floor"] = reply_s / floor_s;
}
BENCHMARK(bench_reply_over_floor)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
