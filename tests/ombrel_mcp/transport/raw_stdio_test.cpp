/*
 * Drives QueryAwareStdio over a pair of pipes and checks what it delivers, what it writes back and
 * what it logs. Most tests of line handling go through `run`, which writes the whole input, ends
 * it, receives until nothing comes and then collects the replies. The request builders paste ids
 * and parameters in as raw JSON, so malformed and out-of-range text reaches the transport
 * unchanged. Tests of closing, broken pipes, concurrent writers and oversized lines set up the
 * pipes themselves, because there the order of events or a second thread matters.
 */
#include "ombrel_mcp/transport/raw_stdio.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "common/json/value.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/support/pipe_pair.hpp"

namespace ombrel_mcp::transport {
namespace {

using common::json::Value;
using vireo::protocol::Incoming;
using vireo::protocol::Notification;
using vireo::protocol::Request;
using vireo::protocol::Response;

constexpr std::string_view kIgnored = "Ignoring unparsable incoming message: ";

// Lists cypher_query alone, with the path params.arguments.params, so that is the one place where
// these tests can expect a repair.
std::shared_ptr<const RouteTable> default_routes() {
  return std::make_shared<const RouteTable>(route_pointers(nullptr, false));
}

// What a transport made of one input delivered and wrote back.
struct Session {
  std::vector<Incoming> delivered;
  std::vector<std::string> replies;
};

// Feeds `input` through a QueryAwareStdio until it returns nothing.
Session run(const std::string& input) {
  // Everything happens on one thread: nothing reads while the input is written, so input and
  // replies must each fit in a pipe's buffer. Longer input needs a writer thread, as in the test
  // of the line limit.
  vireo::test_support::PipePair pipes;
  auto transport = QueryAwareStdio::open(pipes.to_server[0], pipes.from_server[1], default_routes());
  EXPECT_TRUE(transport.has_value());
  pipes.write_input(input);
  // Without the end of input the last receive would wait for more, and the loop below would not
  // finish.
  pipes.end_input();
  Session session;
  while (auto incoming = (*transport)->receive()) session.delivered.push_back(std::move(*incoming));
  pipes.end_output();
  session.replies = pipes.read_output_lines();
  return session;
}

// Null when the message carries no raw line. The pointer does not own what it points to, so the
// Session has to outlive it.
const RawJsonRpcRequest* raw_of(const Incoming& incoming) { return incoming.extensions.get<RawJsonRpcRequest>(); }

// `id` and `params` are inserted as written, so a string id needs its own quotes; `method` is
// quoted here.
std::string request_line(std::string_view id, std::string_view method, std::string_view params) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":")" + std::string(method) +
         R"(","params":)" + std::string(params) + "}";
}

std::string cypher_call(std::string_view id, std::string_view arguments) {
  return request_line(id, "tools/call", R"({"name":"cypher_query","arguments":)" + std::string(arguments) + "}");
}

// Replies keep the member order the server gives them: "jsonrpc", "id", then the outcome.
const std::string kInvalidRequest = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})";
// Answers text that does not parse as JSON, numbers out of range included. kInvalidRequest answers
// JSON that is no message, and bytes that are not UTF-8.
const std::string kParseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";

// `refusal` (one of the above) answered under the id written as `id`.
std::string refused_under(std::string_view id, const std::string& refusal) {
  // Swaps the first "null", which in both constants is the id: with 7 the reply reads `"id":7`.
  // Passing "null" returns the refusal unchanged, and a text without "null" would make `replace`
  // throw.
  std::string text = refusal;
  text.replace(text.find("null"), 4, id);
  return text;
}

