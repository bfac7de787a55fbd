/*
 * Checks that a route wrapped by protect_query_route judges the raw text of the request line and
 * either refuses, naming the offending value, or lets the handler run. ProtectedEcho supplies the
 * server and a call counter, so a test can tell from the counter as well as from the answer
 * whether the handler ran. The table test puts a RawJsonRpcRequest into the call's extensions by
 * hand; the served test sends whole lines through QueryAwareStdio, which attaches it itself.
 * RoutePointers checks the table of tool names and paths that such a transport takes.
 */
#include "ombrel_mcp/transport/query_routes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json/value.hpp"
#include "ombrel_mcp/transport/raw_stdio.hpp"
#include "vireo/server/manifest/manifest.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/pipe_pair.hpp"
#include "vireo/support/served_session.hpp"
#include "vireo/support/tool_call.hpp"

namespace ombrel_mcp::transport {
namespace {

using common::json::Value;
using vireo::server::server::CallToolResult;
using vireo::server::server::McpServer;
using vireo::server::server::ToolCallContext;
using Path = std::vector<std::string>;

// Leads from the root of the message to the query's own parameters. Paths in a refusal count from
// there, so params.arguments.params.n is reported as `$.n`.
const Path kQueryParams = {"params", "arguments", "params"};

// A server whose route `echo` counts its calls and answers "ran", protected at `path`.
struct ProtectedEcho {
  std::shared_ptr<McpServer> server;
  // Atomic, so the handler may run on another thread than the test that reads the count.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

  explicit ProtectedEcho(const Path& path = kQueryParams) {
    server = *McpServer::create(vireo::server::server::ServerOptions::from_manifest(nullptr, "protect-test"));
    vireo::server::server::Tool tool;
    tool.name = "echo";
    tool.description = "Counts its calls.";
    tool.input_schema = std::make_shared<const Value>(Value::object({{"type", Value::string("object")}}));
    // Copies the shared pointer instead of capturing `this`, so the counter lives as long as the
    // handler even if the fixture is gone.
    server->tools().add_route({std::move(tool), [calls = calls](const ToolCallContext&) {
                                 ++*calls;
                                 return std::expected<CallToolResult, vireo::protocol::ErrorObject>(
                                     CallToolResult::text("ran"));
                               }});
    // Has to follow add_route: protecting a name that has no route does nothing, and `echo` would
    // stay unprotected.
    protect_query_route(*server, "echo", path);
  }

  // Calls `echo` as if it arrived on the line `line` (none: another way); its result.
  CallToolResult call(std::optional<std::string> line, bool repaired = false) {
    vireo::protocol::Extensions extensions;
    if (line) extensions.insert(RawJsonRpcRequest{std::make_shared<const std::string>(*line), repaired});
    vireo::test_support::ToolCaller caller;
    // The parsed arguments are an empty object whatever the line says, so a refusal can come from
    // the raw text alone.
    auto result = caller.call(*server, "echo", Value::object(), std::move(extensions));
    // EXPECT, because ASSERT returns without a value and does not compile in a function that has a
    // result; a failed call yields an empty result instead.
    EXPECT_TRUE(result.has_value());
    return result ? std::move(*result) : CallToolResult{};
  }
};

// Both arguments are pasted in as JSON text, so a string id brings its own quotes and a number
// such as 1e999 reaches the line exactly as written.
std::string echo_call(std::string_view id, std::string_view params) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) +
         R"(,"method":"tools/call","params":{"name":"echo","arguments":{"query":"q","params":)" + std::string(params) +
         "}}}";
}

