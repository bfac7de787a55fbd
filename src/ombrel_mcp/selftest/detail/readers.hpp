#pragma once
// What the self-test client's two reader threads share with it: the queue of the child's
// messages and the tail of its standard error, and the loops the threads run.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "common/json/value.hpp"

namespace ombrel_mcp::selftest::detail {

// An unbounded queue of the child's messages, from the stdout reader to the client. Thread-safe.
class Inbox {
 public:
  struct Closed {};   // the reader stopped and nothing is left
  struct TimedOut {};
  using Received = std::variant<common::json::Value, Closed, TimedOut>;

  // Appends `message`; false once the client has gone.
  bool push(common::json::Value message);
  // The reader stopped: no more messages will come.
  void close();
  // The client has gone: the reader stops at its next push.
  void abandon();
  // The oldest message; Closed when there is none and the reader stopped; TimedOut when none
  // arrived by `deadline`.
  Received receive(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  // Guarded by mutex_.
  std::deque<common::json::Value> messages_;
  bool closed_ = false;
  bool abandoned_ = false;
};

// The last two lines of the child's standard error that were neither blank nor "Caused by:",
// oldest first. Thread-safe.
class StderrTail {
 public:
  static constexpr std::size_t kLines = 2;
  // Keeps `line` unless it is blank or "Caused by:", dropping the oldest beyond kLines.
  void offer(std::string line);
  std::vector<std::string> lines();

 private:
  std::mutex mutex_;
  std::deque<std::string> lines_;  // guarded by mutex_
};

// Reads `fd` line by line until its end, a read error or a line that is not UTF-8; pushes each
// line that parses as one JSON value, until the client has gone. Closes `fd` and the inbox.
void read_stdout(int fd, std::shared_ptr<Inbox> inbox);

// Reads `fd` line by line as read_stdout does; echoes each line to standard error at once and
// offers it to `tail`. Closes `fd`.
void read_stderr(int fd, std::shared_ptr<StderrTail> tail);

}  // namespace ombrel_mcp::selftest::detail
