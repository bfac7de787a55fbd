/*
 * Drives the self-test's line-based JSON-RPC client against small Python programs started as real
 * child processes. The tests send requests and compare the rendered outcomes, covering answers,
 * stray messages, exits and closed pipes. Child processes must not be left behind, so the pid is
 * kept past the client's lifetime to check that it has been reaped. The timing cases depend on the
 * two limits in RpcLimits: how long a request waits in silence, and how long a child gets to exit.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "cadentia/support/temp_dir.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "ombrel_mcp/selftest/child.hpp"

namespace ombrel_mcp::selftest {
namespace {

using common::json::Value;
using namespace std::chrono_literals;

// What every fake child shares: answering, and the requests on its standard input.
constexpr std::string_view kFakePrelude = R"(
import json, os, sys, time
def reply(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()
def requests():
    for line in sys.stdin:
        yield line, json.loads(line)
)";

// A fake child running `body` after the prelude, with `log` as its one argument.
ChildCommand fake_child(std::string_view body, const std::string& log) {
  // With -c, Python puts the first argument after the program text in sys.argv[1], which is where
  // the bodies look for the log path.
  return ChildCommand{"python3", {"-c", std::string(kFakePrelude) + std::string(body), log}};
}

// A request's outcome as one text: the result's JSON, or "error: " and the rendered chain.
std::string outcome(const std::expected<Value, boot::BootError>& answer) {
  if (!answer) return "error: " + answer.error().render();
  return answer->to_text(common::json::Layout::kCompact);
}

// Whether `pid` is gone, reaped: no child of ours by that id is left.
bool reaped(pid_t pid) {
  int status = 0;
  // waitpid gives 0 for a child still running and its pid for one that has ended but was not yet
  // collected; both count as not reaped. The second case also collects the child, so a repeated
  // call would then say true.
  return ::waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST(Rpc, Table) {
  struct Case {
    const char* name;
    std::string_view body;
    std::vector<std::string> outcomes;  // of "initialize", then "tools/list", ...
    RpcLimits limits = {};
  };
  // Ids are matched by type as well as value: for request 1 the child first sends 0, "1" and 1.5,
  // and the answer with the number 1 is taken. An error wins over a result in the same message.
  // For the child that closes its output, the exit wait is 1 s but the child sleeps 3 s before
  // writing its file, so the file would show that it was not ended in time.
  const Case cases[] = {
      {"the request line as sent, after a banner that is skipped",
       R"(print("banner: starting", flush=True)
for line, request in requests():
    reply({"id": request["id"], "result": line})
)",
       {R"("{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{\"a\":2,\"b\":1}}\n")",
        R"("{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"tools/list\",\"params\":{\"a\":2,\"b\":1}}\n")"}},
      {"answers to other ids are discarded",
       R"(for line, request in requests():
    reply({"id": request["id"] - 1, "result": "stale"})
    reply({"id": str(request["id"]), "result": "string id"})
    reply({"id": request["id"] + 0.5, "result": "float id"})
    reply([request["id"]])
    reply({"method": "notifications/message"})
    reply({"id": request["id"], "result": "fresh"})
)",
       {R"("fresh")", R"("fresh")"}},
      {"an answer without result or error is null, one with error fails",
       R"(for line, request in requests():
    if request["id"] == 1:
        reply({"id": 1, "jsonrpc": "2.0"})
    else:
        reply({"jsonrpc": "2.0", "result": 5, "id": 2, "error": {"message": "nope", "code": -32601}})
)",
       {"null", R"(error: `tools/list` returned an error: {"code":-32601,"message":"nope"})"}},
      {"the last two telling stderr lines of a child that exited",
       R"(sys.stderr.write("old\nA\n\nCaused by:\n    B\n")
)",
       {"error: no `initialize` response — child server exited — last stderr: A | B"}},
      {"a child that exits silently",
       "pass\n",
       {"error: no `initialize` response — child server exited (child printed nothing to stderr)"}},
      {"a child that closes its output and keeps running is ended after the exit wait",
       R"(sys.stderr.write("closing\n")
sys.stderr.flush()
os.close(1)
time.sleep(3)
open(sys.argv[1], "w").write("outlived the exit wait")
)",
       {"error: no `initialize` response — child server exited — last stderr: closing"},
       RpcLimits{120s, 1s}},
      {"a child that stopped reading",
       R"(for line, request in requests():
    os.close(0)
    reply({"id": request["id"], "result": "last"})
    time.sleep(60)
)",
       {R"("last")", "error: write to child stdin failed (child exited?): Broken pipe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cadentia::testing::TempDir temp;
    // Declared outside the block below, since the client is destroyed at its end and the pid is
    // still needed to check what the release did.
    pid_t pid = -1;
    {
      auto rpc = Rpc::spawn(fake_child(c.body, (temp.path() / "log").string()), c.limits);
      ASSERT_TRUE(rpc.has_value()) << rpc.error().render();
      pid = rpc->pid();
      const char* methods[] = {"initialize", "tools/list"};
      // The number of expected outcomes sets how many requests are sent, so a case can list two at
      // most, one per method name.
      for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
        // Given with b first; the child that echoes its input shows the keys sorted, a before b.
        const Value params = Value::object({{"b", Value::from_u64(1)}, {"a", Value::from_u64(2)}});
        EXPECT_EQ(outcome(rpc->request(methods[i], params)), c.outcomes[i]);
      }
      // A request that saw the child's output end has reaped it already.
      if (c.outcomes.back().find("child server exited") != std::string::npos) {
        EXPECT_TRUE(reaped(pid));
      }
    }
    EXPECT_TRUE(reaped(pid));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "log"));  // no child outlives its exit wait
  }
}

// Notifications keep a request waiting past its silence limit; silence then ends it and the
// child, still running, is killed on release.
TEST(Rpc, NotificationsKeepTheWaitAlive) {
  // Five notifications go out 0.5 s apart, the last about 2 s after the first. Each restarts the 2
  // s silence limit, so the request gives up near 4 s and the log holds five lines; a limit on the
  // whole request could end it before the fifth.
  cadentia::testing::TempDir temp;
  const std::string log = (temp.path() / "log").string();
  pid_t pid = -1;
  {
    auto rpc = Rpc::spawn(fake_child(R"(for line, request in requests():
    for n in range(5):
        reply({"jsonrpc": "2.0", "method": "notifications/progress", "params": {"n": n}})
        with open(sys.argv[1], "a") as out:
            out.write(f"sent {n}\n")
        time.sleep(0.5)
    time.sleep(60)
)",
                                           log),
                          RpcLimits{2s, 1s});
    ASSERT_TRUE(rpc.has_value()) << rpc.error().render();
    pid = rpc->pid();
    EXPECT_EQ(outcome(rpc->request("initialize", Value::object())),
              "error: no `initialize` response — child server unresponsive after 2s (child printed nothing to stderr)");
    EXPECT_EQ(cadentia::testing::read_file(log), "sent 0\nsent 1\nsent 2\nsent 3\nsent 4\n");
    EXPECT_FALSE(reaped(pid));  // silence leaves the child running
  }
  EXPECT_TRUE(reaped(pid));
}

TEST(Rpc, SpawnFailureNamesTheProgram) {
  // A program that cannot be started is reported by spawn itself, not by the first request.
  const auto rpc = Rpc::spawn(ChildCommand{"/nonexistent/ombrel-child", {}});
  ASSERT_FALSE(rpc.has_value());
  EXPECT_EQ(rpc.error().render(), "failed to spawn child server: /nonexistent/ombrel-child: No such file or directory");
}

}  // namespace
}  // namespace ombrel_mcp::selftest
