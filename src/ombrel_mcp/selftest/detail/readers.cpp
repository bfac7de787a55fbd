/*
 * Turns the child's two output streams into state the client can wait on or quote. Each read loop
 * takes over one descriptor and pulls lines through a LineReader; stdout feeds the Inbox, stderr
 * feeds our own stderr and the StderrTail. The end of stdout closes the Inbox, which is how a
 * waiting receive learns that no answer will come. The loops share ownership of these objects, so
 * a detached thread can outlast the client.
 */
#include "ombrel_mcp/selftest/detail/readers.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "common/text/utf8.hpp"
#include "vireo/protocol/fd_io.hpp"

namespace ombrel_mcp::selftest::detail {
namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;

// The lines of one descriptor, read through one 8 KiB buffer. A line ends at "\n", which is
// dropped with a "\r" right before it; the last line may lack it.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line; nothing at the end of input, at a read error or at a line that is not UTF-8.
  std::optional<std::string> next() {
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (line.ends_with('\r')) line.pop_back();
        return checked(std::move(line));
      }
      if (ended_) {
        if (pending_.empty()) return std::nullopt;
        // Emptying pending_ here makes the unterminated last line come out once; the next call
        // returns nothing.
        return checked(std::exchange(pending_, {}));
      }
      fill();
    }
  }

 private:
  void fill() {
    const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
    if (got > 0) {
      pending_.append(buffer_.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      ended_ = true;
    }
  }
  std::optional<std::string> checked(std::string line) {
    if (common::text::is_valid_utf8(line)) return line;
    // One bad line ends the whole stream: lines already buffered behind it are dropped too.
    ended_ = true;
    pending_.clear();
    return std::nullopt;
  }

  int fd_;
  std::array<char, kReadBuffer> buffer_{};
  std::string pending_;
  bool ended_ = false;
};

}  // namespace

bool Inbox::push(common::json::Value message) {
  {
    std::lock_guard lock(mutex_);
    if (abandoned_) return false;
    messages_.push_back(std::move(message));
  }
  ready_.notify_one();
  return true;
}

void Inbox::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_one();
}

void Inbox::abandon() {
  std::lock_guard lock(mutex_);
  // From here push refuses messages, so a reader still running cannot fill a queue nobody empties.
  abandoned_ = true;
  messages_.clear();
}

Inbox::Received Inbox::receive(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  ready_.wait_until(lock, deadline, [&] { return !messages_.empty() || closed_; });
  // Messages come before the closed flag: after one push and a close, the first receive returns
  // the message and the second returns Closed.
  if (!messages_.empty()) {
    common::json::Value message = std::move(messages_.front());
    messages_.pop_front();
    return message;
  }
  if (closed_) return Closed{};
  return TimedOut{};
}

void StderrTail::offer(std::string line) {
  const std::string_view kept = common::text::trim_unicode(line);
  if (kept.empty() || kept == "Caused by:") return;
  std::lock_guard lock(mutex_);
  // Offering a, b and c leaves b and c.
  if (lines_.size() == kLines) lines_.pop_front();
  // Stored untrimmed; the trimmed view only served the test above.
  lines_.push_back(std::move(line));
}

std::vector<std::string> StderrTail::lines() {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

void read_stdout(int fd, std::shared_ptr<Inbox> inbox) {
  LineReader lines(fd);
  while (auto line = lines.next()) {
    auto message = common::json::Value::parse(*line);
    if (message && !inbox->push(std::move(*message))) break;
  }
  ::close(fd);
  inbox->close();
}

void read_stderr(int fd, std::shared_ptr<StderrTail> tail) {
  LineReader lines(fd);
  while (auto line = lines.next()) {
    (void)vireo::protocol::write_all_without_sigpipe(STDERR_FILENO, *line + "\n");
    tail->offer(std::move(*line));
  }
  ::close(fd);
}

}  // namespace ombrel_mcp::selftest::detail
