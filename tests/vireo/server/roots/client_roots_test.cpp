/*
 * Drives the adoption of a workspace root from the list a client sends in answer to roots/list.
 * Two tests go through a served session, where the initialized notification starts the adoption in
 * the background and the log has to be polled. The others call the adoption functions on a
 * DirectPeer, where the outcome is settled once the call returns. Results are read from the
 * captured log, from the workspace's root origin and active path, and from the requests the
 * scripted client received.
 */
#include "vireo/server/roots/client_roots.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "cadentia/support/temp_dir.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/protocol/memory_transport.hpp"
#include "vireo/protocol/peer.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/server/workspace/activation_hook.hpp"
#include "vireo/server/workspace/workspace.hpp"
#include "vireo/support/scripted_client.hpp"
#include "vireo/support/served_session.hpp"
#include "vireo/support/tool_call.hpp"

namespace vireo::server::roots {
namespace {

namespace fs = std::filesystem;
using common::json::Value;
using test_support::json;
using workspace::RootOrigin;
using workspace::Workspace;

// Long enough for a scripted answer and short enough to wait out when the client stays silent. The
// log prints it in whole seconds, which is why the expected timeout messages say 0s.
constexpr std::chrono::milliseconds kQuick{50};
constexpr const char* kListChanged = R"({"roots":{"listChanged":true}})";

// A temporary tree: the directories one and two, and the file f.
struct RootsTree {
  // Declared before base, whose initializer reads it; members are initialized in declaration
  // order.
  cadentia::testing::TempDir dir;
  // Canonical, so that a temporary folder reached through a symbolic link still compares equal to
  // the resolved paths in the log and in the workspace.
  fs::path base = fs::canonical(dir.path());
  RootsTree() {
    fs::create_directories(base / "one");
    fs::create_directories(base / "two");
    cadentia::testing::write_file(base / "f", "x");
  }
  std::string uri(std::string_view name) const { return "file://" + (base / name).string(); }
};

// A "roots/list" result listing `uris`.
Value roots_result(const std::vector<std::string>& uris) {
  Value::Array roots;
  for (const auto& uri : uris) roots.push_back(Value::object({{"uri", Value::string(uri)}}));
  return Value::object({{"roots", Value::array(std::move(roots))}});
}

// A peer on one end of a memory pair whose answers are delivered as they arrive, with a scripted
// client on the other end, for calling the adoption directly.
class DirectPeer {
 public:
  // The client record is set before the pump thread starts, so no message is delivered to a peer
  // that does not yet know its client's capabilities.
  DirectPeer(std::string_view capabilities, std::string negotiated = "2025-06-18")
      : ends_(protocol::MemoryTransport::pair()), peer_(*ends_.first) {
    // Entries of a braced initializer are evaluated left to right, so negotiated is copied into
    // the JSON text before it is moved from.
    peer_.set_client_record(protocol::ClientRecord{
        json(R"({"protocolVersion":")" + negotiated + R"(","capabilities":)" + std::string(capabilities) + "}"),
        std::move(negotiated)});
    // The client takes over the second end and ends_.second is null from here on. Its lifetime now
    // decides when the connection closes.
    client_ = std::make_unique<test_support::ScriptedClient>(std::move(ends_.second));
    // Started last, because the thread uses ends_ and peer_ at once. It ends when receive()
    // returns nothing.
    pump_ = std::thread([this] {
      while (auto incoming = ends_.first->receive()) peer_.deliver(incoming->message);
    });
  }
  ~DirectPeer() {
    // Destroying the client closes its end, which lets receive() return nothing and the pump
    // finish. Joining first would wait for ever, and destroying the thread unjoined would
    // terminate the program.
    client_.reset();
    pump_.join();
  }
  // The pump thread holds this, so the object has to stay at one address.
  DirectPeer(const DirectPeer&) = delete;
  DirectPeer& operator=(const DirectPeer&) = delete;

  protocol::Peer& peer() { return peer_; }
  test_support::ScriptedClient& client() { return *client_; }

