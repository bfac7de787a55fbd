/*
 * Checks what the service does to a handler's answer before it goes out, depending on the protocol
 * version and on the capabilities of both sides. cleanup_handler registers a method for each kind
 * of answer, and a table case picks one of them, or tasks/get, and opens a session with its own
 * version and capabilities. The last test puts version and capabilities into the request itself,
 * where they take precedence over what initialize recorded.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vireo/protocol/error_codes.hpp"
#include "vireo/support/served_session.hpp"
#include "vireo/support/test_handler.hpp"

namespace vireo::protocol {
namespace {

using common::json::Value;
using test_support::canonical;
using test_support::json;
using test_support::ServedSession;
using test_support::TestHandler;

// Serves as client and as server capabilities alike; a side has tasks when it declares this
// extension.
constexpr const char* kTasksCapabilities = R"({"extensions":{"io.modelcontextprotocol/tasks":{}}})";

// A handler whose methods answer each kind of handler answer.
std::shared_ptr<TestHandler> cleanup_handler(const char* server_capabilities) {
  auto handler = std::make_shared<TestHandler>(json(server_capabilities));
  handler->on("complete", [](const auto&, auto&) -> HandlerAnswer {
    return json(R"({"resultType":"complete","value":1})");
  });
  handler->on("input", [](const auto&, auto&) -> HandlerAnswer {
    return InputRequired{json(R"({"resultType":"input_required"})")};
  });
  // The code reaches the client as -32002 below 2026-07-28 and is turned into -32602 at that
  // version, with the message unchanged.
  handler->on("missing", [](const auto&, auto&) -> HandlerAnswer {
    return ErrorObject{kResourceNotFound, "gone", std::nullopt};
  });
  // TaskAnswer is a type of its own, which lets the service tell it from a plain result and ask
  // for the client's tasks capability before sending it.
  handler->on("task", [](const auto&, auto&) -> HandlerAnswer { return TaskAnswer{json(R"({"taskId":"t1"})")}; });
  return handler;
}

// Both arguments are pasted in without escaping: `capabilities` has to be JSON text already, and
// `version` may not contain quotes.
std::string initialize_with(const char* version, const char* capabilities) {
  return std::string(R"({"protocolVersion":")") + version + R"(","capabilities":)" + capabilities + "}";
}

// With a null version no initialize is sent, and `client_capabilities` goes unused.
struct CleanUpCase {
  const char* name;
  const char* version;              // of "initialize"; null: none
  const char* client_capabilities;  // of "initialize"
  const char* server_capabilities;
  const char* method;
  const char* answer;  // the answer's "result" or "error"
};

TEST(CleanUp, Table) {
  // The two refusals for tasks. A server without tasks answers as if the method did not exist; a
  // client without tasks is told which capability it lacks.
  constexpr const char* kTasksGetNotFound = R"({"error":{"code":-32601,"message":"tasks/get"}})";
  constexpr const char* kNeedsTasks =
      R"({"error":{"code":-32021,"message":"Missing required client capability","data":{"requiredCapabilities":{"extensions":{"io.modelcontextprotocol/tasks":{}}}}}})";
  // Having no version counts as being below 2026-07-28: `resultType` is dropped in both
  // situations. An input-required answer cannot be trimmed in that way, so below 2026-07-28 the
  // client gets a -32600 error in its place. Task answers go by capability rather than version:
  // 2025-06-18 with the extension gets the task.
  const CleanUpCase cases[] = {
      {"resultType dropped below 2026-07-28", "2025-06-18", "{}", "{}", "complete", R"({"result":{"value":1}})"},
      {"resultType dropped without a version", nullptr, "{}", "{}", "complete", R"({"result":{"value":1}})"},
      {"resultType kept at 2026-07-28", "2026-07-28", "{}", "{}", "complete",
       R"({"result":{"resultType":"complete","value":1}})"},
      {"input-required below 2026-07-28", "2025-11-25", "{}", "{}", "input",
       R"({"error":{"code":-32600,"message":"InputRequiredResult requires negotiated protocol version 2026-07-28 or newer"}})"},
      {"input-required at 2026-07-28", "2026-07-28", "{}", "{}", "input",
       R"({"result":{"resultType":"input_required"}})"},
      {"-32002 kept below 2026-07-28", "2025-06-18", "{}", "{}", "missing",
       R"({"error":{"code":-32002,"message":"gone"}})"},
      {"-32002 sent as -32602 at 2026-07-28", "2026-07-28", "{}", "{}", "missing",
       R"({"error":{"code":-32602,"message":"gone"}})"},
      {"task answer to a client without tasks", "2025-06-18", "{}", "{}", "task", kNeedsTasks},
      {"task answer to a client with tasks", "2025-06-18", kTasksCapabilities, "{}", "task",
       R"({"result":{"taskId":"t1"}})"},
      {"tasks/get on a server without tasks", "2025-06-18", kTasksCapabilities, "{}", "tasks/get", kTasksGetNotFound},
      {"tasks/get from a client without tasks", "2025-06-18", "{}", kTasksCapabilities, "tasks/get", kNeedsTasks},
      {"tasks/get when both have tasks", "2025-06-18", kTasksCapabilities, kTasksCapabilities, "tasks/get",
       R"({"result":{"method":"tasks/get"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServedSession session(cleanup_handler(c.server_capabilities));
    if (c.version) {
      ASSERT_FALSE(session.initialize(initialize_with(c.version, c.client_capabilities)).is_null());
    }
    // The request carries no `_meta`, so the version and capabilities from initialize decide.
    const Value answer =
        session.client().call(std::string(R"({"jsonrpc":"2.0","id":9,"method":")") + c.method + R"("})");
    Value expected = json(c.answer);
    // The table gives just the `result` or `error` member; the envelope is added here, with the id
    // 9 of the request above.
    expected.as_object()->insert(expected.as_object()->begin(), {{"jsonrpc", Value::string("2.0")}, {"id", Value::from_u64(9)}});
    EXPECT_EQ(canonical(answer), canonical(expected));
  }
}

TEST(CleanUp, RequestMetaOverridesTheRecord) {
  // The request's own _meta version and capabilities decide, not the connection's record.
  ServedSession session(cleanup_handler("{}"));
  // By this record alone `task` would be refused for the missing capability and `complete` would
  // lose its `resultType`. The `_meta` of the requests below turns both outcomes round.
  ASSERT_FALSE(session.initialize(initialize_with("2025-06-18", "{}")).is_null());
  const Value answer = session.client().call(
      R"({"jsonrpc":"2.0","id":1,"method":"task","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{"extensions":{"io.modelcontextprotocol/tasks":{}}}}}})");
  EXPECT_EQ(canonical(answer), canonical(json(R"({"jsonrpc":"2.0","id":1,"result":{"taskId":"t1"}})")));
  // The capabilities are empty this time: the version by itself is enough to keep `resultType`.
  const Value complete = session.client().call(
      R"({"jsonrpc":"2.0","id":2,"method":"complete","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})");
  EXPECT_EQ(canonical(complete),
            canonical(json(R"({"jsonrpc":"2.0","id":2,"result":{"resultType":"complete","value":1}})")));
}

}  // namespace
}  // namespace vireo::protocol
