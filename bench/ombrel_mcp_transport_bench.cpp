// Graph server transport benchmarks. FIGURE_raw_line_overhead: receiving 10,000 `tools/call`
// lines of about 2 KiB through QueryAwareStdio (read from a file, decoded, the raw text kept)
// and running the query-parameter check on each request, divided by parsing the same lines
// from memory with Value::parse; best of 5 thread processor times, alternated. Limit: 2.
// bench_raw_stdio_read_growth: the time to receive twice the lines divided by the time for the
// lines, and the same for one long line (about 2 when reading is linear).
// FIGURE_many_keys_decode_vs_params: receiving one `ping` whose params hold 320,000 keys divided
// by receiving one `cypher_query` call holding the same keys under its query parameters; best
// of 3 thread processor times, alternated. Both are one parse of the line, so the envelope's
// own checks must stay linear. Limit: 2.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json/value.hpp"
#include "ombrel_mcp/transport/query_routes.hpp"
#include "ombrel_mcp/transport/raw_stdio.hpp"
#include "support/best_of.hpp"
#include "support/scale.hpp"

namespace {

using ombrel_mcp::transport::QueryAwareStdio;
using ombrel_mcp::transport::RawJsonRpcRequest;
using ombrel_mcp::transport::RouteTable;

const std::size_t kLines = bench_support::scaled<std::size_t>(10'000, 100);
const std::vector<std::string> kQueryParams = {"params", "arguments", "params"};

// A `cypher_query` call of about 2 KiB: a query text, a few scalars and a list of numbers.
std::string call_line(std::size_t id) {
  std::string numbers;
  for (std::size_t i = 0; numbers.size() < 1700; ++i) {
    if (i > 0) numbers += ',';
    numbers += std::to_string(id * 1000 + i);
  }
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"cypher_query","arguments":{"query":"MATCH (t:Track) WHERE t.year >= $from AND t.bpm < $bpm AND t.id IN $ids RETURN t.title, t.artist ORDER BY t.year LIMIT 50","params":{"from":1990,"bpm":128.5,"genre":"electronic \u00e9t\u00e9","ids":[)" +
         numbers + "]}}}}";
}

std::string call_lines(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += call_line(i) + "\n";
  return text;
}

std::string long_line(std::size_t bytes) {
  return R"({"jsonrpc":"2.0","method":"n","params":{"text":")" + std::string(bytes, 'x') + "\"}}\n";
}

// Receives every message of the file at `path` and checks each request's query parameters;
// the count of messages, and of requests refused in `refused`.
std::size_t receive_all(const std::filesystem::path& path, std::size_t& refused) {
  const int input = ::open(path.c_str(), O_RDONLY);
  const int output = ::open("/dev/null", O_WRONLY);
  auto routes = std::make_shared<const RouteTable>(ombrel_mcp::transport::route_pointers(nullptr, false));
  std::size_t count = 0;
  if (auto transport = QueryAwareStdio::open(input, output, routes)) {
    while (auto incoming = (*transport)->receive()) {
      const auto* raw = incoming->extensions.get<RawJsonRpcRequest>();
      if (ombrel_mcp::transport::query_parameter_refusal(raw, kQueryParams)) ++refused;
      ++count;
    }
  }
  ::close(input);
  ::close(output);
  return count;
}

std::size_t parse_all(const std::vector<std::string>& lines) {
  std::size_t count = 0;
  for (const auto& line : lines) count += common::json::Value::parse(line).has_value() ? 1 : 0;
  return count;
}

std::filesystem::path scratch_file(const std::string& text) {
  const auto path = std::filesystem::temp_directory_path() / ("ombrel_mcp_lines_" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path;
}

void bench_raw_line_overhead(benchmark::State& state) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < kLines; ++i) lines.push_back(call_line(i));
  const auto path = scratch_file(call_lines(kLines));
  std::size_t refused = 0;
  const bool complete = receive_all(path, refused) == kLines && refused == 0 && parse_all(lines) == kLines;
  double transport = 0;
  double parse = 0;
  for (auto _ : state) {
    std::tie(transport, parse) = bench_support::best_thread_cpu_seconds(
        5, [&] { benchmark::DoNotOptimize(receive_all(path, refused)); },
        [&] { benchmark::DoNotOptimize(parse_all(lines)); });
  }
  std::filesystem::remove(path);
  if (!complete) {
    state.SkipWithError("the transport lost or refused lines");
    return;
  }
  state.counters["line_bytes"] = static_cast<double>(lines.front().size());
  state.counters["transport_ms"] = transport * 1e3;
  state.counters["parse_ms"] = parse * 1e3;
  state.counters["FIGURE_raw_line_overhead"] = transport / parse;
}
BENCHMARK(bench_raw_line_overhead)->Iterations(1)->Unit(benchmark::kMillisecond);

// Best of 5 thread processor seconds for receiving `small` and `large` (twice as much); zeros when a message went
// missing.
std::pair<double, double> receive_seconds(const std::string& small, std::size_t small_count, const std::string& large,
                                          std::size_t large_count) {
  const auto small_path = scratch_file(small);
  const auto large_path = small_path.string() + "_2x";
  std::ofstream(large_path, std::ios::binary | std::ios::trunc) << large;
  std::size_t refused = 0;
  std::pair<double, double> seconds{0, 0};
  if (receive_all(small_path, refused) == small_count && receive_all(large_path, refused) == large_count) {
    seconds = bench_support::best_thread_cpu_seconds(
        5, [&] { benchmark::DoNotOptimize(receive_all(small_path, refused)); },
        [&] { benchmark::DoNotOptimize(receive_all(large_path, refused)); });
  }
  std::filesystem::remove(small_path);
  std::filesystem::remove(large_path);
  return seconds;
}

void bench_raw_stdio_read_growth(benchmark::State& state) {
  std::pair<double, double> lines{0, 0};
  std::pair<double, double> long_one{0, 0};
  for (auto _ : state) {
    lines = receive_seconds(call_lines(5'000), 5'000, call_lines(10'000), 10'000);
    long_one = receive_seconds(long_line(8 << 20), 1, long_line(16 << 20), 1);
  }
  if (lines.first == 0 || long_one.first == 0) {
    state.SkipWithError("the transport lost messages");
    return;
  }
  state.counters["lines_growth_2x"] = lines.second / lines.first;
  state.counters["long_line_growth_2x"] = long_one.second / long_one.first;
}
BENCHMARK(bench_raw_stdio_read_growth)->Iterations(1)->Unit(benchmark::kMillisecond);

// An object of `count` keys, each with a small number.
std::string many_keys(std::size_t count) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += "\"key" + std::to_string(i) + "\":" + std::to_string(i % 1000);
  }
  return text + "}";
}

void bench_many_keys_decode_vs_params(benchmark::State& state) {
  const std::size_t keys = bench_support::scaled<std::size_t>(320'000, 2'000);
  const std::string object = many_keys(keys);
  const auto ping_path = scratch_file(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + object + "}\n");
  const auto params_path = ping_path.string() + "_params";
  std::ofstream(params_path, std::ios::binary | std::ios::trunc)
      << R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"cypher_query","arguments":{"query":"RETURN 1","params":)"
      << object << "}}}\n";
  std::size_t refused = 0;
  const bool complete = receive_all(ping_path, refused) == 1 && receive_all(params_path, refused) == 1 && refused == 0;
  double ping = 0;
  double params = 0;
  for (auto _ : state) {
    std::tie(ping, params) = bench_support::best_thread_cpu_seconds(
        3, [&] { benchmark::DoNotOptimize(receive_all(ping_path, refused)); },
        [&] { benchmark::DoNotOptimize(receive_all(params_path, refused)); });
  }
  std::filesystem::remove(ping_path);
  std::filesystem::remove(params_path);
  if (!complete) {
    state.SkipWithError("the transport lost or refused a line");
    return;
  }
  state.counters["keys"] = static_cast<double>(keys);
  state.counters["ping_ms"] = ping * 1e3;
  state.counters["params_ms"] = params * 1e3;
  state.counters["FIGURE_many_keys_decode_vs_params"] = ping / params;
}
// limit many_keys_decode_vs_params <= 2
BENCHMARK(bench_many_keys_decode_vs_params)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
