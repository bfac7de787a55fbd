// Size of the value cell, copying, hashing and sorting of values, each beside its floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/datatypes/value_order.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Date;
using ombrel::datatypes::PropMap;
using ombrel::datatypes::Value;

const std::size_t kCount = bench_support::scaled<std::size_t>(1'000'000, 10'000);

std::vector<std::int64_t> random_ints() {
  std::mt19937_64 rng(42);
  std::vector<std::int64_t> ints(kCount);
  // The cast keeps all 64 bits, so about half of the integers are negative.
  for (auto& i : ints) i = static_cast<std::int64_t>(rng());
  return ints;
}

// Integers, floats, short and long strings, booleans, nulls, dates, lists and maps in turn.
std::vector<Value> mixed_values() {
  std::mt19937_64 rng(7);
  // All map values are made from this one PropMap, so building them does not build a new map each
  // time.
  const PropMap shared = PropMap::from_borrowed({{"genre", Value::string("ambient")}});
  std::vector<Value> values;
  values.reserve(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    const auto r = rng();
    // The position picks the kind and the generator picks the content, so neighbouring cells
    // differ in kind and a loop over them cannot settle on one. With 1,000,000 values, case 0
    // occurs 111,112 times and each other case 111,111 times.
    switch (i % 9) {
      case 0: values.push_back(Value::int64(static_cast<std::int64_t>(r % 100000))); break;
      case 1: values.push_back(Value::float64(static_cast<double>(r % 100000) / 7.0)); break;
      case 2: values.push_back(Value::string(fmt::format("t{}", r % 10000))); break;
      // The prefix is 21 characters long, so these strings have 22 to 25 characters, against 2 to
      // 5 in the case above.
      case 3: values.push_back(Value::string(fmt::format("a longer track title {}", r % 10000))); break;
      case 4: values.push_back(Value::boolean(r % 2 == 0)); break;
      case 5: values.push_back(Value::null()); break;
      // The result of from_days is dereferenced without a test, so the day numbers, 0 to 39,999
      // here, must stay in the range it accepts.
      case 6: values.push_back(Value::date_time(*Date::from_days(static_cast<std::int64_t>(r % 40000)))); break;
      case 7: values.push_back(Value::list({Value::int64(static_cast<std::int64_t>(r % 10)), Value::int64(1)})); break;
      default: values.push_back(Value::map(shared)); break;
    }
  }
  return values;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void bench_value_sizeof(benchmark::State& state) {
  // The size is a compile-time constant; the loop is there because a benchmark has to iterate, and
  // one iteration is enough.
  for (auto _ : state) benchmark::DoNotOptimize(sizeof(Value));
  state.counters["FIGURE_value_sizeof"] = sizeof(Value);
}
BENCHMARK(bench_value_sizeof)->Iterations(1);

// total_order-sorting Int64 values against std::sort of the same int64_t array.
void bench_int64_sort_vs_std(benchmark::State& state) {
  const std::vector<std::int64_t> ints = random_ints();
  std::vector<Value> values;
  values.reserve(kCount);
  for (const std::int64_t i : ints) values.push_back(Value::int64(i));
  double value_seconds = 0, std_seconds = 0;
  for (auto _ : state) {
    // Both sorts work in place, so each iteration needs fresh unsorted copies. They are made
    // before the clock is read and stay out of both sums.
    std::vector<std::int64_t> plain = ints;
    std::vector<Value> cells = values;
    auto start = std::chrono::steady_clock::now();
    std::sort(plain.begin(), plain.end());
    std_seconds += seconds_since(start);
    start = std::chrono::steady_clock::now();
    ombrel::datatypes::sort_by_total_order(cells);
    value_seconds += seconds_since(start);
    if (cells.front().as_int64() != plain.front() || cells.back().as_int64() != plain.back()) {
      state.SkipWithError("sorted orders differ");
    }
  }
  // Both sums cover the same iterations, so their ratio needs no division by the count: 0.30 s
  // against 0.10 s gives 3.
  state.counters["FIGURE_int64_sort_vs_std"] = value_seconds / std_seconds;
  state.counters["std_sort_ms"] = std_seconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["value_sort_ms"] = value_seconds * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(bench_int64_sort_vs_std)->Iterations(5)->Unit(benchmark::kMillisecond);

void bench_mixed_copy(benchmark::State& state) {
  const std::vector<Value> values = mixed_values();
  for (auto _ : state) {
    // The vector is also destroyed inside the loop body, so the time covers allocating, copying
    // and freeing the cells.
    std::vector<Value> copy = values;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kCount));
}
BENCHMARK(bench_mixed_copy)->Unit(benchmark::kMillisecond);

// The hash type is a template parameter, so each hash gets its own instance of the loop and is
// called directly. Unsigned addition may wrap without harm, since the sum just keeps the calls
// from being optimised away.
template <class Hash>
void hash_mixed_values(benchmark::State& state, const Hash& hash) {
  const std::vector<Value> values = mixed_values();
  for (auto _ : state) {
    std::size_t sum = 0;
    for (const Value& v : values) sum += hash(v);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kCount));
}

void bench_mixed_hash(benchmark::State& state) {
  hash_mixed_values(state, ombrel::datatypes::ValueHash{});
}
BENCHMARK(bench_mixed_hash)->Unit(benchmark::kMillisecond);

void bench_mixed_keyed_hash(benchmark::State& state) {
  hash_mixed_values(state, ombrel::datatypes::KeyedValueHash{});
}
BENCHMARK(bench_mixed_keyed_hash)->Unit(benchmark::kMillisecond);

void bench_mixed_sort(benchmark::State& state) {
  const std::vector<Value> values = mixed_values();
  for (auto _ : state) {
    // Copying is kept out of the time because the sort needs unsorted input in each iteration. The
    // copy's destruction comes after ResumeTiming and is therefore timed.
    state.PauseTiming();
    std::vector<Value> copy = values;
    state.ResumeTiming();
    ombrel::datatypes::sort_by_total_order(copy);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kCount));
}
BENCHMARK(bench_mixed_sort)->Unit(benchmark::kMillisecond);

}  // namespace
