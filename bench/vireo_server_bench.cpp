// MCP server benchmarks. FIGURE_tools_list_vs_encode: answering "tools/list" for 500 registered
// tools through the service loop over MemoryTransport, divided by encoding the same
// descriptors' JSON with the writer; best of 20 rounds each, alternated. Limit: 3.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <string>
#include <variant>

#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "support/best_of.hpp"
#include "vireo/protocol/memory_transport.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace {

using common::json::Value;
namespace protocol = vireo::protocol;
namespace server = vireo::server::server;

constexpr int kTools = 500;
constexpr int kRounds = 20;

// A server holding only `kTools` tools that share the grep tool's input schema.
std::shared_ptr<server::McpServer> server_with_many_tools() {
  // A failed create() gives nullptr, which the benchmark turns into a skipped run.
  auto made = server::McpServer::create(server::ServerOptions::from_manifest(nullptr, "bench"));
  if (!made) return nullptr;
  auto mcp = *made;
  // Creation may register routes of its own; they go first, so that the list holds kTools entries
  // and the exact size check after the timing can pass.
  for (const auto& name : mcp->tools().route_names()) mcp->tools().remove_route(name);
  const auto schema = *server::grep_input_schema();
  for (int i = 0; i < kTools; ++i) {
    server::Tool tool;
    tool.name = "tool_" + std::to_string(i);
    tool.description = "Searches source files for the pattern; tool number " + std::to_string(i) + ".";
    tool.input_schema = schema;
    // The handler only completes the route: the benchmark sends initialize and tools/list, so no
    // tool is ever called.
    mcp->tools().add_route(server::ToolRoute{std::move(tool), [](const server::ToolCallContext&) {
                                               return server::CallToolResult::text("");
                                             }});
  }
  return mcp;
}

void bench_tools_list_vs_encode(benchmark::State& state) {
  auto mcp = server_with_many_tools();
  if (!mcp) {
    state.SkipWithError("the server could not be built");
    return;
  }
  auto [server_end, client_end] = protocol::MemoryTransport::pair();
  // std::launch::async matters here: a deferred task would not start until served.get(), and the
  // first receive() below would wait for a service that is not running. The lambda is mutable so
  // that it can move its captured end into serve().
  auto served = std::async(std::launch::async, [mcp, end = std::move(server_end)]() mutable {
    return mcp->serve(std::move(end));
  });
  // The handshake comes before any other request. Its reply is read and dropped, so the next
  // receive() yields the answer to tools/list.
  client_end->send(protocol::Request{Value::from_u64(0), "initialize", Value::object()});
  client_end->receive();
  const protocol::Request list{Value::from_u64(1), "tools/list", std::nullopt};
  Value listed;
  // One timed round is a full send and receive, so at most one request is in flight and the
  // constant id 1 can be reused.
  const auto answer_list = [&] {
    client_end->send(list);
    auto answer = client_end->receive();
    if (answer) listed = std::get<protocol::Response>(answer->message).result;
  };
  // This untimed call fills `listed`, so the array encoded below is the one the service itself
  // sent.
  answer_list();
  const Value tools = *listed.find("tools");
  std::size_t encoded_bytes = 0;
  // Keeping the size outside the lambda uses the encoded text's result and feeds the encoded_kib
  // counter.
  const auto encode = [&] { encoded_bytes = tools.to_text(common::json::Layout::kCompact).size(); };
  double list_seconds = 0;
  double encode_seconds = 0;
  for (auto _ : state) {
    std::tie(list_seconds, encode_seconds) = bench_support::best_seconds(kRounds, answer_list, encode);
  }
  client_end->close();
  const auto outcome = served.get();
  if (outcome && std::holds_alternative<protocol::RunningService>(*outcome)) {
    (void)std::get<protocol::RunningService>(*outcome).wait();
  }
  // Checked ahead of the counters, so a short list reports an error and no figure.
  if (tools.as_array() == nullptr || tools.as_array()->size() != kTools) {
    state.SkipWithError("tools/list did not list every tool");
    return;
  }
  // Times are in seconds: 0.006 for the list and 0.003 for encoding would give 6 ms, 3 ms and a
  // figure of 2.
  state.counters["tools_list_ms"] = list_seconds * 1e3;
  state.counters["encode_ms"] = encode_seconds * 1e3;
  state.counters["encoded_kib"] = static_cast<double>(encoded_bytes) / 1024.0;
  state.counters["FIGURE_tools_list_vs_encode"] = list_seconds / encode_seconds;
}
BENCHMARK(bench_tools_list_vs_encode)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