TEST(Stdio, Lines) {
  const std::string ping = request_line("1", "ping", "{}");
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> raw_texts;  // of the requests delivered, in order
    std::vector<std::string> replies;
  };
  // The raw text leaves out the line ending, a carriage return at the end of input and a leading
  // byte-order mark. Lines that are blank after that yield neither a message nor a reply. A
  // refused line does not stop the input: the ping after the array is still delivered.
  const Case cases[] = {
      {"line feed", ping + "\n", {ping}, {}},
      {"carriage return and line feed", ping + "\r\n", {ping}, {}},
      {"last line without a line feed", ping + "\n" + ping + "\r", {ping, ping}, {}},
      {"empty, blank and lone carriage return lines", "\n \t\n\r\n\xEF\xBB\xBF\n" + ping, {ping}, {}},
      {"array", "[1]\n" + ping + "\n", {ping}, {kInvalidRequest}},
      {"no message", R"({"jsonrpc":"2.0"})" "\n", {}, {kInvalidRequest}},
      {"not UTF-8", "{\"jsonrpc\":\"2.0\",\"method\":\"\xff\"}\n", {}, {kInvalidRequest}},
      {"early end", R"({"id":1,)" "\n", {}, {refused_under("1", kParseError)}},
      {"syntax", "not json\n", {}, {kParseError}},
      {"byte-order mark", "\xEF\xBB\xBF" + request_line("0", "initialize", "{}") + "\r\n",
       {request_line("0", "initialize", "{}")}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Session session = run(c.input);
    std::vector<std::string> raw_texts;
    for (const auto& incoming : session.delivered) {
      const auto* raw = raw_of(incoming);
      ASSERT_NE(raw, nullptr);
      // None of these lines needed a repair, so the flag must stay false even where a line ending
      // or byte-order mark was removed.
      EXPECT_FALSE(raw->repaired);
      raw_texts.push_back(*raw->text);
    }
    EXPECT_EQ(raw_texts, c.raw_texts);
    EXPECT_EQ(session.replies, c.replies);
  }

  // Requests of every method carry their line; notifications and responses nothing.
  const std::string lines[] = {
      request_line("0", "initialize", "{}"),
      request_line("\"a\"", "tools/list", "{}"),
      cypher_call("2", R"({"query":"RETURN 1"})"),
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","id":9,"result":{}})",
  };
  std::string input;
  for (const auto& line : lines) input += line + "\n";
  const Session session = run(input);
  ASSERT_EQ(session.delivered.size(), 5u);
  // The first three lines are the requests; the notification and the response at 3 and 4 are
  // checked after the loop.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(lines[i]);
    ASSERT_TRUE(std::holds_alternative<Request>(session.delivered[i].message));
    ASSERT_NE(raw_of(session.delivered[i]), nullptr);
    EXPECT_EQ(*raw_of(session.delivered[i])->text, lines[i]);
  }
  EXPECT_TRUE(std::holds_alternative<Notification>(session.delivered[3].message));
  EXPECT_EQ(raw_of(session.delivered[3]), nullptr);
  EXPECT_TRUE(std::holds_alternative<Response>(session.delivered[4].message));
  EXPECT_EQ(raw_of(session.delivered[4]), nullptr);
}

TEST(Stdio, BlankAndUnparsableLinesAreLogged) {
  // Must exist before `run`, so that it sees the events logged there.
  vireo::log::testing::ScopedCapture capture;
  const Session session = run("\n{\"id\":1,\n");
  const auto events = capture.events();
  // The blank line is logged too, although it gets no reply.
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) {
    EXPECT_EQ(event.level, vireo::log::Level::kDebug);
    EXPECT_EQ(event.target, "ombrel_mcp::raw_stdio");
    EXPECT_TRUE(event.message.starts_with(kIgnored)) << event.message;
  }
  // The text `{"id":1,` is eight characters long, so the error is placed at its last one, the
  // comma.
  EXPECT_EQ(events[1].message, std::string(kIgnored) + "EOF while parsing a value at line 1 column 8");
  EXPECT_EQ(session.replies, std::vector<std::string>{refused_under("1", kParseError)});
}