 private:
  // Comes before peer_, which is built on the first end and has to be destroyed before it.
  std::pair<std::unique_ptr<protocol::MemoryTransport>, std::unique_ptr<protocol::MemoryTransport>> ends_;
  protocol::Peer peer_;
  std::unique_ptr<test_support::ScriptedClient> client_;
  std::thread pump_;
};

// Picks events by target alone and keeps their order; the level is not looked at. Comparing the
// whole list therefore also catches a message that was not expected.
std::vector<std::string> warnings_and_infos(const log::testing::ScopedCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& event : capture.events()) {
    if (event.target == "vireo::server::roots") lines.push_back(event.message);
  }
  return lines;
}

// Waits (ten seconds at most) until `capture` holds the event: adoption runs in a notification's
// task, which nothing answers.
void wait_for_event(const log::testing::ScopedCapture& capture, log::Level level, const std::string& message) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Gives up silently at the deadline, so the caller has to check the log itself afterwards.
  while (capture.count(level, message) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(Adoption, FirstUsableRootThroughTheServer) {
  RootsTree tree;
  log::testing::ScopedCapture capture;
  // The test reads this object after the server has worked with its own, so the two have to share
  // the root and its origin.
  const Workspace workspace = Workspace::local("").with_adopt_client_roots();
  auto options = server::ServerOptions::from_manifest(nullptr, "srv").with_workspace(workspace);
  // Copied out before options is moved into the server. It is a callable, so calling it at the end
  // gives the root adopted in the meantime.
  const auto source_roots = options.source_roots;
  auto created = server::McpServer::create(std::move(options));
  ASSERT_TRUE(created.has_value());
  test_support::ServedSession session(*created);
  // Scripted before the handshake, so the answer is ready when the request comes. The file f is
  // listed first to show that an unusable entry is passed over.
  session.client().answer("roots/list", roots_result({tree.uri("f"), tree.uri("one"), tree.uri("two")}));
  // An unknown version is answered with 2024-11-05, whose clients are asked for roots.
  session.initialize(
      R"({"protocolVersion":"2027-01-01","capabilities":{"roots":{}},"clientInfo":{"name":"t","version":"1"}})");
  session.client().send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  // The request shows that the adoption has begun, not that it is done; the wait for the log event
  // below covers the rest.
  ASSERT_TRUE(session.client().wait_server_requests(1));
  const std::string one = (tree.base / "one").string();
  const std::string adopted = "adopted client root " + one + " (initialized): Cloned 'local/one' at " + one + ".";
  wait_for_event(capture, log::Level::kInfo, adopted);
  // The folder two does not appear in the log: the search stops at the first root that can be
  // adopted.
  EXPECT_EQ(warnings_and_infos(capture),
            (std::vector<std::string>{"skipping client root \"" + tree.uri("f") + "\": " + (tree.base / "f").string() +
                                          " is not a directory",
                                      adopted}));
  EXPECT_EQ(session.client().server_requests().at(0).find("method")->to_text(common::json::Layout::kCompact),
            R"("roots/list")");
  EXPECT_EQ(workspace.root_origin(), RootOrigin::kClient);
  EXPECT_EQ(source_roots(), std::vector<std::string>{one});
}

// No answer is scripted for roots/list, so the request has to run into its timeout.
TEST(Adoption, SilentClientThroughTheServer) {
  log::testing::ScopedCapture capture;
  const Workspace workspace = Workspace::local("").with_adopt_client_roots();
  auto created = server::McpServer::create(
      server::ServerOptions::from_manifest(nullptr, "srv").with_workspace(workspace));
  ASSERT_TRUE(created.has_value());
  (*created)->set_client_roots_timeout(kQuick);
  // The timeout is set before the session is served, so it is in place when the initialized
  // notification arrives.
  test_support::ServedSession session(*created);
  session.initialize(
      R"({"protocolVersion":"2025-06-18","capabilities":{"roots":{}},"clientInfo":{"name":"t","version":"1"}})");
  session.client().send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  const std::string timed_out =
      "roots/list (initialized) timed out after 0s; continuing without a client-advertised root";
  wait_for_event(capture, log::Level::kWarn, timed_out);
  // The wait returns without a failure when time runs out, so the count is what proves that the
  // warning came, and came once.
  EXPECT_EQ(capture.count(log::Level::kWarn, timed_out), 1U);
  EXPECT_EQ(workspace.root_origin(), RootOrigin::kNone);
  EXPECT_EQ(workspace.active_repo_path(), std::nullopt);
}

TEST(Adoption, Table) {
  RootsTree tree;
  const std::string one = (tree.base / "one").string();
  const struct {
    const char* name;
    std::optional<std::vector<std::string>> roots;  // absent: the client stays silent
    // Set on the workspace before the adoption, and also the origin expected afterwards when
    // adopts is false.
    RootOrigin origin;
    // The complete log in order, so a case also fails on an extra line.
    std::vector<std::string> log;
    bool adopts;
  } cases[] = {
      {"silent", std::nullopt, RootOrigin::kNone,
       {"roots/list (initialized) timed out after 0s; continuing without a client-advertised root"}, false},
      {"none", std::vector<std::string>{}, RootOrigin::kNone,
       {"client advertised roots but returned none (initialized)"}, false},
      {"unusable", std::vector<std::string>{"http://x", tree.uri("missing")}, RootOrigin::kNone,
       {"skipping client root \"http://x\": only file:// roots are supported (got \"http\")",
        "skipping client root \"" + tree.uri("missing") + "\": cannot resolve " + (tree.base / "missing").string() +
            ": No such file or directory",
        "no client-advertised root could be adopted (initialized); the workspace is unchanged"},
       false},
      {"operator", std::vector<std::string>{tree.uri("one")}, RootOrigin::kOperator,
       {"rejected client root " + one + ": the active root was chosen by the operator; client roots are fallback-only",
        "no client-advertised root could be adopted (initialized); the workspace is unchanged"},
       false},
      {"client again", std::vector<std::string>{tree.uri("one")}, RootOrigin::kClient,
       {"adopted client root " + one + " (initialized): Cloned 'local/one' at " + one + "."}, true},
  };
  // An empty list differs from an absent one: the first is answered and logged as none returned,
  // the second times out. A root chosen by the operator blocks a usable client root, while one
  // that came from a client may be replaced.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::testing::ScopedCapture capture;
    const Workspace workspace = Workspace::local("").with_adopt_client_roots();
    // Sets the origin alone and binds no folder, which is why the active path is still empty where
    // nothing is adopted.
    workspace.set_root_origin(c.origin);
    DirectPeer direct(kListChanged);
    if (c.roots) direct.client().answer("roots/list", roots_result(*c.roots));
    // Runs on this thread and returns after the answer or the timeout, so the checks below need no
    // wait.
    adopt_first_valid_root(workspace, direct.peer(), "initialized", kQuick);
    EXPECT_EQ(warnings_and_infos(capture), c.log);
    EXPECT_EQ(workspace.root_origin(), c.adopts ? RootOrigin::kClient : c.origin);
    EXPECT_EQ(workspace.active_repo_path(), c.adopts ? std::optional<fs::path>(one) : std::nullopt);
  }
}

TEST(Adoption, ErrorAnswerAndHook) {
  RootsTree tree;
  log::testing::ScopedCapture capture;
  const Workspace workspace = Workspace::local("").with_adopt_client_roots();
  {
    DirectPeer direct(kListChanged);
    // The adoption below blocks until it is answered, so the error has to be sent from another
    // thread.
    std::thread refuse([&] {
      ASSERT_TRUE(direct.client().wait_server_requests(1));
      const auto requests = direct.client().server_requests();
      // The id is echoed as its JSON text, so it matches the request whether it is a number or a
      // string.
      const Value* id = requests.at(0).find("id");
      direct.client().send(R"({"jsonrpc":"2.0","id":)" + id->to_text(common::json::Layout::kCompact) +
                           R"(,"error":{"code":-32601,"message":"no roots here"}})");
    });
    // The long timeout keeps a slow helper thread from turning the expected error into a timeout
    // message.
    adopt_first_valid_root(workspace, direct.peer(), "roots/list_changed", std::chrono::seconds(10));
    // Joined inside the block, since the thread refers to direct, which ends with the block.
    refuse.join();
  }
  {
    DirectPeer direct(kListChanged);
    direct.client().answer("roots/list", roots_result({tree.uri("one")}));
    // While this object lives, the adoption counts as called from within an activation hook. The
    // client is still asked, but its root is refused with the reentrancy message.
    const workspace::ActivationHookScope hook;
    adopt_first_valid_root(workspace, direct.peer(), "initialized", kQuick);
  }
  const std::string one = (tree.base / "one").string();
  // One capture spans both blocks, so the first line belongs to the error answer and the other two
  // to the hook.
  EXPECT_EQ(warnings_and_infos(capture),
            (std::vector<std::string>{
                "roots/list (roots/list_changed) failed: client answered error -32601: no roots here; continuing "
                "without a client-advertised root",
                "rejected client root " + one + ": " + workspace::reentrancy_refusal("adopt_client_root"),
                "no client-advertised root could be adopted (initialized); the workspace is unchanged"}));
  EXPECT_EQ(workspace.root_origin(), RootOrigin::kNone);
}

TEST(Adoption, WhoIsAsked) {
  RootsTree tree;
  const struct {
    const char* name;
    const char* capabilities;
    const char* negotiated;
    bool adopt_flag;
    std::size_t asked_at_initialization;
    // Counted from the start, not since initialization: one request at initialization and one for
    // each of two changes make 3.
    std::size_t asked_after_two_changes;
    // One warning per ignored change, so 2 when both are ignored. With 2026-07-28 or with adoption
    // off, the changes are passed over without a warning.
    std::size_t ignoring_warnings;
  } cases[] = {
      {"listChanged", kListChanged, "2025-06-18", true, 1, 3, 0},
      {"roots without listChanged", R"({"roots":{}})", "2025-06-18", true, 1, 1, 2},
      {"2026-07-28", kListChanged, "2026-07-28", true, 0, 0, 0},
      {"no roots capability", "{}", "2025-06-18", true, 0, 0, 2},
      {"adoption off", kListChanged, "2025-06-18", false, 0, 0, 0},
  };
  const std::string ignoring = "ignoring roots/list_changed from a client that did not advertise roots.listChanged";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::testing::ScopedCapture capture;
    Workspace built = Workspace::local("");
    const Workspace workspace = c.adopt_flag ? std::move(built).with_adopt_client_roots() : built;
    const std::optional<Workspace> served = workspace;
    DirectPeer direct(c.capabilities, c.negotiated);
    // Scripted in every case, so a request that should not be sent would be answered and counted
    // without a delay.
    direct.client().answer("roots/list", roots_result({tree.uri("one")}));
    on_initialized(served, direct.peer(), kQuick);
    // Can be read at once: a request that was sent has been answered by the time the call returns.
    // A root taken here does not stop the later changes from asking again.
    EXPECT_EQ(direct.client().server_requests().size(), c.asked_at_initialization);
    on_client_roots_changed(served, direct.peer(), kQuick);
    on_client_roots_changed(served, direct.peer(), kQuick);
    EXPECT_EQ(direct.client().server_requests().size(), c.asked_after_two_changes);
    EXPECT_EQ(capture.count(log::Level::kWarn, ignoring), c.ignoring_warnings);
  }
}

