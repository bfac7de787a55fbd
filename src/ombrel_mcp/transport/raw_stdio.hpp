#pragma once
// The line transport of the graph MCP server: JSON-RPC messages one per line on two file
// descriptors, each request carrying the text of its line.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ombrel_mcp/transport/query_routes.hpp"
#include "vireo/protocol/fd_io.hpp"
#include "vireo/protocol/transport.hpp"

namespace ombrel_mcp::transport {
namespace detail {
struct LineFault;
}

// The text of the line a request arrived on, as raw_text gives it. QueryAwareStdio puts one in
// the extensions of every request it delivers; notifications and responses carry none.
struct RawJsonRpcRequest {
  std::shared_ptr<const std::string> text;  // immutable; copies share it
  bool repaired = false;                    // the line parsed only after number repair
};

// The raw text of one line given without its line feed: one trailing carriage return dropped,
// then a leading byte-order mark (EF BB BF) when three bytes remain. Nothing when the rest is not
// valid UTF-8.
[[nodiscard]] std::optional<std::shared_ptr<const std::string>> raw_text(std::string_view line);

// A transport reading one JSON text per line from `input_fd` and writing one per line to
// `output_fd`. A line with a number literal that overflows the float range is repaired inside
// the query parameters of the protected tool it calls (`routes`) and then delivered. A line that
// is no JSON gets -32700 "Parse error", a JSON value that is no message, or a line that is not
// UTF-8, -32600 "Invalid request"; blank lines get no answer. A line longer than what a
// statement's memory budget can decode is not kept: it is read past and answered -32600 with the
// refusal of too_large_text(). A refused line is answered under the id its head shows where one
// can be read (id_at_head()), else under null. Unparsable and blank lines are logged at debug
// level. Input ends at its end of file and when the reader of `output_fd` goes away. Thread-safe
// as Transport says.
class QueryAwareStdio final : public vireo::protocol::Transport {
 public:
  // The most bytes a line may hold, asked when a line grows past a mebibyte.
  using LineLimit = std::function<std::uint64_t()>;

  // Borrows both descriptors, which must stay open while it lives. Fails when the wake-up
  // descriptor cannot be made. Without `line_limit`, a line may hold what decoding can take
  // within a statement's memory budget (default_max_line_bytes()).
  [[nodiscard]] static std::expected<std::unique_ptr<QueryAwareStdio>, std::string> open(
      int input_fd, int output_fd, std::shared_ptr<const RouteTable> routes, LineLimit line_limit = {});
  QueryAwareStdio(int input_fd, int output_fd, int wake_fd, std::shared_ptr<const RouteTable> routes,
                  LineLimit line_limit);
  ~QueryAwareStdio() override;
  QueryAwareStdio(const QueryAwareStdio&) = delete;
  QueryAwareStdio& operator=(const QueryAwareStdio&) = delete;

  std::optional<vireo::protocol::Incoming> receive() override;
  bool send(const vireo::protocol::Message& message) override;
  void close() override;

  // Writes `message` as one line of compact JSON. Fails with "Transport is closed" after close(),
  // or with the text of the write's failure, after which later messages are written as usual.
  [[nodiscard]] std::expected<void, std::string> write(const vireo::protocol::Message& message);

 private:
  static constexpr std::size_t kReadBufferSize = 8192;

  bool read_line();
  bool fill_buffer();
  void take(const char* bytes, std::size_t count);
  [[nodiscard]] std::expected<vireo::protocol::Incoming, detail::LineFault> decode(std::uint64_t bytes) const;

  int input_fd_;
  vireo::protocol::WakeableOutput output_;
  int wake_fd_;  // an eventfd that close() signals, so that a blocked receive() or send() returns
  std::shared_ptr<const RouteTable> routes_;
  std::atomic<bool> closed_{false};
  // Owned by the one thread in receive():
  std::array<char, kReadBufferSize> buffer_;
  std::size_t buffer_begin_ = 0;  // bytes of buffer_ before this are consumed
  std::size_t buffer_end_ = 0;
  std::string line_;  // the line being read; emptied after each line, capacity kept
  std::uint64_t line_bytes_ = 0;  // the bytes of the line being read, kept or not
  std::optional<std::uint64_t> line_cap_;  // the limit asked for the line being read
  bool oversized_ = false;  // the line being read is past its limit; only its head is kept
  bool input_ended_ = false;
  LineLimit line_limit_;
  std::mutex writer_mutex_;  // one message at a time on output_
  // Guarded by writer_mutex_:
  bool writer_open_ = true;
};

// What a request line may hold by default: a statement's memory budget over what decoding
// takes for each byte of a line (about twelve bytes, measured on long lists of numbers).
std::uint64_t default_max_line_bytes();

// The refusal of a line of `bytes` bytes past `limit`.
std::string too_large_text(std::uint64_t bytes, std::uint64_t limit);

}  // namespace ombrel_mcp::transport
