/*
 * Drives a server with JSON-RPC requests and pins its answers for initialization, discovery,
 * tools, prompts, the remaining methods and notifications. A test builds a server, adds or
 * disables routes, and opens a session on it; Connection does the initialize exchange in its
 * constructor and then returns either whole answers or just their result. Most answers are
 * compared as canonical text, with object keys written in sorted order. Several answers have a
 * second shape for protocol version 2026-07-28, which a request can select for itself through its
 * `_meta`.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/protocol/error_codes.hpp"
#include "vireo/protocol/peer.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/scripted_client.hpp"
#include "vireo/support/served_session.hpp"

namespace vireo::server::server {
namespace {

using common::json::Value;
using test_support::canonical;
using test_support::initialize_params;
using test_support::json;
using test_support::ServedSession;

// The bare member without enclosing braces, so that a test can wrap it into a params object. A
// request that carries it gets the 2026-07-28 answer shape even if the connection was initialized
// with an older version.
constexpr const char* kMeta2026 =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientCapabilities":{}})";

// Without an argument this gives a server named "srv" with the built-in tools, among them grep,
// list_source and ping. Tests that need to know the full set of routes start from bare_server
// instead.
std::shared_ptr<McpServer> served_server(ServerOptions options = ServerOptions::from_manifest(nullptr, "srv")) {
  auto server = McpServer::create(std::move(options));
  EXPECT_TRUE(server.has_value());
  return *server;
}

// A server with no routes but those the test adds.
std::shared_ptr<McpServer> bare_server() {
  auto server = served_server();
  for (const auto& name : server->tools().route_names()) server->tools().remove_route(name);
  return server;
}

// The schema asks for no more than an object, so what a test observes is decided by the handler it
// passes in.
void add_tool(McpServer& server, std::string name, ToolHandler handler) {
  Tool tool;
  tool.name = std::move(name);
  tool.description = "test tool";
  tool.input_schema = std::make_shared<const Value>(json(R"({"type":"object"})"));
  server.tools().add_route(ToolRoute{std::move(tool), std::move(handler)});
}

// The handler puts the requested name into its answer, so a prompts/get result shows which route
// was taken.
void add_prompt(McpServer& server, std::string name) {
  server.prompts().add_route(PromptRoute{
      Prompt{name, "prompt " + name},
      [](const PromptCallContext& ctx) -> std::expected<Value, protocol::ErrorObject> {
        return Value::object({{"messages", Value::array()}, {"name", Value::string(std::string(ctx.name))}});
      }});
}

// The "result" of the answer to `request` on an initialized connection of `server`.
struct Connection {
  // Initializes at once, so later calls run on a connection that has its version. Under the
  // default version, tools/list answers carry no ttlMs, cacheScope or resultType.
  explicit Connection(std::shared_ptr<McpServer> server, std::string_view version = "2025-06-18")
      : session(std::move(server)) {
    session.initialize(initialize_params(version));
  }
  // `params` is pasted in as raw JSON and has to be valid by itself; that also lets a test send
  // "[]" where an object is expected. The fixed id is enough because calls are made one after
  // another, each returning its own answer.
  Value call(std::string_view method, std::string_view params = "{}") {
    return session.client().call(R"({"jsonrpc":"2.0","id":7,"method":")" + std::string(method) +
                                 R"(","params":)" + std::string(params) + "}");
  }
  Value result(std::string_view method, std::string_view params = "{}") {
    const Value answer = call(method, params);
    // Without a result the whole answer is returned, so an unexpected error shows up in the failed
    // comparison. The pointer refers into the local `answer`, hence the return by value.
    const Value* result = answer.find("result");
    return result ? *result : answer;
  }
  ServedSession session;
};

// Keeps the served order and puts a space after each name, the last included: items a and b give
// "a b ". The member must be an array of objects that each have a string name.
std::string names_of(const Value& list_result, std::string_view member) {
  std::string names;
  for (const auto& item : *list_result.find(member)->as_array()) names += *item.find("name")->as_string() + " ";
  return names;
}

TEST(ServerInfo, Table) {
  ServerOptions unnamed = ServerOptions::from_manifest(nullptr, "x");
  // With no manifest, from_manifest takes the fallback as the name, so an absent name has to be
  // made by hand. It is then replaced by "MCP Server", while a name that is present is sent as
  // given.
  unnamed.name.reset();
  ServerOptions empty = ServerOptions::from_manifest(nullptr, "");
  const struct {
    const char* label;
    ServerOptions options;
    const char* server_info;
  } cases[] = {{"absent", std::move(unnamed), R"({"name":"MCP Server","version":"0.4.8"})"},
               {"empty", std::move(empty), R"({"name":"","version":"0.4.8"})"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases are const, so the options are copied for the server.
    ServedSession session(served_server(c.options));
    const Value answer = session.initialize(initialize_params("2025-06-18"));
    const Value* result = answer.find("result");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(canonical(*result->find("serverInfo")), c.server_info);
    EXPECT_EQ(canonical(*result->find("capabilities")), R"({"tools":{}})");
    // Instructions that are not set are left out of the answer, not sent as null.
    EXPECT_EQ(result->find("instructions"), nullptr);
  }
}

TEST(ServerInfo, PromptsCapabilityAndInstructions) {
  ServerOptions options = ServerOptions::from_manifest(nullptr, "srv");
  options.instructions = "read the graph";
  auto server = served_server(std::move(options));
  add_prompt(*server, "p");
  // Asked without any initialize, get_info reports the server's default version, 2024-11-05. One
  // prompt route is enough to make the prompts capability appear.
  EXPECT_EQ(canonical(server->get_info()),
            R"({"capabilities":{"prompts":{},"tools":{}},"instructions":"read the graph",)"
            R"("protocolVersion":"2024-11-05","serverInfo":{"name":"srv","version":"0.4.8"}})");
}

// A known version is echoed without a warning. An unknown one, 1999-01-01, is answered with the
// default 2024-11-05 and logs exactly one warning.
TEST(Initialize, Table) {
  const struct {
    const char* asked;
    const char* answered;
    std::size_t warnings;
  } cases[] = {{"2025-06-18", "2025-06-18", 0}, {"2026-07-28", "2026-07-28", 0}, {"1999-01-01", "2024-11-05", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    // Opened anew for each case and ahead of the session, so the count starts at zero and covers
    // the whole exchange.
    log::testing::ScopedCapture capture;
    ServedSession session(served_server());
    const Value answer = session.initialize(initialize_params(c.asked));
    EXPECT_EQ(*answer.find("result")->find("protocolVersion")->as_string(), c.answered);
    EXPECT_EQ(capture.count(log::Level::kWarn,
                            "client requested unsupported protocol version; falling back to server default"),
              c.warnings);
  }
}

TEST(Initialize, SecondInitializeReplacesTheRecord) {
  auto server = bare_server();
  // Answers with the client capabilities on record at the time of the call. After initializing
  // with a and then with b it must show b alone, which tells replacing the record from merging
  // into it.
  add_tool(*server, "caps", [](const ToolCallContext& ctx) -> std::expected<CallToolResult, protocol::ErrorObject> {
    const auto record = ctx.request.peer.client_record();
    return CallToolResult::text(canonical(*record->capabilities()));
  });
  ServedSession session(server);
  session.initialize(R"({"protocolVersion":"2025-06-18","capabilities":{"a":{}},"clientInfo":{"name":"c"}})");
  session.initialize(R"({"protocolVersion":"2025-06-18","capabilities":{"b":{}},"clientInfo":{"name":"c"}})");
  const Value answer =
      session.client().call(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"caps"}})");
  EXPECT_EQ(*answer.find("result")->find("content")->as_array()->at(0).find("text")->as_string(), R"({"b":{}})");
}

TEST(Initialize, DiscoverListsEveryVersion) {
  // Initialized with the oldest listed version on purpose: the 2026-07-28 metadata in the request
  // is enough for server/discover to answer.
  Connection connection(served_server(), "2024-11-05");
  const Value result = connection.result(
      "server/discover", std::string("{") + kMeta2026 + "}");
  EXPECT_EQ(canonical(result),
            R"({"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"srv","version":"0.4.8"}},)"
            R"("cacheScope":"private","capabilities":{"tools":{}},"resultType":"complete",)"
            R"("supportedVersions":["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"],"ttlMs":0})");
}

ToolHandler answer_text(std::string text) {
  // Captures the text by value, because the handler outlives this call.
  return [text](const ToolCallContext&) -> std::expected<CallToolResult, protocol::ErrorObject> {
    return CallToolResult::text(text);
  };
}

TEST(ToolsList, Table) {
  auto server = bare_server();
  // Added in mixed order to show that the list is sorted. The sort is case-sensitive, which puts
  // "Zeta" ahead of "alpha".
  for (const char* name : {"ping", "read_source", "grep", "alpha", "Zeta"}) add_tool(*server, name, answer_text(""));
  Connection connection(server);
  EXPECT_EQ(names_of(connection.result("tools/list"), "tools"), "Zeta alpha grep ping read_source ");
  // A cursor changes nothing: the full list comes back, which fits the missing nextCursor checked
  // below.
  EXPECT_EQ(canonical(connection.result("tools/list", R"({"cursor":"page-2"})")),
            canonical(connection.result("tools/list")));
  const Value older = connection.result("tools/list");
  EXPECT_EQ(older.find("ttlMs"), nullptr);
  EXPECT_EQ(older.find("cacheScope"), nullptr);
  EXPECT_EQ(older.find("resultType"), nullptr);
  EXPECT_EQ(older.find("nextCursor"), nullptr);
  // Same connection as above; only the metadata of this one request brings in the extra members.
  const Value newer = connection.result("tools/list", std::string("{") + kMeta2026 + "}");
  EXPECT_EQ(canonical(*newer.find("ttlMs")), "0");
  EXPECT_EQ(canonical(*newer.find("cacheScope")), R"("public")");
  EXPECT_EQ(canonical(*newer.find("resultType")), R"("complete")");
}

TEST(ToolsList, DescriptorsAndDisabledRoutes) {
  auto server = served_server();
  Connection connection(server);
  const Value listed = connection.result("tools/list");
  const Value& ping = listed.find("tools")->as_array()->at(2);  // after grep and list_source
  EXPECT_EQ(*ping.find("name")->as_string(), "ping");
  EXPECT_EQ(canonical(*ping.find("inputSchema")), canonical(*server->tools().find("ping")->tool.input_schema));
  // Walks the members in their own order instead of the canonical one, so this pins the order and
  // also that no further member is sent.
  std::string keys;
  for (const auto& [key, value] : *ping.as_object()) keys += key + " ";
  EXPECT_EQ(keys, "name description inputSchema ");

  auto disabled = served_server();
  // With each route disabled the answer keeps its tools member, as an empty array.
  for (const auto& name : disabled->tools().route_names()) disabled->tools().disable_route(name);
  Connection none(disabled);
  EXPECT_EQ(canonical(none.result("tools/list")), R"({"tools":[]})");
}

TEST(ToolsCall, Table) {
  auto server = served_server();
  // A disabled tool must be indistinguishable from one that never existed, so the answers for
  // `grep` and `never` are compared below.
  server->tools().disable_route("grep");
  // An error returned by a handler becomes a JSON-RPC error with the same code and message.
  // Arguments that ping cannot read come back differently, as a result with isError set.
  add_tool(*server, "boom", [](const ToolCallContext&) -> std::expected<CallToolResult, protocol::ErrorObject> {
    return std::unexpected(protocol::ErrorObject{protocol::kInternalError, "boom", std::nullopt});
  });
  add_tool(*server, "echo", [](const ToolCallContext& ctx) -> std::expected<CallToolResult, protocol::ErrorObject> {
    return CallToolResult::text(ctx.arguments ? ctx.arguments->to_text(common::json::Layout::kCompact) : "<none>");
  });
  Connection connection(server);
  const auto error_text = [](const Value& answer) { return canonical(*answer.find("error")); };
  EXPECT_EQ(error_text(connection.call("tools/call", R"({"name":"grep"})")), R"({"code":-32602,"message":"tool not found"})");
  EXPECT_EQ(error_text(connection.call("tools/call", R"({"name":"grep"})")),
            error_text(connection.call("tools/call", R"({"name":"never"})")));
  EXPECT_EQ(canonical(connection.result("tools/call", R"({"name":"ping","arguments":{"message":5}})")),
            R"({"content":[{"text":"failed to deserialize parameters: invalid type: integer `5`, expected a string",)"
            R"("type":"text"}],"isError":true})");
  EXPECT_EQ(error_text(connection.call("tools/call", R"({"name":"boom"})")), R"({"code":-32603,"message":"boom"})");
  // The text 1.50 keeps its trailing zero and z stays ahead of a, so the handler sees the numbers
  // and the key order as they were sent.
  EXPECT_EQ(canonical(connection.result("tools/call", R"({"name":"echo","arguments":{"z":1.50,"a":[2]}})")),
            R"({"content":[{"text":"{\"z\":1.50,\"a\":[2]}","type":"text"}],"isError":false})");
  // Arguments that were not sent stay absent for the handler; they are not turned into an empty
  // object.
  EXPECT_EQ(canonical(connection.result("tools/call", R"({"name":"echo"})")),
            R"({"content":[{"text":"<none>","type":"text"}],"isError":false})");
  EXPECT_EQ(canonical(connection.result("tools/call", R"({"name":"ping","arguments":{"message":"hi"}})")),
            R"({"content":[{"text":"hi","type":"text"}],"isError":false})");
}

// Params that do not decode for tools/call itself are a protocol error with kInvalidParams,
// whereas bad arguments for a tool such as ping end in an error result.
TEST(ToolsCall, ParamsThatDoNotDecode) {
  Connection connection(served_server());
  const struct {
    const char* params;
    const char* message;
  } cases[] = {
      {"{}", "failed to deserialize parameters: missing field `name`"},
      {R"({"name":3})", "failed to deserialize parameters: invalid type: integer `3`, expected a string"},
      {"[]", "failed to deserialize parameters: invalid type: sequence, expected struct CallToolRequestParams"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    const Value answer = connection.call("tools/call", c.params);
    EXPECT_EQ(canonical(*answer.find("error")),
              canonical(Value::object({{"code", Value::from_i64(protocol::kInvalidParams)},
                                       {"message", Value::string(c.message)}})));
  }
}

TEST(Prompts, Table) {
  Connection empty(served_server());
  // An unknown prompt names the available ones in `data`, even if there are none. Params that do
  // not decode, tried further down, carry no `data`.
  EXPECT_EQ(canonical(*empty.call("prompts/get", R"({"name":"x"})").find("error")),
            R"({"code":-32602,"data":{"available_prompts":[]},"message":"prompt 'x' not found"})");
  EXPECT_EQ(canonical(empty.result("prompts/list")), R"({"prompts":[]})");
  EXPECT_EQ(canonical(*empty.call("prompts/get", "[]").find("error")),
            R"({"code":-32602,"message":"failed to deserialize parameters: invalid type: sequence, )"
            R"(expected struct GetPromptRequestParams"})");

  auto server = served_server();
  // Added as b, then a; both prompts/list and available_prompts must come back sorted.
  add_prompt(*server, "b");
  add_prompt(*server, "a");
  Connection connection(server);
  EXPECT_EQ(canonical(connection.result("prompts/list")),
            R"({"prompts":[{"description":"prompt a","name":"a"},{"description":"prompt b","name":"b"}]})");
  EXPECT_EQ(canonical(*connection.call("prompts/get", R"({"name":"c"})").find("error")),
            R"({"code":-32602,"data":{"available_prompts":["a","b"]},"message":"prompt 'c' not found"})");
  EXPECT_EQ(canonical(connection.result("prompts/get", R"({"name":"b"})")), R"({"messages":[],"name":"b"})");
}

// Completion and the two resource lists answer with empty results. The other methods, the made-up
// x/y included, answer with code -32601 and the method's own name as the message.
TEST(Methods, Table) {
  Connection connection(served_server());
  const struct {
    const char* method;
    const char* answer;  // the result, or the error
  } cases[] = {
      {"completion/complete", R"({"completion":{"values":[]}})"},
      {"resources/list", R"({"resources":[]})"},
      {"resources/templates/list", R"({"resourceTemplates":[]})"},
      {"logging/setLevel", R"({"code":-32601,"message":"logging/setLevel"})"},
      {"resources/read", R"({"code":-32601,"message":"resources/read"})"},
      {"resources/subscribe", R"({"code":-32601,"message":"resources/subscribe"})"},
      {"resources/unsubscribe", R"({"code":-32601,"message":"resources/unsubscribe"})"},
      {"x/y", R"({"code":-32601,"message":"x/y"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const Value answer = connection.call(c.method, R"({"level":"debug"})");
    // Takes whichever of the two members is present, so one table can hold results and errors
    // alike.
    const Value* part = answer.find("result") ? answer.find("result") : answer.find("error");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(canonical(*part), c.answer);
  }
  const Value newer = connection.result("completion/complete", std::string("{") + kMeta2026 + "}");
  EXPECT_EQ(canonical(newer), R"({"completion":{"values":[]},"resultType":"complete"})");
}

TEST(Notifications, InitializedIsLogged) {
  // Has to be in place before the notifications are sent, or the entry could be missed.
  log::testing::ScopedCapture capture;
  Connection connection(served_server());
  // Notifications have no id and get no answer, so they are sent without waiting.
  connection.session.client().send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  connection.session.client().send(R"({"jsonrpc":"2.0","method":"notifications/roots/list_changed"})");
  // Answers come in order of their requests' arrival only loosely; a later request's answer
  // shows that both notifications were read.
  connection.result("tools/list");
  // The entry may still be on its way when tools/list has answered. Polls up to 100 times, 10 ms
  // apart, so about one second at most, and stops once the entry is there.
  for (int i = 0; i < 100 && capture.count(log::Level::kInfo, "client initialized") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Exactly one, so the roots/list_changed notification must not log this message too.
  EXPECT_EQ(capture.count(log::Level::kInfo, "client initialized"), 1u);
}

}  // namespace
}  // namespace vireo::server::server