TEST(Adoption, AfterSetRootDirChangesSendNothing) {
  RootsTree tree;
  const Workspace workspace = Workspace::local("").with_adopt_client_roots();
  auto created = server::McpServer::create(
      server::ServerOptions::from_manifest(nullptr, "srv").with_workspace(workspace));
  ASSERT_TRUE(created.has_value());
  test_support::ToolCaller caller;
  const std::string arguments = R"({"path":")" + (tree.base / "two").string() + R"("})";
  // Calls the tool on the server itself, with no session. It changes the same workspace that is
  // handed to the DirectPeer calls below.
  const auto swapped = caller.call(**created, "set_root_dir", json(arguments));
  ASSERT_TRUE(swapped.has_value());
  EXPECT_FALSE(swapped->is_error);
  EXPECT_EQ(workspace.root_origin(), RootOrigin::kOperator);
  DirectPeer direct(kListChanged);
  direct.client().answer("roots/list", roots_result({tree.uri("one")}));
  // Both entry points are tried, because each has to notice the operator's choice before it asks.
  // Calling adopt_first_valid_root directly, as the table does, would send the request and reject
  // the root afterwards.
  on_client_roots_changed(workspace, direct.peer(), kQuick);
  on_initialized(workspace, direct.peer(), kQuick);
  EXPECT_TRUE(direct.client().server_requests().empty());
  EXPECT_EQ(workspace.active_repo_path(), tree.base / "two");
}