TEST(Stdio, Repair) {
  // Both overflowing numbers lie inside the protected parameters, which is what makes the line
  // repairable.
  const std::string repairable = cypher_call("1", R"({"query":"RETURN $n","params":{"n":1e999,"xs":[2.5e400]}})");
  const Session repaired = run(repairable + "\n");
  ASSERT_EQ(repaired.delivered.size(), 1u);
  const auto* raw = raw_of(repaired.delivered[0]);
  ASSERT_NE(raw, nullptr);
  EXPECT_TRUE(raw->repaired);
  // The raw text keeps 1e999 while the parsed message holds 0 in its place. Whoever handles the
  // call can therefore still find out which value was replaced.
  EXPECT_EQ(*raw->text, repairable);
  const auto& params = std::get<Request>(repaired.delivered[0].message).params;
  ASSERT_TRUE(params.has_value());
  const Value* n = params->find("arguments")->find("params")->find("n");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->as_i64(), 0);
  EXPECT_TRUE(repaired.replies.empty());

  struct Case {
    const char* name;
    std::string line;
  };
  // Repair covers overflowing floats inside the routed parameters of a tools/call and nothing
  // else. One bad number elsewhere is enough to refuse the line, even when the parameters hold a
  // repairable one as well, as in the first row. An integer of 400 digits is beyond a double too,
  // but is refused, not repaired.
  const Case ignored[] = {
      {"in the id", request_line("1e999", "tools/call",
                                 R"({"name":"cypher_query","arguments":{"query":"q","params":{"n":1e999}}})")},
      {"in another argument", cypher_call("1", R"({"query":"q","params":{},"limit":1e999})")},
      {"a tool without a route", request_line("1", "tools/call", R"({"name":"grep","arguments":{"x":1e999}})")},
      {"another method", request_line("1", "tools/list", R"({"x":1e999})")},
      {"an integer too long", cypher_call("1", R"({"query":"q","params":{"n":)" + std::string(400, '9') + "}}")},
  };
  for (const auto& c : ignored) {
    SCOPED_TRACE(c.name);
    const Session session = run(c.line + "\n");
    EXPECT_TRUE(session.delivered.empty());
    // An id that is itself out of range leaves nothing to answer under.
    const std::string id = std::string_view(c.name) == "in the id" ? "null" : "1";
    EXPECT_EQ(session.replies, std::vector<std::string>{refused_under(id, kParseError)});
  }
}

// A line refused as a whole is answered under its id wherever the id can be read at its head,
// whatever broke after it; an id that cannot be told, or that is not one, leaves null.
TEST(Stdio, RefusalsCarryTheIdReadableAtTheHead) {
  // `ping` has no route, so 1e400 in its parameters is refused and not repaired.
  const auto ping = [](std::string_view id, std::string_view params) { return request_line(id, "ping", params); };
  // With the message and its params object around it, this makes 130 levels.
  const std::string nested_128 = std::string(128, '[') + std::string(128, ']');
  // 40,000 characters, since `run` writes the line before anything reads it.
  const std::string nested_20k = std::string(20'000, '[') + std::string(20'000, ']');  // within a pipe's buffer
  struct Case {
    const char* name;
    std::string line;
    std::string reply;
  };
  // An id counts if it is a string or an integer, and is echoed as written, escapes included. It
  // may follow the bad value, provided the text between can be skipped: the brackets inside the
  // string "]}" close nothing. An unclosed string before the id hides where members begin. A
  // number that runs to the end of the line may have been cut, so `"id":12` leaves null, whereas
  // the comma in `{"id":1,` of the earlier tests proves the id complete. Two ids leave it open
  // which one is meant.
  const Case cases[] = {
      {"nesting of 128", ping("7", R"({"a":)" + nested_128 + "}"), refused_under("7", kParseError)},
      {"nesting of 20,000", ping("7", R"({"a":)" + nested_20k + "}"), refused_under("7", kParseError)},
      {"a lone surrogate", ping("7", R"({"s":"\ud800"})"), refused_under("7", kParseError)},
      {"NaN", ping("7", R"({"x":NaN})"), refused_under("7", kParseError)},
      {"1e400", ping("7", R"({"x":1e400})"), refused_under("7", kParseError)},
      {"invalid UTF-8", ping("7", "{\"s\":\"\xff\"}"), refused_under("7", kInvalidRequest)},
      {"a string id", ping(R"("a\"b")", R"({"x":NaN})"), refused_under(R"("a\"b")", kParseError)},
      {"the id after the refused value", R"({"jsonrpc":"2.0","method":"ping","params":{"x":[NaN,"]}"]},"id":8})",
       refused_under("8", kParseError)},
      {"a broken value before the id", R"({"jsonrpc":"2.0","method":"ping","params":{"x":"open,"id":8})",
       kParseError},
      {"the id cut off", R"({"jsonrpc":"2.0","method":"ping","id":12)", kParseError},
      {"an id out of range", ping("1e400", "{}"), kParseError},
      {"a fractional id", ping("1.5", R"({"x":NaN})"), kParseError},
      {"an object id", ping(R"({"n":1})", R"({"x":NaN})"), kParseError},
      {"two ids", R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping","params":{"x":NaN}})", kParseError},
      {"not an object", R"([{"id":1}, NaN])", kParseError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Session session = run(c.line + "\n");
    EXPECT_TRUE(session.delivered.empty());
    EXPECT_EQ(session.replies, std::vector<std::string>{c.reply});
  }
}

