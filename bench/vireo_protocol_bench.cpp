// MCP protocol layer benchmarks. FIGURE_ping_round_trip_vs_channel: the median "ping" round
// trip through the service loop over MemoryTransport, divided by the median bare round trip
// through the same kind of channel (one thread sends, a second receives and sends it back);
// 10,000 of each, alternated so that both meet the same machine load. Limit: 10.
// bench_line_transport_read_growth: the line reader's time for twice the input divided by its
// time for the input, for many short lines and for one long line (about 2 when it is linear).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "common/json/value.hpp"
#include "support/best_of.hpp"
#include "vireo/protocol/handler.hpp"
#include "vireo/protocol/line_transport.hpp"
#include "vireo/protocol/memory_transport.hpp"
#include "vireo/protocol/service.hpp"
#include "support/scale.hpp"

namespace {

using common::json::Value;
using vireo::protocol::MemoryTransport;
namespace protocol = vireo::protocol;

const int kRoundTrips = bench_support::scaled<int>(10'000, 100);

// Answers "initialize" and nothing else: "ping" is the protocol layer's own.
class PingHandler : public protocol::Handler {
 public:
  protocol::InitializeAnswer initialize(const std::optional<Value>&, protocol::RequestContext&) override {
    return {Value::object({{"protocolVersion", Value::string("2025-06-18")}}), "2025-06-18"};
  }
  protocol::HandlerAnswer handle_request(std::string_view, const std::optional<Value>&,
                                         protocol::RequestContext&) override {
    return Value::object();
  }
  void handle_notification(std::string_view, const std::optional<Value>&, protocol::RequestContext&) override {}
  Value capabilities() const override { return Value::object(); }
};

double seconds_of_round_trip(MemoryTransport& end, const protocol::Message& message, bool& answered) {
  const auto start = std::chrono::steady_clock::now();
  end.send(message);
  const auto answer = end.receive();
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  answered = answered && answer && std::holds_alternative<protocol::Response>(answer->message);
  return seconds;
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void bench_ping_round_trip_vs_channel(benchmark::State& state) {
  auto [echo_near, echo_far] = MemoryTransport::pair();
  std::jthread echo([far = echo_far.get()] {
    while (auto incoming = far->receive()) {
      const auto& request = std::get<protocol::Request>(incoming->message);
      far->send(protocol::Response{request.id, Value::object()});
    }
  });
  auto [server_end, client_end] = MemoryTransport::pair();
  auto served = std::async(std::launch::async, [server = std::move(server_end)]() mutable {
    return protocol::serve(std::move(server), std::make_shared<PingHandler>());
  });
  const protocol::Request initialize{Value::from_u64(0), "initialize", Value::object()};
  const protocol::Request ping{Value::from_u64(1), "ping", std::nullopt};
  bool answered = true;
  seconds_of_round_trip(*client_end, initialize, answered);
  std::vector<double> bare;
  std::vector<double> pings;
  for (auto _ : state) {
    for (int i = 0; i < kRoundTrips; ++i) {
      bare.push_back(seconds_of_round_trip(*echo_near, ping, answered));
      pings.push_back(seconds_of_round_trip(*client_end, ping, answered));
    }
  }
  client_end->close();
  echo_near->close();
  const auto outcome = served.get();
  if (!answered || !outcome || !std::holds_alternative<protocol::RunningService>(*outcome)) {
    state.SkipWithError("a round trip got no answer");
    return;
  }
  (void)std::get<protocol::RunningService>(*outcome).wait();
  state.counters["ping_median_us"] = median(pings) * 1e6;
  state.counters["channel_median_us"] = median(bare) * 1e6;
  state.counters["FIGURE_ping_round_trip_vs_channel"] = median(pings) / median(bare);
}
BENCHMARK(bench_ping_round_trip_vs_channel)->Iterations(1)->Unit(benchmark::kMillisecond);

// How many messages a LineTransport reads from a file holding `text`.
std::size_t messages_read(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  const int input = ::open(path.c_str(), O_RDONLY);
  const int output = ::open("/dev/null", O_WRONLY);
  std::size_t count = 0;
  if (auto transport = protocol::LineTransport::open(input, output)) {
    while ((*transport)->receive()) ++count;
  }
  ::close(input);
  ::close(output);
  return count;
}

std::string short_lines(std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    text += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/call","params":{"name":"grep"}})" "\n";
  }
  return text;
}

std::string long_line(std::size_t bytes) {
  return R"({"jsonrpc":"2.0","method":"n","params":{"text":")" + std::string(bytes, 'x') + "\"}}\n";
}

// Seconds for reading `small` (`small_count` messages) and for reading `large` (twice its size,
// `large_count` messages); best of 5 each; zeros when a message went missing.
std::pair<double, double> read_seconds(const std::filesystem::path& path, const std::string& small,
                                       std::size_t small_count, const std::string& large, std::size_t large_count) {
  if (messages_read(path, small) != small_count || messages_read(path, large) != large_count) return {0, 0};
  return bench_support::best_seconds(
      5, [&] { benchmark::DoNotOptimize(messages_read(path, small)); },
      [&] { benchmark::DoNotOptimize(messages_read(path, large)); });
}

void bench_line_transport_read_growth(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / ("vireo_lines_" + std::to_string(getpid()));
  const auto [short_1x, short_2x] = read_seconds(path, short_lines(50'000), 50'000, short_lines(100'000), 100'000);
  const auto [long_1x, long_2x] = read_seconds(path, long_line(8 << 20), 1, long_line(16 << 20), 1);
  std::filesystem::remove(path);
  for (auto _ : state) {
  }
  if (short_1x == 0 || long_1x == 0) {
    state.SkipWithError("the line reader lost messages");
    return;
  }
  state.counters["short_lines_growth_2x"] = short_2x / short_1x;
  state.counters["long_line_growth_2x"] = long_2x / long_1x;
}
BENCHMARK(bench_line_transport_read_growth)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
