#include "vireo/protocol/line_transport.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/json/value.hpp"

namespace vireo::protocol {
namespace {

using common::json::Value;

// Two pipes: the transport reads `to_server` and writes `from_server`.
struct PipePair {
  int to_server[2] = {-1, -1};
  int from_server[2] = {-1, -1};
  PipePair() {
    EXPECT_EQ(::pipe(to_server), 0);
    EXPECT_EQ(::pipe(from_server), 0);
  }
  ~PipePair() {
    for (int fd : {to_server[0], to_server[1], from_server[0], from_server[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  void write_input(const std::string& text) const {
    ASSERT_EQ(::write(to_server[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void end_input() {
    ::close(to_server[1]);
    to_server[1] = -1;
  }
  // Reads the server's output until it ends, as lines.
  std::vector<std::string> read_output_lines() const {
    std::string bytes;
    char chunk[4096];
    for (ssize_t n; (n = ::read(from_server[0], chunk, sizeof chunk)) > 0;) bytes.append(chunk, n);
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(bytes.substr(start, end - start));
    }
    return lines;
  }
};

TEST(LineTransport, Lines) {
  constexpr int kThreads = 16;
  constexpr int kAnswers = 1000;
  PipePair pipes;
  auto transport = LineTransport::open(pipes.to_server[0], pipes.from_server[1]);
  ASSERT_TRUE(transport.has_value());
  std::vector<std::string> lines;
  std::thread reader([&] { lines = pipes.read_output_lines(); });
  {
    std::vector<std::jthread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&, t] {
        for (int i = 0; i < kAnswers; ++i) {
          const auto id = static_cast<std::uint64_t>(t * kAnswers + i);
          (*transport)->send(Response{Value::from_u64(id), Value::object({{"text", Value::string(std::string(100, 'x'))}})});
        }
      });
    }
  }
  ::close(pipes.from_server[1]);
  pipes.from_server[1] = -1;
  reader.join();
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
  pipes.write_input("not json\n\n{\"jsonrpc\":\"2.0\"}\r\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  pipes.write_input("{\"jsonrpc\":\"2.0\",\"method\":\"last/line/without/feed\"}");
  pipes.end_input();
  auto first = (*transport)->receive();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::get<Request>(first->message).method, "ping");
  auto second = (*transport)->receive();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(std::get<Notification>(second->message).method, "last/line/without/feed");
  EXPECT_FALSE((*transport)->receive().has_value());
  ::close(pipes.from_server[1]);
  pipes.from_server[1] = -1;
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
  const std::string text(1 << 20, 'y');
  std::thread writer([&] {
    pipes.write_input(R"({"jsonrpc":"2.0","method":"a","params":{"text":")" + text + "\"}}\n" +
                      R"({"jsonrpc":"2.0","method":"b"})" "\n");
    pipes.end_input();
  });
  auto first = (*transport)->receive();
  auto second = (*transport)->receive();
  auto end = (*transport)->receive();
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
  std::optional<Incoming> received = Incoming{Notification{"unset", std::nullopt}, {}};
  std::thread receiver([&] { received = (*transport)->receive(); });
  (*transport)->close();
  receiver.join();
  EXPECT_FALSE(received.has_value());
  EXPECT_FALSE((*transport)->send(Notification{"after/close", std::nullopt}));
}

TEST(LineTransport, SendToAVanishedReaderFails) {
  PipePair pipes;
  auto transport = LineTransport::open(pipes.to_server[0], pipes.from_server[1]);
  ASSERT_TRUE(transport.has_value());
  ::close(pipes.from_server[0]);
  pipes.from_server[0] = -1;
  EXPECT_FALSE((*transport)->send(Notification{"nobody/reads", std::nullopt}));
}

}  // namespace
}  // namespace vireo::protocol