TEST(Stdio, Writer) {
  constexpr int kThreads = 16;
  constexpr int kMessages = 1000;
  vireo::test_support::PipePair pipes;
  auto transport = QueryAwareStdio::open(pipes.to_server[0], pipes.from_server[1], default_routes());
  ASSERT_TRUE(transport.has_value());
  const auto lines = pipes.lines_of_concurrent_sends(**transport, kThreads, kMessages);
  // 16 threads with 1000 messages each must give 16,000 lines; a lost message or two run together
  // would change the count.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kMessages));
  // Parsing each line shows that concurrent sends do not mix their bytes within a line.
  for (const auto& line : lines) ASSERT_TRUE(Value::parse(line).has_value()) << line;

  (*transport)->close();
  // After closing, `write` reports the reason as text, while `send` just returns false.
  const auto after_close = (*transport)->write(Notification{"after/close", std::nullopt});
  ASSERT_FALSE(after_close.has_value());
  EXPECT_EQ(after_close.error(), "Transport is closed");
  EXPECT_FALSE((*transport)->send(Notification{"after/close", std::nullopt}));
}

TEST(Stdio, WriteFailureLeavesTheWriter) {
  vireo::test_support::PipePair pipes;
  auto transport = QueryAwareStdio::open(pipes.to_server[0], pipes.from_server[1], default_routes());
  ASSERT_TRUE(transport.has_value());
  pipes.close_output_reader();
  // The second attempt must give the same error and not "Transport is closed": a failed write does
  // not close the transport. The error can be returned only if SIGPIPE does not have its default
  // action, which would end the process.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto failed = (*transport)->write(Notification{"nobody/reads", std::nullopt});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Broken pipe");
  }
}

TEST(Stdio, InvalidRequestWithoutWriterEndsInput) {
  vireo::test_support::PipePair pipes;
  auto transport = QueryAwareStdio::open(pipes.to_server[0], pipes.from_server[1], default_routes());
  ASSERT_TRUE(transport.has_value());
  pipes.close_output_reader();
  // The array calls for a refusal that cannot be written. That ends the input, so the valid ping
  // behind it is not delivered.
  pipes.write_input("[1]\n" + request_line("1", "ping", "{}") + "\n");
  pipes.end_input();
  EXPECT_FALSE((*transport)->receive().has_value());
}

// A client that closes the reading end of the output, its input still open and silent, ends the
// input: nothing answered could reach it. A line already waiting is still delivered first.
TEST(Stdio, TheOutputsReaderGoingAwayEndsInput) {
  vireo::test_support::PipePair pipes;
  auto transport = QueryAwareStdio::open(pipes.to_server[0], pipes.from_server[1], default_routes());
  ASSERT_TRUE(transport.has_value());
  // The input is deliberately not ended, so the end seen below can come only from the output side.
  pipes.write_input(request_line("1", "ping", "{}") + "\n");
  // Receiving on another thread lets the test give up after 20 seconds instead of hanging.
  auto first = std::async(std::launch::async, [&] { return (*transport)->receive(); });
  ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the waiting line was not read";
  EXPECT_TRUE(first.get().has_value());
  pipes.close_output_reader();
  auto next = std::async(std::launch::async, [&] { return (*transport)->receive(); });
  // Leaving the test destroys `next`, and the destructor of a future from std::async waits for its
  // task, so the receive has to be released before FAIL returns.
  if (next.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    (*transport)->close();  // lets the blocked receive go, so the test can end
    FAIL() << "the input did not end within 20 s of the output's reader going away";
  }
  EXPECT_FALSE(next.get().has_value());
}

