/*
 * Runs the service against a scripted client and checks how requests overlap, how cancellation and
 * the server's own requests to its client work, and how a service ends. Handlers are functions
 * registered on a TestHandler and run while the test goes on, so most of the ordering is done with
 * latches that the handlers and the test share. On the client side send() just sends a line,
 * call() also waits for the answer, and wait_answer() collects an answer by its id, which lets a
 * test leave one request open while it makes others.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/protocol/client_record.hpp"
#include "vireo/protocol/peer.hpp"
#include "vireo/support/served_session.hpp"
#include "vireo/support/test_handler.hpp"

namespace vireo::protocol {
namespace {

using common::json::Value;
using test_support::canonical;
using test_support::initialize_params;
using test_support::json;
using test_support::ServedSession;
using test_support::TestHandler;

// An answer without a result is returned whole inside the text, so a failed comparison shows the
// error that came instead.
std::string result_of(const Value& answer) {
  const Value* result = answer.find("result");
  return result ? canonical(*result) : "no result in " + canonical(answer);
}

// The handler's answer to a request to the client: its result, or {"error": <text>}.
HandlerAnswer ask_client(RequestContext& ctx, const char* method, std::chrono::milliseconds timeout) {
  auto answer = ctx.peer.request(method, std::nullopt, timeout);
  if (answer) return *answer;
  // The failure is packed into an ordinary result, which carries the text of the peer's error out
  // to the test, where result_of can compare it.
  return Value::object({{"error", Value::string(answer.error().message())}});
}

TEST(ServiceLoop, Concurrency) {
  auto handler = std::make_shared<TestHandler>();
  // `block` waits on this latch and `open` releases it. Were requests served one at a time, the
  // second would not start and the first would not end.
  std::latch opened(1);
  std::latch cancel_seen(1);
  handler->on("block", [&](const auto&, auto&) -> HandlerAnswer {
    opened.wait();
    return json(R"({"a":true})");
  });
  handler->on("open", [&](const auto&, auto&) -> HandlerAnswer {
    opened.count_down();
    return json(R"({"b":true})");
  });
  handler->on("until-cancelled", [&](const auto&, RequestContext& ctx) -> HandlerAnswer {
    // The handler waits for the later `after-cancel` request and not for the cancellation itself.
    // It reads the flag after that, so it needs the notification to have taken effect by the time
    // the later request runs.
    cancel_seen.wait();
    return Value::object({{"cancelled", Value::boolean(ctx.cancelled())}});
  });
  handler->on("after-cancel", [&](const auto&, auto&) -> HandlerAnswer {
    cancel_seen.count_down();
    return Value::object();
  });
  handler->on("ask", [](const auto&, RequestContext& ctx) { return ask_client(ctx, "roots/list", std::chrono::seconds(10)); });
  // The client is given no answer for this method, so the 50 ms run out and the error is `timed
  // out`.
  handler->on("ask-silent", [](const auto&, RequestContext& ctx) {
    return ask_client(ctx, "sampling/createMessage", std::chrono::milliseconds(50));
  });
  // Reports both versions of the record: the one the client asked for and the one the service
  // settled on.
  handler->on("record", [](const auto&, RequestContext& ctx) -> HandlerAnswer {
    const auto record = ctx.peer.client_record();
    return Value::object({{"requested", Value::string(record->requested_version().value_or("none"))},
                          {"negotiated", Value::string(record->negotiated_version)}});
  });
  ServedSession session(handler);
  auto& client = session.client();
  // From here on the client answers roots/list by itself. The answer has to be in place before
  // `ask` sends that request.
  client.answer("roots/list", json(R"({"roots":[]})"));
  ASSERT_FALSE(session.initialize(initialize_params("2025-06-18")).is_null());

  {
    SCOPED_TRACE("a request waiting on another one");
    // Sent without waiting, since the answer to A can come only after B has run.
    ASSERT_TRUE(client.send(R"({"jsonrpc":"2.0","id":"A","method":"block"})"));
    EXPECT_EQ(result_of(client.call(R"({"jsonrpc":"2.0","id":"B","method":"open"})")), R"({"b":true})");
    EXPECT_EQ(result_of(client.wait_answer(Value::string("A"))), R"({"a":true})");
  }
  {
    SCOPED_TRACE("notifications/cancelled sets the named request's flag");
    ASSERT_TRUE(client.send(R"({"jsonrpc":"2.0","id":"C","method":"until-cancelled"})"));
    ASSERT_TRUE(client.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"C"}})"));
    // D goes out after the cancellation and releases C. If the flag were set later than D is
    // handled, C could still report false.
    EXPECT_EQ(result_of(client.call(R"({"jsonrpc":"2.0","id":"D","method":"after-cancel"})")), "{}");
    EXPECT_EQ(result_of(client.wait_answer(Value::string("C"))), R"({"cancelled":true})");
  }
  {
    SCOPED_TRACE("requests to the client");
    EXPECT_EQ(result_of(client.call(R"({"jsonrpc":"2.0","id":"E","method":"ask"})")), R"({"roots":[]})");
    EXPECT_EQ(result_of(client.call(R"({"jsonrpc":"2.0","id":"F","method":"ask-silent"})")), R"({"error":"timed out"})");
  }
  {
    SCOPED_TRACE("a second initialize replaces the record");
    EXPECT_EQ(result_of(client.call(R"({"jsonrpc":"2.0","id":"G","method":"record"})")),
              R"({"negotiated":"2025-06-18","requested":"2025-06-18"})");
    // 2027-01-01 is not a supported version, so the service settles on 2024-11-05. The new record
    // keeps both values, and H sees it where G saw the first one.
    ASSERT_FALSE(session.initialize(initialize_params("2027-01-01")).is_null());
    EXPECT_EQ(result_of(client.call(R"({"jsonrpc":"2.0","id":"H","method":"record"})")),
              R"({"negotiated":"2024-11-05","requested":"2027-01-01"})");
  }
}

TEST(ServiceLoop, NotificationWaitingOnThePeerHoldsUpNoRequest) {
  auto handler = std::make_shared<TestHandler>();
  // `asked` tells that the notification's handler has started, `done` that its request to the
  // client has been answered.
  std::latch asked(1);
  std::latch done(1);
  handler->on_notification("notifications/initialized", [&](const auto&, RequestContext& ctx) {
    asked.count_down();
    const auto answer = ctx.peer.request("roots/list", std::nullopt, std::chrono::seconds(10));
    EXPECT_TRUE(answer.has_value());
    done.count_down();
  });
  ServedSession session(handler);
  auto& client = session.client();
  ASSERT_FALSE(session.initialize(initialize_params("2025-06-18")).is_null());
  ASSERT_TRUE(client.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  asked.wait();
  // `asked` is released just before the handler sends its request, so the arrival of that request
  // has to be awaited separately.
  ASSERT_TRUE(client.wait_server_requests(1));
  // The notification's handler still waits for the client; requests are answered meanwhile.
  EXPECT_EQ(result_of(client.call(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")), "{}");
  EXPECT_EQ(result_of(client.call(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})")), R"({"method":"tools/list"})");
  // Still closed, which proves that the two answers above came while the handler was waiting and
  // not after it.
  EXPECT_FALSE(done.try_wait());
  const auto request = client.server_requests().at(0);
  // The id is copied from the server's own request, because the peer matches an answer to its
  // waiting request by id.
  ASSERT_TRUE(client.send(R"({"jsonrpc":"2.0","id":)" + canonical(*request.find("id")) + R"(,"result":{"roots":[]}})"));
  done.wait();
  EXPECT_EQ(handler->notifications(), std::vector<std::string>{"notifications/initialized"});
}

// The handler would wait 30 s for the client. The end of the input has to wake it at once with
// `transport closed`, and the answer to request 1 must still be written after that. No initialize
// is needed for the request to be served.
TEST(ServiceLoop, PeerRequestFailsWhenTheTransportCloses) {
  auto handler = std::make_shared<TestHandler>();
  handler->on("ask", [](const auto&, RequestContext& ctx) { return ask_client(ctx, "roots/list", std::chrono::seconds(30)); });
  ServedSession session(handler);
  auto& client = session.client();
  ASSERT_TRUE(client.send(R"({"jsonrpc":"2.0","id":1,"method":"ask"})"));
  ASSERT_TRUE(client.wait_server_requests(1));
  client.end_input();
  EXPECT_EQ(result_of(client.wait_answer(Value::from_u64(1))), R"({"error":"transport closed"})");
}

TEST(ServiceLoop, PeerDropsAnswersNoRequestWaitsFor) {
  // Declared before the session and so destroyed after it, which means it takes in events for as
  // long as the session exists.
  log::testing::ScopedCapture capture;
  auto handler = std::make_shared<TestHandler>();
  handler->on("ask", [](const auto&, RequestContext& ctx) { return ask_client(ctx, "roots/list", std::chrono::seconds(10)); });
  ServedSession session(handler);
  auto& client = session.client();
  client.answer("roots/list", json(R"({"roots":["first"]})"));
  // No request to the client is open yet, so this answer is dropped. It must not be kept for the
  // server request that later gets the same id 1, whose result has to be `first`.
  ASSERT_TRUE(client.send(R"({"jsonrpc":"2.0","id":1,"result":{"stray":true}})"));
  EXPECT_EQ(result_of(client.call(R"({"jsonrpc":"2.0","id":2,"method":"ask"})")), R"({"roots":["first"]})");
  // The first server request had id 1: a second answer to it, then an answer to a later id.
  ASSERT_TRUE(client.send(R"({"jsonrpc":"2.0","id":1,"result":{"again":true}})"));
  ASSERT_TRUE(client.send(R"({"jsonrpc":"2.0","id":99,"error":{"code":-1,"message":"x"}})"));
  // The ping works as a barrier: by the time it is answered, the lines sent before it have been
  // read and their drops logged.
  ASSERT_FALSE(client.call(R"({"jsonrpc":"2.0","id":3,"method":"ping"})").is_null());
  // The stray answer, the repeated one and the one with id 99.
  EXPECT_EQ(capture.count(log::Level::kDebug, "dropping an answer that no request waits for"), 3u);
}

// A Peer on its own, without a running service. The record taken before the replacement has to
// stay valid and unchanged, so that a handler can go on working with the one it read while a new
// initialize comes in; only a fresh call of client_record() sees the new one.
TEST(ServiceLoop, ReaderKeepsTheRecordItTook) {
  auto [server_end, client_end] = MemoryTransport::pair();
  Peer peer(*server_end);
  peer.set_client_record({json(R"({"protocolVersion":"2025-06-18"})"), "2025-06-18"});
  const auto before = peer.client_record();
  peer.set_client_record({json(R"({"protocolVersion":"2026-07-28"})"), "2026-07-28"});
  EXPECT_EQ(before->requested_version(), "2025-06-18");
  EXPECT_EQ(peer.client_record()->requested_version(), "2026-07-28");
}

// What the numbering transport attaches to each message: its place in the input.
struct InputNumber {
  // Handlers fetch this by its type, through extensions.get<InputNumber>().
  int n = 0;
};

// A transport that numbers the messages it receives, as a real transport attaches its records.
class NumberingTransport : public Transport {
 public:
  explicit NumberingTransport(std::unique_ptr<MemoryTransport> inner) : inner_(std::move(inner)) {}
  std::optional<Incoming> receive() override {
    auto incoming = inner_->receive();
    // Counted before it is attached, so the first message is number 1. The end of the input
    // carries no message and is not counted.
    if (incoming) incoming->extensions.insert(InputNumber{++received_});
    return incoming;
  }
  bool send(const Message& message) override { return inner_->send(message); }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<MemoryTransport> inner_;
  int received_ = 0;  // only the reader thread calls receive()
};

TEST(ServiceLoop, HandlersSeeWhatTheTransportAttached) {
  auto handler = std::make_shared<TestHandler>();
  handler->on("which", [](const auto&, RequestContext& ctx) -> HandlerAnswer {
    // get() returns null when nothing of this type is attached, and the handler then answers null,
    // which would fail the comparison below.
    const auto* number = ctx.extensions.get<InputNumber>();
    return number ? Value::from_i64(number->n) : Value{};
  });
  auto [server_end, client_end] = MemoryTransport::pair();
  // serve() is called directly here, to hand it the wrapping transport. No initialize is sent, so
  // it does not return until the input ends and needs a thread of its own. The lambda is mutable
  // because it moves the transport out of its capture.
  auto served = std::async(std::launch::async, [server = std::move(server_end), handler]() mutable {
    return serve(std::make_unique<NumberingTransport>(std::move(server)), handler);
  });
  {
    // The client lives in a block of its own: its end is gone before served.get() below, which
    // would otherwise wait for a service that still has an open input.
    test_support::ScriptedClient client(std::move(client_end));
    ASSERT_FALSE(client.call(R"({"jsonrpc":"2.0","id":1,"method":"ping"})").is_null());
    // The ping was message 1, so this request is number 2.
    EXPECT_EQ(result_of(client.call(R"({"jsonrpc":"2.0","id":2,"method":"which"})")), "2");
  }
  const auto outcome = served.get();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(std::holds_alternative<EndedBeforeInitialize>(*outcome));
}

// Input that ends before an initialize is a regular outcome and not an error: the result has a
// value, and that value says which way it ended. Once an initialize has been answered there is a
// running service instead, and its end is learned from wait().
TEST(ServiceLoop, EndBeforeInitialize) {
  {
    SCOPED_TRACE("empty input");
    ServedSession session(std::make_shared<TestHandler>());
    session.client().end_input();
    ASSERT_TRUE(session.outcome().has_value());
    EXPECT_TRUE(std::holds_alternative<EndedBeforeInitialize>(*session.outcome()));
  }
  {
    SCOPED_TRACE("only a server/discover, answered before the end");
    // server/discover is answered in full but does not count as an initialize, so the outcome is
    // the same as for empty input.
    ServedSession session(std::make_shared<TestHandler>());
    ASSERT_TRUE(session.client().send(
        R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})"));
    session.client().end_input();
    ASSERT_TRUE(session.outcome().has_value());
    EXPECT_TRUE(std::holds_alternative<EndedBeforeInitialize>(*session.outcome()));
    // The answers are counted after the output has closed, when no further one can arrive.
    ASSERT_TRUE(session.client().wait_closed());
    ASSERT_EQ(session.client().answers().size(), 1u);
    EXPECT_EQ(result_of(session.client().answers()[0]), R"({"method":"server/discover"})");
  }
  {
    SCOPED_TRACE("an answered initialize, then the end");
    ServedSession session(std::make_shared<TestHandler>());
    ASSERT_FALSE(session.initialize(initialize_params("2025-06-18")).is_null());
    session.client().end_input();
    ASSERT_NE(session.running(), nullptr);
    EXPECT_TRUE(session.running()->wait().has_value());
  }
}

TEST(ServiceLoop, DrainWritesAnswersStillInFlight) {
  auto handler = std::make_shared<TestHandler>();
  handler->on("slow", [](const auto&, auto&) -> HandlerAnswer {
    // Long enough for the input to end while the handler is still at work, so its answer has to be
    // written during the drain.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return json(R"({"slow":true})");
  });
  ServedSession session(handler);
  auto& client = session.client();
  ASSERT_FALSE(session.initialize(initialize_params("2025-06-18")).is_null());
  ASSERT_TRUE(client.send(R"({"jsonrpc":"2.0","id":1,"method":"slow"})"));
  client.end_input();
  ASSERT_NE(session.running(), nullptr);
  EXPECT_TRUE(session.running()->wait().has_value());
  ASSERT_TRUE(client.wait_closed());
  // A timeout of zero: the output has closed by now, so the answer must have arrived already.
  EXPECT_EQ(result_of(client.wait_answer(Value::from_u64(1), std::chrono::milliseconds(0))), R"({"slow":true})");
}

TEST(ServiceLoop, DrainGivesUpAfterItsLimit) {
  log::testing::ScopedCapture capture;
  auto handler = std::make_shared<TestHandler>();
  std::latch release(1);
  std::latch started(1);
  handler->on("stuck", [&](const auto&, auto&) -> HandlerAnswer {
    started.count_down();
    release.wait();
    return Value::object();
  });
  ServeSettings settings;
  // Short, since the handler below does not finish by itself and the test sits through the whole
  // limit.
  settings.drain_after_input_end = std::chrono::milliseconds(100);
  ServedSession session(handler, settings);
  ASSERT_FALSE(session.initialize(initialize_params("2025-06-18")).is_null());
  ASSERT_TRUE(session.client().send(R"({"jsonrpc":"2.0","id":1,"method":"stuck"})"));
  // Makes sure that the request is in progress when the input ends; otherwise there might be
  // nothing to drain.
  started.wait();
  session.client().end_input();
  ASSERT_NE(session.running(), nullptr);
  EXPECT_TRUE(session.running()->wait().has_value());
  // The latch is still closed, so wait() came back because of the limit and not because the
  // handler had finished. Giving up is not reported as a failure of wait(), only as the warning
  // counted below.
  EXPECT_FALSE(release.try_wait());  // the handler is still waiting
  const auto events = capture.events();
  const auto warned = std::count_if(events.begin(), events.end(), [](const log::Event& e) {
    return e.level == log::Level::kWarn && e.target == "vireo::protocol" &&
           e.message == "timed out draining in-flight responses";
  });
  EXPECT_EQ(warned, 1);
  // Lets the handler go before the test leaves the latches behind, which it holds by reference.
  release.count_down();
}

// The client has not ended its input here, so it is cancel() that stops the service. wait() still
// reports success, and the client sees its connection closed.
TEST(ServiceLoop, CancelEndsTheService) {
  ServedSession session(std::make_shared<TestHandler>());
  ASSERT_FALSE(session.initialize(initialize_params("2025-06-18")).is_null());
  ASSERT_NE(session.running(), nullptr);
  session.running()->cancel();
  EXPECT_TRUE(session.running()->wait().has_value());
  EXPECT_TRUE(session.client().wait_closed());
}

// An exception becomes an error answer to its own request. The text `boom` does not reach the
// client, which gets a general message, while std::bad_alloc has a message of its own under the
// same code.
TEST(ServiceLoop, ThrowingHandlerFailsOnlyItsRequest) {
  auto handler = std::make_shared<TestHandler>();
  handler->on("throws", [](const auto&, auto&) -> HandlerAnswer { throw std::runtime_error("boom"); });
  handler->on("exhausts", [](const auto&, auto&) -> HandlerAnswer { throw std::bad_alloc(); });
  ServedSession session(handler);
  auto& client = session.client();
  EXPECT_EQ(canonical(client.call(R"({"jsonrpc":"2.0","id":1,"method":"throws"})")),
            canonical(json(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Internal error"}})")));
  EXPECT_EQ(canonical(client.call(R"({"jsonrpc":"2.0","id":2,"method":"exhausts"})")),
            canonical(json(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"Out of memory: the request )"
                           R"(needed more memory than the server has left. Send smaller arguments."}})")));
  // The service goes on answering after both exceptions.
  EXPECT_EQ(result_of(client.call(R"({"jsonrpc":"2.0","id":3,"method":"ping"})")), "{}");
}

}  // namespace
}  // namespace vireo::protocol
