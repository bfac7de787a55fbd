#pragma once
// Two pipes for testing a transport over file descriptors: it reads `to_server` and writes
// `from_server`; the test writes the input and reads the output. Every wait here, on a thread
// or on the output's end, fails the test at a deadline instead of hanging.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json/value.hpp"
#include "common/support/deadline.hpp"
#include "vireo/protocol/transport.hpp"

namespace vireo::test_support {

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
  PipePair(const PipePair&) = delete;
  PipePair& operator=(const PipePair&) = delete;

  void write_input(const std::string& text) const {
    ASSERT_EQ(::write(to_server[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void end_input() { close_end(to_server[1]); }
  void end_output() { close_end(from_server[1]); }
  void close_output_reader() { close_end(from_server[0]); }
  // Reads the server's output until it ends, as lines.
  std::vector<std::string> read_output_lines() const {
    const common::testing::ScopeDeadline deadline("reading the server's output to its end");
    std::string bytes;
    char chunk[4096];
    for (ssize_t n; (n = ::read(from_server[0], chunk, sizeof chunk)) > 0;) bytes.append(chunk, n);
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(bytes.substr(start, end - start));
    }
    return lines;
  }
  // Sends `threads` x `per_thread` responses (ids 0 and up, each with a text of 100 bytes)
  // through `transport`, which writes `from_server`, from `threads` threads at once; then ends
  // the output and returns the lines read from it.
  std::vector<std::string> lines_of_concurrent_sends(protocol::Transport& transport, int threads, int per_thread) {
    const common::testing::ScopeDeadline deadline("sending from many threads at once");
    std::vector<std::string> lines;
    std::thread reader([&] { lines = read_output_lines(); });
    {
      std::vector<std::jthread> senders;
      for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
          for (int i = 0; i < per_thread; ++i) {
            const auto id = common::json::Value::from_u64(static_cast<std::uint64_t>(t * per_thread + i));
            const auto text = common::json::Value::string(std::string(100, 'x'));
            EXPECT_TRUE(transport.send(protocol::Response{id, common::json::Value::object({{"text", text}})}));
          }
        });
      }
    }
    end_output();
    reader.join();
    return lines;
  }

 private:
  static void close_end(int& fd) {
    ::close(fd);
    fd = -1;
  }
};

// What a receive() blocked on `transport`'s empty input returns once another thread closes
// the transport.
inline std::optional<protocol::Incoming> receive_while_closing(protocol::Transport& transport) {
  const common::testing::ScopeDeadline deadline("a receive woken by closing the transport");
  std::optional<protocol::Incoming> received = protocol::Incoming{protocol::Notification{"unset", std::nullopt}, {}};
  std::thread receiver([&] { received = transport.receive(); });
  transport.close();
  receiver.join();
  return received;
}

// Whether a send through `transport`, which writes `pipes.from_server` that nobody reads, of a
// message larger than the pipe holds returns true once the pipe is full and another thread
// closes the transport. The send must not return before the close: the test reads the pipe
// full first.
inline bool send_to_a_stalled_reader_while_closing(protocol::Transport& transport, const PipePair& pipes) {
  const common::testing::ScopeDeadline deadline("a send to a stalled reader, abandoned by closing the transport");
  const int capacity = ::fcntl(pipes.from_server[1], F_GETPIPE_SZ);
  EXPECT_GT(capacity, 0);
  const auto text = common::json::Value::string(std::string(static_cast<std::size_t>(capacity) * 4, 'x'));
  std::atomic<bool> sent{true};
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    sent = transport.send(protocol::Notification{"large", common::json::Value::object({{"text", text}})});
    returned = true;
  });
  int queued = 0;
  const auto fill_by = std::chrono::steady_clock::now() + common::testing::kWaitDeadline / 2;
  while (queued < capacity && !returned && std::chrono::steady_clock::now() < fill_by) {
    EXPECT_EQ(::ioctl(pipes.from_server[0], FIONREAD, &queued), 0);
    std::this_thread::yield();
  }
  EXPECT_EQ(queued, capacity) << "the send did not fill the pipe within " << (common::testing::kWaitDeadline / 2).count()
                              << " s";
  EXPECT_FALSE(returned.load());
  transport.close();
  sender.join();
  return sent;
}

}  // namespace vireo::test_support