TEST(Stdio, ReadFailureEndsInput) {
  vireo::log::testing::ScopedCapture capture;
  vireo::test_support::PipePair pipes;
  // Opening a directory for reading succeeds and the first read reports the error, so the failure
  // occurs inside `receive` and not in `open`.
  const int directory = ::open("/", O_RDONLY | O_DIRECTORY);  // reading it fails
  ASSERT_GE(directory, 0);
  auto transport = QueryAwareStdio::open(directory, pipes.from_server[1], default_routes());
  ASSERT_TRUE(transport.has_value());
  EXPECT_FALSE((*transport)->receive().has_value());
  // The end is lasting: a second call returns nothing again, and the single log entry checked
  // below shows that the error is not reported twice.
  EXPECT_FALSE((*transport)->receive().has_value());
  ::close(directory);
  EXPECT_EQ(capture.count(vireo::log::Level::kError, "Error reading from stream: Is a directory"), 1u);
}

TEST(Stdio, CloseWakesABlockedReceive) {
  vireo::test_support::PipePair pipes;
  auto transport = QueryAwareStdio::open(pipes.to_server[0], pipes.from_server[1], default_routes());
  ASSERT_TRUE(transport.has_value());
  // Nothing is written and the input is not ended, so closing is the one thing that can release
  // the receive.
  EXPECT_FALSE(vireo::test_support::receive_while_closing(**transport).has_value());
}

TEST(Stdio, ALinePastItsLimitIsReadPastAndRefused) {
  // 3 MiB lies between the two payloads below, 4 MiB for the refused lines and 2 MiB for the
  // accepted one.
  constexpr std::uint64_t kLimit = std::uint64_t{3} << 20;
  vireo::test_support::PipePair pipes;
  auto transport = QueryAwareStdio::open(pipes.to_server[0], pipes.from_server[1], default_routes(),
                                         [] { return kLimit; });
  ASSERT_TRUE(transport.has_value());
  const std::string large = cypher_call("1", R"({"query":"RETURN 1","params":{"p":")" + std::string(4 << 20, 'x') + R"("}})");
  const std::string within = cypher_call("2", R"({"query":"RETURN 1","params":{"p":")" + std::string(2 << 20, 'x') + R"("}})");
  // These lines are far larger than a pipe's buffer, so writing them blocks until the loop below
  // reads. The input is ended on this thread too, after the last byte is written.
  std::thread writer([&] {
    pipes.write_input(large + "\n" + within + "\n" + large);  // the last line ends with the input
    pipes.end_input();
  });
  std::vector<Incoming> delivered;
  const common::testing::ScopeDeadline deadline("receiving the lines a writer thread sends");
  while (auto incoming = (*transport)->receive()) delivered.push_back(std::move(*incoming));
  writer.join();
  pipes.end_output();
  const auto replies = pipes.read_output_lines();
  // Delivery of id 2 shows that the rest of the first line was skipped up to its line feed and
  // that reading went on cleanly from there.
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(std::get<Request>(delivered[0].message).id, Value::from_u64(2));
  // The refusal states the full length of the line, so the excess is counted as it is read past,
  // and it still carries the id from the head. The last line gets the same answer without a line
  // feed to end it.
  const std::string refusal =
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":")" + too_large_text(large.size(), kLimit) + R"("}})";
  EXPECT_EQ(replies, (std::vector<std::string>{refusal, refusal}));
}

TEST(Stdio, CloseAbandonsAWriteToAReaderThatStoppedReading) {
  vireo::test_support::PipePair pipes;
  auto transport = QueryAwareStdio::open(pipes.to_server[0], pipes.from_server[1], default_routes());
  ASSERT_TRUE(transport.has_value());
  // Here the reader stays open but takes nothing, so the write blocks on a full pipe and gets no
  // broken-pipe error. Closing has to release it, and the send then reports false.
  EXPECT_FALSE(vireo::test_support::send_to_a_stalled_reader_while_closing(**transport, pipes));
}

}  // namespace
}  // namespace ombrel_mcp::transport
