#pragma once
// Blocking reads and writes on file descriptors, as the line transports use them.
#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

namespace vireo::protocol {

// Waits until `input_fd` has bytes or `wake_fd` (an eventfd) is signalled, then reads what is
// there into `into`. The count read, 0 at the end of input or once woken; an errno value when
// waiting or reading fails. Interrupted calls are retried.
[[nodiscard]] std::expected<std::size_t, int> read_unless_woken(int input_fd, int wake_fd, std::span<char> into);

// Writes all of `bytes` to `fd` with SIGPIPE blocked in this thread, so that a reader that went
// away fails the write instead of ending the process. Fails with the errno value.
[[nodiscard]] std::expected<void, int> write_all_without_sigpipe(int fd, std::string_view bytes);

}  // namespace vireo::protocol
