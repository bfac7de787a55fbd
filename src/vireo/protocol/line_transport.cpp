#include "vireo/protocol/line_transport.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "common/json/writer.hpp"
#include "vireo/protocol/error_codes.hpp"

namespace vireo::protocol {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

ErrorResponse null_id_error(std::int64_t code, std::string message) {
  return ErrorResponse{common::json::Value{}, ErrorObject{code, std::move(message), std::nullopt}};
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes with SIGPIPE blocked in this thread, so that a reader that went away fails the write
// instead of ending the process; a SIGPIPE raised meanwhile is taken before unblocking.
bool write_all_without_sigpipe(int fd, std::string_view bytes) {
  sigset_t pipe_only;
  sigset_t previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  const bool written = write_all(fd, bytes);
  if (!written && errno == EPIPE) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

}  // namespace

std::expected<std::unique_ptr<LineTransport>, std::string> LineTransport::open(int input_fd, int output_fd) {
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd < 0) return std::unexpected(std::string("cannot create the transport's wake-up descriptor"));
  return std::make_unique<LineTransport>(input_fd, output_fd, wake_fd);
}

LineTransport::LineTransport(int input_fd, int output_fd, int wake_fd)
    : input_fd_(input_fd), output_fd_(output_fd), wake_fd_(wake_fd) {}

LineTransport::~LineTransport() { ::close(wake_fd_); }

std::optional<Incoming> LineTransport::receive() {
  while (auto line = next_line()) {
    if (line->find_first_not_of(" \t\r") == std::string::npos) continue;
    auto value = common::json::Value::parse(*line);
    if (!value) {
      send(null_id_error(kParseError, "Parse error"));
      continue;
    }
    auto message = read_message(*value);
    if (!message) {
      send(null_id_error(kInvalidRequest, "Invalid Request"));
      continue;
    }
    return Incoming{std::move(*message), {}};
  }
  return std::nullopt;
}

// The next line without its line feed; a last line without one counts once input ends. Lines
// are cut from the buffer by offset and the buffer compacted only before it grows, so that
// reading stays linear however many lines one read brings or however long one line is.
std::optional<std::string> LineTransport::next_line() {
  for (;;) {
    if (closed_.load()) return std::nullopt;
    const auto end = buffer_.find('\n', scanned_);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(consumed_, end - consumed_);
      consumed_ = scanned_ = end + 1;
      return line;
    }
    scanned_ = buffer_.size();
    if (input_ended_ || !fill_buffer()) {
      input_ended_ = true;
      if (closed_.load() || consumed_ == buffer_.size()) return std::nullopt;
      std::string last = buffer_.substr(consumed_);
      consumed_ = scanned_ = buffer_.size();
      return last;
    }
  }
}

// Reads what is there into the buffer; false at the end of input, on an error or on close().
bool LineTransport::fill_buffer() {
  pollfd fds[2] = {{input_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return false;
    char chunk[kReadChunk];
    const ssize_t n = ::read(input_fd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    buffer_.erase(0, consumed_);
    scanned_ -= consumed_;
    consumed_ = 0;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

bool LineTransport::send(const Message& message) {
  if (closed_.load()) return false;
  return write_line(write_message(message).to_text(common::json::Layout::kCompact) + "\n");
}

bool LineTransport::write_line(const std::string& line) {
  std::lock_guard lock(write_mutex_);
  return write_all_without_sigpipe(output_fd_, line);
}

void LineTransport::close() {
  closed_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

}  // namespace vireo::protocol
