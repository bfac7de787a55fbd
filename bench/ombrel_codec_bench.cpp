// Throughput of the compact value encoding on a mixed list of 1,000,000 values.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "ombrel/datatypes/codec/value_codec.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Date;
using ombrel::datatypes::Value;
namespace codec = ombrel::datatypes::codec;

const std::size_t kValueCount = bench_support::scaled<std::size_t>(1'000'000, 10'000);

// Integers, floats, short and long texts, booleans, nulls and dates in turn.
Value mixed_value(std::size_t i) {
  // Content depends on i alone, with no random generator, so the encoded bytes are the same in
  // each run. A list of 1,000,000 holds 125,000 values of each kind.
  switch (i % 8) {
    // The product is taken in unsigned 64 bits, where i below 1,000,000 cannot overflow it, and
    // the subtraction follows the cast to signed. Results lie between -500,000 and 500,002, so
    // both signs are encoded.
    case 0: return Value::int64(static_cast<std::int64_t>(i * 2654435761ULL % 1000003) - 500000);
    case 1: return Value::float64(static_cast<double>(i) * 0.37);
    case 2: return Value::string("track-" + std::to_string(i % 9973));
    case 3: return Value::string("a longer title text number " + std::to_string(i));
    case 4: return Value::boolean(i % 3 == 0);
    case 5: return Value::null();
    case 6: return Value::date_time(*Date::from_days(static_cast<std::int64_t>(i % 40000)));
    default: return Value::unique_id(static_cast<std::uint32_t>(i));
  }
}

const Value& mixed_list() {
  static const Value list = [] {
    std::vector<Value> items;
    items.reserve(kValueCount);
    for (std::size_t i = 0; i < kValueCount; ++i) items.push_back(mixed_value(i));
    return Value::list(std::move(items));
  }();
  return list;
}

// The first call builds the list as well as its encoding, so the benchmarks reach it before their
// timed loops or, when encoding, after them.
const std::vector<std::uint8_t>& mixed_bytes() {
  static const std::vector<std::uint8_t> bytes = *codec::encode_bounded(mixed_list());
  return bytes;
}

void report_throughput(benchmark::State& state, const char* figure) {
  const double megabytes = static_cast<double>(mixed_bytes().size()) / 1e6;
  // The library multiplies this by the iterations and divides by the elapsed time: 20 MB over 50
  // iterations in 2 s reads as 500. Encoding, decoding and copying all use the encoded size, which
  // makes their rates comparable.
  state.counters[figure] = benchmark::Counter(megabytes, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mixed_bytes().size()));
}

void bench_value_decode(benchmark::State& state) {
  const auto& bytes = mixed_bytes();
  // One full round trip is compared before timing, so a decoder that drops or alters values is not
  // given a figure.
  if (!(codec::decode_exact<Value>(bytes) == mixed_list())) state.SkipWithError("round trip differs");
  for (auto _ : state) {
    // The decoded list is destroyed at the end of each iteration, so freeing its items is part of
    // the measured time.
    auto decoded = codec::decode_exact<Value>(bytes);
    benchmark::DoNotOptimize(decoded);
  }
  report_throughput(state, "FIGURE_value_decode_mb_s");
}
BENCHMARK(bench_value_decode)->Unit(benchmark::kMillisecond);

void bench_value_encode(benchmark::State& state) {
  const Value& list = mixed_list();
  for (auto _ : state) {
    auto bytes = codec::encode_bounded(list);
    benchmark::DoNotOptimize(bytes);
  }
  report_throughput(state, "FIGURE_value_encode_mb_s");
}
BENCHMARK(bench_value_encode)->Unit(benchmark::kMillisecond);

// Floor: copying the encoded bytes once.
void bench_encoded_bytes_copy(benchmark::State& state) {
  const auto& bytes = mixed_bytes();
  for (auto _ : state) {
    std::vector<std::uint8_t> copy(bytes);
    benchmark::DoNotOptimize(copy.data());
  }
  report_throughput(state, "copy_mb_s");
}
BENCHMARK(bench_encoded_bytes_copy)->Unit(benchmark::kMillisecond);

}  // namespace