TEST(Protect, Table) {
  // The answer for a repaired line in whose text the scan finds no value to blame: the parsed
  // parameters may differ from what was sent, so the handler must not see them.
  const std::string kLossy = "query parameters could not be decoded losslessly";
  struct Case {
    const char* name;
    std::optional<std::string> line;
    bool repaired;
    std::optional<std::string> refusal;  // none: the handler runs
  };
  // Integers pass from -2^63 to 2^63 - 1, so 9223372036854775808 is one too many, while 2^53 + 1
  // passes although no double holds it. Lost decimals and underflow to zero are accepted; overflow
  // such as 1e999 is not. Of a name given twice the later value counts, so `{"n":1e999,"n":1}`
  // runs. Values outside the protected path are not judged. A line that does not scan as one JSON
  // value runs the handler, unless it is marked repaired, which is enough to refuse it.
  const Case cases[] = {
      {"above the signed range", echo_call("1", R"({"n":9223372036854775808})"), false,
       "Query parameter $.n integer is outside the signed 64-bit range"},
      {"below the signed range", echo_call("1", R"({"n":-9223372036854775809})"), false,
       "Query parameter $.n integer is outside the signed 64-bit range"},
      {"the least signed integer", echo_call("1", R"({"n":-9223372036854775808})"), false, std::nullopt},
      {"past 2^53", echo_call("1", R"({"n":9007199254740993})"), false, std::nullopt},
      {"long decimals and underflow", echo_call("1", R"({"x":0.1000000000000000055511151231257827,"y":1e-400})"),
       false, std::nullopt},
      {"float in a list", echo_call("1", R"({"xs":[1,1e999]})"), false,
       "Query parameter $.xs[1] number is outside the finite 64-bit float range"},
      {"the whole params", echo_call("1", "1e999"), false,
       "Query parameter $ number is outside the finite 64-bit float range"},
      {"a name with a space", echo_call("1", R"({"a b":1e999})"), false,
       R"(Query parameter $["a b"] number is outside the finite 64-bit float range)"},
      {"the later of a name given twice fails", echo_call("1", R"({"n":1,"n":1e999})"), false,
       "Query parameter $.n number is outside the finite 64-bit float range"},
      {"the earlier of a name given twice fails", echo_call("1", R"({"n":1e999,"n":1})"), false, std::nullopt},
      {"in the id", echo_call("1e999", R"({"n":1})"), false, std::nullopt},
      {"in another argument",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"limit":1e999}}})",
       false, std::nullopt},
      {"repaired with a failure", echo_call("1", R"({"n":1e999})"), true,
       "Query parameter $.n number is outside the finite 64-bit float range"},
      {"repaired without a failure", echo_call("1", R"({"n":1})"), true, kLossy},
      {"repaired, not scanning", "{", true, kLossy},
      {"not scanning", "{", false, std::nullopt},
      {"trailing text", echo_call("1", R"({"n":1e999})") + " x", false, std::nullopt},
      {"no raw text", std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row starts the counter at zero, so the counts below belong to this
    // call alone.
    ProtectedEcho echo;
    const CallToolResult result = echo.call(c.line, c.repaired);
    if (!c.refusal) {
      EXPECT_EQ(*echo.calls, 1);
      EXPECT_EQ(vireo::test_support::text_of(result), "ran");
      continue;
    }
    // The error result alone would not show that the handler was kept from running; the counter
    // does.
    EXPECT_EQ(*echo.calls, 0);
    EXPECT_TRUE(result.is_error);
    ASSERT_EQ(result.content.size(), 1u);
    EXPECT_EQ(vireo::test_support::text_of(result), *c.refusal);
    EXPECT_FALSE(result.structured_content.has_value());
  }
}

TEST(Protect, ElementsOfARouteSegmentKeepTheirIndex) {
  // The "[]" segment stands for the elements of `rows`. The reported path starts at the array and
  // keeps the element's index: the first row is clean, and the bad number is item 0 of `v` in the
  // second, hence `$[1].v[0]`.
  ProtectedEcho echo({"params", "arguments", "rows", "[]"});
  const std::string line =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"rows":[{},{"v":[1e999]}]}}})";
  EXPECT_EQ(vireo::test_support::text_of(echo.call(line)),
            "Query parameter $[1].v[0] number is outside the finite 64-bit float range");
}

TEST(Protect, KeepsTheDescriptorAndIgnoresAnAbsentRoute) {
  ProtectedEcho echo;
  // Must neither fail nor create a route under that name.
  protect_query_route(*echo.server, "absent", kQueryParams);
  EXPECT_EQ(echo.server->tools().find("absent"), nullptr);
  const auto* route = echo.server->tools().find("echo");
  ASSERT_NE(route, nullptr);
  // Protection replaces what runs, not what is advertised: clients still see the description and
  // schema given to add_route.
  EXPECT_EQ(route->tool.description, "Counts its calls.");
  EXPECT_EQ(*route->tool.input_schema, Value::object({{"type", Value::string("object")}}));
}

