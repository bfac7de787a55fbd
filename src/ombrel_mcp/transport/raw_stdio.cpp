#include "ombrel_mcp/transport/raw_stdio.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/json/writer.hpp"
#include "common/text/utf8.hpp"
#include "ombrel/graph/core/budget/memory_budget.hpp"
#include "ombrel_mcp/transport/detail/head_id.hpp"
#include "ombrel_mcp/transport/detail/line_decoder.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/protocol/error_codes.hpp"
#include "vireo/protocol/fd_io.hpp"

namespace ombrel_mcp::transport {
namespace {

constexpr std::string_view kLogTarget = "ombrel_mcp::raw_stdio";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// Of a line past its limit, the bytes kept to find its id in: an envelope written by a client
// names its id well before this.
constexpr std::size_t kKeptHeadBytes = 64 * 1024;

std::string errno_text(int error) { return std::system_category().message(error); }

}  // namespace

std::optional<std::shared_ptr<const std::string>> raw_text(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  if (!common::text::is_valid_utf8(line)) return std::nullopt;
  return std::make_shared<const std::string>(line);
}

std::uint64_t default_max_line_bytes() {
  constexpr std::uint64_t kDecodedBytesPerLineByte = 12;
  return ombrel::graph::core::budget::default_memory_budget_mb() * kMiB / kDecodedBytesPerLineByte;
}

std::string too_large_text(std::uint64_t bytes, std::uint64_t limit) {
  return fmt::format(
      "Request too large: a line of {} bytes, past the {} bytes a request may hold to be read within a statement's "
      "memory budget. Send smaller parameters.",
      bytes, limit);
}

std::expected<std::unique_ptr<QueryAwareStdio>, std::string> QueryAwareStdio::open(
    int input_fd, int output_fd, std::shared_ptr<const RouteTable> routes, LineLimit line_limit) {
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd < 0) return std::unexpected(std::string("cannot create the transport's wake-up descriptor"));
  return std::make_unique<QueryAwareStdio>(input_fd, output_fd, wake_fd, std::move(routes), std::move(line_limit));
}

QueryAwareStdio::QueryAwareStdio(int input_fd, int output_fd, int wake_fd, std::shared_ptr<const RouteTable> routes,
                                 LineLimit line_limit)
    : input_fd_(input_fd),
      output_(output_fd),
      wake_fd_(wake_fd),
      routes_(std::move(routes)),
      line_limit_(line_limit ? std::move(line_limit) : LineLimit(default_max_line_bytes)) {}

QueryAwareStdio::~QueryAwareStdio() { ::close(wake_fd_); }

std::optional<vireo::protocol::Incoming> QueryAwareStdio::receive() {
  while (read_line()) {
    const std::uint64_t bytes = std::exchange(line_bytes_, 0);
    const auto cap = std::exchange(line_cap_, std::nullopt);
    if (std::exchange(oversized_, false)) {
      const vireo::protocol::ErrorObject refusal{vireo::protocol::kInvalidRequest, too_large_text(bytes, *cap),
                                                 std::nullopt};
      common::json::Value id = detail::id_at_head(line_);
      line_.clear();
      if (!write(vireo::protocol::ErrorResponse{std::move(id), refusal})) return std::nullopt;
      continue;
    }
    auto decoded = decode(bytes);
    line_.clear();
    if (decoded) return std::move(*decoded);
    const auto& fault = decoded.error();
    if (fault.unparsable) {
      vireo::log::debug(kLogTarget, fmt::format("Ignoring unparsable incoming message: {}", *fault.unparsable));
    }
    if (fault.reply && !write(vireo::protocol::ErrorResponse{fault.id, *fault.reply})) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The next line into line_, without its line feed; a last line without one counts once input
// ends. False at the end of input, after a read failure and once closed.
bool QueryAwareStdio::read_line() {
  for (;;) {
    if (closed_.load()) return false;
    const char* begin = buffer_.data() + buffer_begin_;
    const auto available = buffer_end_ - buffer_begin_;
    if (const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', available))) {
      take(begin, static_cast<std::size_t>(newline - begin));
      buffer_begin_ += static_cast<std::size_t>(newline - begin) + 1;
      return true;
    }
    take(begin, available);
    buffer_begin_ = buffer_end_ = 0;
    if (input_ended_ || !fill_buffer()) {
      input_ended_ = true;
      return !closed_.load() && (!line_.empty() || oversized_);
    }
  }
}

// The message of the line read; a line whose decoding finds no memory left is refused as one
// past its limit, and the server goes on.
std::expected<vireo::protocol::Incoming, detail::LineFault> QueryAwareStdio::decode(std::uint64_t bytes) const {
  try {
    return detail::decode_line(line_, *routes_);
  } catch (const std::bad_alloc&) {
    const std::string text = fmt::format("Request too large: reading a line of {} bytes ran out of memory. Send "
                                         "smaller parameters.", bytes);
    return std::unexpected(detail::LineFault{
        vireo::protocol::ErrorObject{vireo::protocol::kInvalidRequest, text, std::nullopt}, std::nullopt,
        detail::id_at_head(line_)});
  }
}

// Appends `count` bytes to the line, or counts them only once the line is past its limit, which
// is asked once a line grows past a mebibyte.
void QueryAwareStdio::take(const char* bytes, std::size_t count) {
  constexpr std::uint64_t kAskPast = kMiB;
  line_bytes_ += count;
  if (oversized_) return;
  if (line_bytes_ > kAskPast && !line_cap_) line_cap_ = line_limit_();
  if (line_cap_ && line_bytes_ > *line_cap_) {
    oversized_ = true;
    // Only the head stays, for the id the refusal is answered under; the rest is given back at once.
    line_.append(bytes, std::min<std::size_t>(count, kKeptHeadBytes - std::min(line_.size(), kKeptHeadBytes)));
    line_.resize(std::min(line_.size(), kKeptHeadBytes));
    line_.shrink_to_fit();
    return;
  }
  line_.append(bytes, count);
}

// Reads what is there into the empty buffer; false at the end of input, on a failure and on close().
bool QueryAwareStdio::fill_buffer() {
  const auto read = vireo::protocol::read_unless_woken(input_fd_, wake_fd_, buffer_, output_.fd());
  if (!read) {
    vireo::log::error(kLogTarget, fmt::format("Error reading from stream: {}", errno_text(read.error())));
    line_.clear();  // a partial line is not delivered after a failure
    return false;
  }
  buffer_end_ = *read;
  return *read > 0;
}

bool QueryAwareStdio::send(const vireo::protocol::Message& message) { return write(message).has_value(); }

std::expected<void, std::string> QueryAwareStdio::write(const vireo::protocol::Message& message) {
  const std::string line = vireo::protocol::message_text(message) + "\n";
  std::lock_guard lock(writer_mutex_);
  if (!writer_open_) return std::unexpected(std::string("Transport is closed"));
  const auto written = output_.write_all(line, wake_fd_);
  if (!written) return std::unexpected(errno_text(written.error()));
  return {};
}

void QueryAwareStdio::close() {
  // The wake-up first: a writer waiting on a client that stopped reading lets go of the lock.
  closed_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  std::lock_guard lock(writer_mutex_);
  writer_open_ = false;
}

}  // namespace ombrel_mcp::transport
