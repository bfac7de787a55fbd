#pragma once
#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vireo/protocol/fd_io.hpp"
#include "vireo/protocol/transport.hpp"

namespace vireo::protocol {

// A transport over two file descriptors, one JSON text per line in each direction. A line that
// is no JSON gets -32700 "Parse error", and a JSON value that is no message -32600 "Invalid
// Request", both with id null; reading then goes on. Blank lines are skipped. Input ends at its
// end of file and when the reader of the output goes away. Thread-safe.
class LineTransport final : public Transport {
 public:
  // A transport reading `input_fd` and writing `output_fd`. It borrows both descriptors, which
  // must stay open while it lives. Fails when the wake-up descriptor cannot be made.
  [[nodiscard]] static std::expected<std::unique_ptr<LineTransport>, std::string> open(int input_fd, int output_fd);
  LineTransport(int input_fd, int output_fd, int wake_fd);
  ~LineTransport() override;
  LineTransport(const LineTransport&) = delete;
  LineTransport& operator=(const LineTransport&) = delete;

  std::optional<Incoming> receive() override;
  bool send(const Message& message) override;
  void close() override;

 private:
  std::optional<std::string> next_line();
  bool fill_buffer();
  bool write_line(const std::string& line);

  int input_fd_;
  WakeableOutput output_;
  int wake_fd_;  // an eventfd that close() signals, so that a blocked receive() or send() returns
  std::atomic<bool> closed_{false};
  // Owned by the one thread in receive():
  std::string buffer_;
  std::size_t consumed_ = 0;  // bytes of buffer_ already handed out as lines
  std::size_t scanned_ = 0;   // bytes of buffer_ known to hold no line feed after consumed_
  bool input_ended_ = false;
  std::mutex write_mutex_;  // one line at a time on output_
};

}  // namespace vireo::protocol
