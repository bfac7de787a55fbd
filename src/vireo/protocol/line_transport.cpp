#include "vireo/protocol/line_transport.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>

#include "common/json/writer.hpp"
#include "vireo/protocol/error_codes.hpp"
#include "vireo/protocol/fd_io.hpp"

namespace vireo::protocol {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

ErrorResponse null_id_error(std::int64_t code, std::string message) {
  return ErrorResponse{common::json::Value{}, ErrorObject{code, std::move(message), std::nullopt}};
}

}  // namespace

std::expected<std::unique_ptr<LineTransport>, std::string> LineTransport::open(int input_fd, int output_fd) {
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd < 0) return std::unexpected(std::string("cannot create the transport's wake-up descriptor"));
  return std::make_unique<LineTransport>(input_fd, output_fd, wake_fd);
}

LineTransport::LineTransport(int input_fd, int output_fd, int wake_fd)
    : input_fd_(input_fd), output_(output_fd), wake_fd_(wake_fd) {}

LineTransport::~LineTransport() { ::close(wake_fd_); }

std::optional<Incoming> LineTransport::receive() {
  while (auto line = next_line()) {
    if (line->find_first_not_of(" \t\r") == std::string::npos) continue;
    auto value = common::json::Value::parse(*line);
    if (!value) {
      send(null_id_error(kParseError, "Parse error"));
      continue;
    }
    auto message = read_message(std::move(*value));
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
  char chunk[kReadChunk];
  const auto n = read_unless_woken(input_fd_, wake_fd_, chunk, output_.fd());
  if (!n || *n == 0) return false;
  buffer_.erase(0, consumed_);
  scanned_ -= consumed_;
  consumed_ = 0;
  buffer_.append(chunk, *n);
  return true;
}

bool LineTransport::send(const Message& message) {
  if (closed_.load()) return false;
  return write_line(message_text(message) + "\n");
}

bool LineTransport::write_line(const std::string& line) {
  std::lock_guard lock(write_mutex_);
  return output_.write_all(line, wake_fd_).has_value();
}

void LineTransport::close() {
  closed_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

}  // namespace vireo::protocol
