#pragma once
// Blocking reads and writes on file descriptors, as the line transports use them.
#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

namespace vireo::protocol {

// Waits until `input_fd` has bytes or `wake_fd` (an eventfd) is signalled, then reads what is
// there into `into`. The count read, 0 at the end of input or once woken; an errno value when
// waiting or reading fails. Interrupted calls are retried. When `output_fd` is given (not -1),
// the reader of that output going away (its pipe's read end closed, its socket or terminal hung
// up) also counts as the end of input: no answer could reach anyone.
[[nodiscard]] std::expected<std::size_t, int> read_unless_woken(int input_fd, int wake_fd, std::span<char> into,
                                                                int output_fd = -1);

// Writes all of `bytes` to `fd` with SIGPIPE blocked in this thread, so that a reader that went
// away fails the write instead of ending the process. Fails with the errno value.
[[nodiscard]] std::expected<void, int> write_all_without_sigpipe(int fd, std::string_view bytes);

// An output descriptor whose writes a wake-up descriptor can abandon, so a reader that stopped
// reading holds no writer past the moment its transport closes. A pipe is written no more at a
// time than it has room for, a socket is sent to without blocking; a file or a terminal is
// written as it comes. Not owned. Writes from several threads need the caller's lock.
class WakeableOutput {
 public:
  explicit WakeableOutput(int fd);

  // Writes all of `bytes` with SIGPIPE kept from the process, waiting for room until `wake_fd`
  // (an eventfd) is signalled; fails with ECANCELED once it is, else with the errno value.
  [[nodiscard]] std::expected<void, int> write_all(std::string_view bytes, int wake_fd) const;

  int fd() const { return fd_; }

 private:
  enum class Kind { kBlocking, kPipe, kSocket };
  [[nodiscard]] std::expected<void, int> write_waking(std::string_view bytes, int wake_fd) const;
  std::size_t pipe_room() const;

  int fd_;
  Kind kind_ = Kind::kBlocking;
  std::size_t pipe_capacity_ = 0;  // a pipe's size, in bytes
};

}  // namespace vireo::protocol