TEST(Adoption, SwapWaitsForASetRootDirHoldingTheLockShared) {
  RootsTree tree;
  log::testing::ScopedCapture capture;
  const Workspace workspace = Workspace::local("").with_adopt_client_roots();
  DirectPeer direct(kListChanged);
  direct.client().answer("roots/list", roots_result({tree.uri("one")}));
  // Stands in for a running set_root_dir and is taken before the adoption starts. The adoption
  // needs the lock exclusively to bind a root, so a shared hold is enough to keep it waiting.
  std::shared_lock operator_swap(workspace.root_swap_lock());
  std::thread adoption(
      [&] { adopt_first_valid_root(workspace, direct.peer(), "initialized", std::chrono::seconds(10)); });
  // Once the request is out and its answer is scripted, the lock is what still keeps the root from
  // being bound.
  ASSERT_TRUE(direct.client().wait_server_requests(1));
  // Bounded look: while the shared hold lasts, the adoption must not have bound its root.
  for (int i = 0; i < 20; ++i) {
    // Twenty looks with pauses of 5 ms cover about 100 ms.
    EXPECT_EQ(workspace.active_repo_path(), std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Has to come before the join: the adoption cannot finish while the lock is held, so the other
  // order would deadlock.
  operator_swap.unlock();
  adoption.join();
  EXPECT_EQ(workspace.active_repo_path(), tree.base / "one");
  EXPECT_EQ(workspace.root_origin(), RootOrigin::kClient);
}

}  // namespace
}  // namespace vireo::server::roots