TEST(Protect, RoutePointers) {
  vireo::server::manifest::Manifest manifest;
  manifest.tools = {
      vireo::server::manifest::CypherTool{.name = "by_year", .cypher = "RETURN 1", .description = {}, .parameters = {}},
      vireo::server::manifest::PythonTool{.name = "script", .python = "x.py", .function = "f", .description = {},
                                          .parameters = {}},
      vireo::server::manifest::CypherTool{.name = "cypher_query", .cypher = "RETURN 2", .description = {},
                                          .parameters = {}},
  };
  // Without a manifest just the bundled cypher_query is listed, with its parameters one level
  // down, in arguments.params.
  const RouteTable bare = {{"cypher_query", kQueryParams}};
  EXPECT_EQ(route_pointers(nullptr, false), bare);
  // Cypher tools of a manifest take their parameters directly as arguments, so a manifest tool
  // named cypher_query has the shorter path in place of the bundled one. The Python tool gets no
  // entry. run_recipe_query is listed here, where the flag is true, and in neither call that
  // passes false.
  const RouteTable with_manifest = {
      {"by_year", {"params", "arguments"}},
      {"cypher_query", {"params", "arguments"}},
      {"run_recipe_query", {"params", "arguments", "variables"}},
  };
  EXPECT_EQ(route_pointers(&manifest, true), with_manifest);

  // A renamed cypher_query is protected, and repaired, under the name it is called by.
  vireo::server::manifest::Manifest renamed;
  renamed.tools = {
      vireo::server::manifest::BundledOverride{.bundled = "cypher_query", .description = {}, .rename = "ask_graph"},
      vireo::server::manifest::BundledOverride{.bundled = "graph_overview", .description = {}, .rename = "overview"},
  };
  // The bundled name stays listed beside the new one, and renaming graph_overview adds nothing.
  const RouteTable with_rename = {{"cypher_query", kQueryParams}, {"ask_graph", kQueryParams}};
  EXPECT_EQ(route_pointers(&renamed, false), with_rename);
}

// The refusal travels as the answer to the call's own id, also for a line accepted through repair.
TEST(Protect, ServedRefusalKeepsTheRequestId) {
  ProtectedEcho echo;
  vireo::test_support::PipePair pipes;
  // Names the same path as the protection in ProtectedEcho. Without this entry the transport would
  // not repair the 1e999 line but answer it with a parse error, and the route would never be
  // asked.
  auto routes = std::make_shared<const RouteTable>(RouteTable{{"echo", kQueryParams}});
  auto transport = QueryAwareStdio::open(pipes.to_server[0], pipes.from_server[1], routes);
  ASSERT_TRUE(transport.has_value());
  // The handshake comes first, then three calls: 2^63 under id 7, a float overflow under a string
  // id, and a valid call under id 9.
  pipes.write_input(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":)" +
                    vireo::test_support::initialize_params("2025-06-18") + "}\n" +
                    R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n" +
                    echo_call("7", R"({"n":9223372036854775808})") + "\n" +
                    echo_call("\"eight\"", R"({"n":1e999})") + "\n" + echo_call("9", R"({"n":1})") + "\n");
  pipes.end_input();
  auto outcome = echo.server->serve(std::move(*transport));
  ASSERT_TRUE(outcome.has_value());
  const auto* running = std::get_if<vireo::protocol::RunningService>(&*outcome);
  ASSERT_NE(running, nullptr);
  // Waits for the service to finish before the output is read, so the answers are all written by
  // then.
  ASSERT_TRUE(running->wait().has_value());
  pipes.end_output();
  std::map<std::string, Value> results;
  // Keyed by the id as compact JSON text, which keeps the number 7 apart from a string and makes
  // the order of the answers irrelevant. The string id is therefore looked up with its quotes.
  for (const auto& line : pipes.read_output_lines()) {
    const Value answer = vireo::test_support::json(line);
    results[answer.find("id")->to_text(common::json::Layout::kCompact)] = *answer.find("result");
  }
  // `at` throws for an id that got no answer, which fails the test instead of inserting an empty
  // result.
  const auto text_at = [&](const std::string& id) {
    const Value& result = results.at(id);
    EXPECT_EQ(result.find("content")->as_array()->size(), 1u);
    EXPECT_EQ(result.find("structuredContent"), nullptr);
    return std::pair(*result.find("content")->as_array()->at(0).find("text")->as_string(),
                     *result.find("isError")->as_bool());
  };
  EXPECT_EQ(text_at("7"), std::pair(std::string("Query parameter $.n integer is outside the signed 64-bit range"), true));
  EXPECT_EQ(text_at("\"eight\""),
            std::pair(std::string("Query parameter $.n number is outside the finite 64-bit float range"), true));
  EXPECT_EQ(text_at("9"), std::pair(std::string("ran"), false));
  // Three calls were sent and id 9 alone reached the handler.
  EXPECT_EQ(*echo.calls, 1);
}

}  // namespace
}  // namespace ombrel_mcp::transport
