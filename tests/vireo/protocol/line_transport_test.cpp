/*
 * Drives a LineTransport over real pipes, where a message is one line of JSON, read from the first
 * descriptor given to open() and written to the second. The tests cover whole lines under
 * concurrent sends, bad and very long lines, and the ways a connection ends. receive() returns no
 * value at the end of input, after close(), or when the reader of the output has gone; send()
 * returns false in the last two situations. Calls that could block are paired with a second thread
 * or a time limit.
 */
#include "vireo/protocol/line_transport.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/json/value.hpp"
#include "vireo/support/pipe_pair.hpp"

namespace vireo::protocol {
namespace {

using common::json::Value;

using test_support::PipePair;

// Sends from many threads must not mix within a line. 16 threads with 1000 answers each make 16000
// lines; each has to parse by itself, and as many distinct ids as lines means that no answer was
// lost or written twice.
TEST(LineTransport, Lines) {
  constexpr int kThreads = 16;
  constexpr int kAnswers = 1000;
  PipePair pipes;
  auto transport = LineTransport::open(pipes.to_server[0], pipes.from_server[1]);
  ASSERT_TRUE(transport.has_value());
  const auto lines = pipes.lines_of_concurrent_sends(**transport, kThreads, kAnswers);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kAnswers));
  std::set<std::uint64_t> ids;
  for (const auto& line : lines) {
    auto value = Value::parse(line);
    ASSERT_TRUE(value.has_value()) << line;
    auto message = read_message(*value);
    ASSERT_TRUE(message.has_value()) << line;
    ids.insert(*std::get<Response>(*message).id.as_u64());
  }
  EXPECT_EQ(ids.size(), lines.size());
}

TEST(LineTransport, BadLinesGetErrorsAndReadingGoesOn) {
  PipePair pipes;
  auto transport = LineTransport::open(pipes.to_server[0], pipes.from_server[1]);
  ASSERT_TRUE(transport.has_value());
  // Four lines in one write. `not json` earns the parse error, the empty line is passed over
  // without an answer, and the object without method or id, ended by CR LF, earns the
  // invalid-request error. The ping is the first line that receive() hands out.
  pipes.write_input("not json\n\n{\"jsonrpc\":\"2.0\"}\r\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  // No newline ends this text, so it is the end of the input that completes the line.
  pipes.write_input("{\"jsonrpc\":\"2.0\",\"method\":\"last/line/without/feed\"}");
  pipes.end_input();
  // A single call gets past the three lines before the ping. The errors are written by the
  // transport itself and do not show up as a result of receive().
  auto first = (*transport)->receive();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::get<Request>(first->message).method, "ping");
  auto second = (*transport)->receive();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(std::get<Notification>(second->message).method, "last/line/without/feed");
  EXPECT_FALSE((*transport)->receive().has_value());
  // A pipe reads as ended only when its write end is closed, so this has to come before the output
  // is read to its end.
  pipes.end_output();
  const auto lines = pipes.read_output_lines();
  const std::vector<std::string> expected = {
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})",
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})",
  };
  EXPECT_EQ(lines, expected);
}

TEST(LineTransport, LongLineAcrossManyReads) {
  PipePair pipes;
  auto transport = LineTransport::open(pipes.to_server[0], pipes.from_server[1]);
  ASSERT_TRUE(transport.has_value());
  // 1048576 characters, more than a pipe holds by default. The write would block with nobody
  // reading, hence the separate writer thread.
  const std::string text(1 << 20, 'y');
  std::thread writer([&] {
    pipes.write_input(R"({"jsonrpc":"2.0","method":"a","params":{"text":")" + text + "\"}}\n" +
                      R"({"jsonrpc":"2.0","method":"b"})" "\n");
    pipes.end_input();
  });
  const common::testing::ScopeDeadline deadline("receiving the lines a writer thread sends");
  auto first = (*transport)->receive();
  auto second = (*transport)->receive();
  auto end = (*transport)->receive();
  // Joined before the first ASSERT below: an ASSERT that fails returns from the test, and
  // destroying a std::thread that is still joinable terminates the process.
  writer.join();
  ASSERT_TRUE(first.has_value());
  const auto& params = std::get<Notification>(first->message).params;
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(*params->find("text")->as_string(), text);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(std::get<Notification>(second->message).method, "b");
  EXPECT_FALSE(end.has_value());
}

TEST(LineTransport, CloseWakesABlockedReceive) {
  PipePair pipes;
  auto transport = LineTransport::open(pipes.to_server[0], pipes.from_server[1]);
  ASSERT_TRUE(transport.has_value());
  // Nothing was written to the input, so receive() has nothing to return and comes back only
  // because of the close.
  EXPECT_FALSE(test_support::receive_while_closing(**transport).has_value());
  EXPECT_FALSE((*transport)->send(Notification{"after/close", std::nullopt}));
}

// The output's reader going away, the input open and silent, ends the input.
TEST(LineTransport, TheOutputsReaderGoingAwayEndsInput) {
  PipePair pipes;
  auto transport = LineTransport::open(pipes.to_server[0], pipes.from_server[1]);
  ASSERT_TRUE(transport.has_value());
  pipes.close_output_reader();
  // The future of std::async waits for its task when it is destroyed, so a receive() that stays
  // blocked would hang the test on its way out.
  auto received = std::async(std::launch::async, [&] { return (*transport)->receive(); });
  if (received.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    (*transport)->close();  // lets the blocked receive go, so the test can end
    FAIL() << "the input did not end within 20 s of the output's reader going away";
  }
  EXPECT_FALSE(received.get().has_value());
}

// Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. What is
// expected here is an ordinary false from send().
TEST(LineTransport, SendToAVanishedReaderFails) {
  PipePair pipes;
  auto transport = LineTransport::open(pipes.to_server[0], pipes.from_server[1]);
  ASSERT_TRUE(transport.has_value());
  pipes.close_output_reader();
  EXPECT_FALSE((*transport)->send(Notification{"nobody/reads", std::nullopt}));
}

// With a full pipe and a reader that takes nothing, the write cannot finish. close() has to break
// it off, and send() then reports false.
TEST(LineTransport, CloseAbandonsAWriteToAReaderThatStoppedReading) {
  PipePair pipes;
  auto transport = LineTransport::open(pipes.to_server[0], pipes.from_server[1]);
  ASSERT_TRUE(transport.has_value());
  EXPECT_FALSE(test_support::send_to_a_stalled_reader_while_closing(**transport, pipes));
}

}  // namespace
}  // namespace vireo::protocol
