// MCP protocol layer benchmarks. FIGURE_ping_round_trip_vs_channel: the median "ping" round
// trip through the service loop over MemoryTransport, divided by the median bare round trip
// through the same kind of channel (one thread sends, a second receives and sends it back);
// 10,000 of each, alternated so that both meet the same machine load. Limit: 10.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "common/json/value.hpp"
#include "vireo/protocol/handler.hpp"
#include "vireo/protocol/memory_transport.hpp"
#include "vireo/protocol/service.hpp"

namespace {

using common::json::Value;
using vireo::protocol::MemoryTransport;
namespace protocol = vireo::protocol;

constexpr int kRoundTrips = 10'000;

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

// Sends from the calling thread and waits for the answer. The clock stops before the answer is
// looked at, and answered stays false once a trip gets nothing or something other than a Response.
double seconds_of_round_trip(MemoryTransport& end, const protocol::Message& message, bool& answered) {
  const auto start = std::chrono::steady_clock::now();
  end.send(message);
  const auto answer = end.receive();
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  answered = answered && answer && std::holds_alternative<protocol::Response>(answer->message);
  return seconds;
}

// Takes a copy because nth_element reorders it. An even count gives the upper middle value, so
// 10,000 samples yield the one at sorted index 5,000; values must not be empty.
double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void bench_ping_round_trip_vs_channel(benchmark::State& state) {
  auto [echo_near, echo_far] = MemoryTransport::pair();
  // The thread borrows echo_far, which is declared earlier and so outlives the join in the
  // jthread's destructor. Its loop ends when receive gives nothing.
  std::jthread echo([far = echo_far.get()] {
    while (auto incoming = far->receive()) {
      const auto& request = std::get<protocol::Request>(incoming->message);
      far->send(protocol::Response{request.id, Value::object()});
    }
  });
  auto [server_end, client_end] = MemoryTransport::pair();
  // launch::async matters: a deferred task would not start until served.get(), and the initialize
  // trip below would wait for an answer that never comes.
  auto served = std::async(std::launch::async, [server = std::move(server_end)]() mutable {
    return protocol::serve(std::move(server), std::make_shared<PingHandler>());
  });
  const protocol::Request initialize{Value::from_u64(0), "initialize", Value::object()};
  // Each ping can reuse id 1 because a trip ends before the next begins.
  const protocol::Request ping{Value::from_u64(1), "ping", std::nullopt};
  bool answered = true;
  // Completes the handshake before the samples start; its time is dropped, but a missing answer
  // still counts.
  seconds_of_round_trip(*client_end, initialize, answered);
  std::vector<double> bare;
  std::vector<double> pings;
  for (auto _ : state) {
    for (int i = 0; i < kRoundTrips; ++i) {
      bare.push_back(seconds_of_round_trip(*echo_near, ping, answered));
      pings.push_back(seconds_of_round_trip(*client_end, ping, answered));
    }
  }
  // Both channels are closed before the checks, so the early return too leaves the echo thread
  // able to finish when it is joined.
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
  // For example, medians of 30 and 6 microseconds give 5.
  state.counters["FIGURE_ping_round_trip_vs_channel"] = median(pings) / median(bare);
}
BENCHMARK(bench_ping_round_trip_vs_channel)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
