#pragma once
// The CSV side server's listener and connections: HTTP/1.0 and HTTP/1.1 on the IPv4 loopback
// address, each request answered by `handle`, on threads of the server's own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "ombrel_mcp/boot/boot_error.hpp"
#include "ombrel_mcp/csv_http/state.hpp"

namespace ombrel_mcp::csv_http {

// The bounds that keep silent or greedy clients from holding the server.
struct ServerLimits {
  // At this many open, a newcomer is accepted by closing the connection that has been quiet
  // longest: waiting for a request head, idle on keep-alive, or sending a response of which its
  // client has taken no byte for stall_before_eviction. A connection whose client is taking
  // bytes is never closed for room; when none is quiet, the newcomer waits in the backlog until
  // one finishes or falls quiet.
  std::size_t max_connections = 64;
  // How long a response must have had no byte taken before its connection may make room.
  std::chrono::milliseconds stall_before_eviction{500};
  // Off: at the cap nothing more is accepted until a connection closes. For tests.
  bool evict_at_cap = true;
  std::size_t max_head_bytes = 16 * 1024;  // a longer request head is answered 431
  // A request head must be complete this long after the connection opened or its first byte came.
  std::chrono::milliseconds head_timeout{10'000};
  // A keep-alive connection with no new request closes after this long, and so does one whose
  // response the client takes no byte of for this long.
  std::chrono::milliseconds idle_timeout{30'000};
  std::chrono::milliseconds accept_backoff{100};   // the wait after a failed accept, or at the cap with none quiet
  // A FORMAT CSV file is removed this long after it was written; its fetch URL then answers 404.
  std::chrono::milliseconds result_lifetime{std::chrono::hours(1)};
  // When set, called on a thread of the server after each failed accept instead of the wait;
  // accepting goes on once `resume` is called, from any thread. For tests.
  std::function<void(std::function<void()> resume)> accept_pause;
};

// The listener and everything it serves. Destroying it closes the listener and every open
// connection, cutting off responses being written, waits for its threads and removes the FORMAT
// CSV files of its configuration.
class CsvHttpServer {
 public:
  struct Impl;
  explicit CsvHttpServer(std::unique_ptr<Impl> impl);
  ~CsvHttpServer();
  CsvHttpServer(const CsvHttpServer&) = delete;
  CsvHttpServer& operator=(const CsvHttpServer&) = delete;

  // Listens on 127.0.0.1 at `port` (0: a port the system chooses), address reuse on, backlog 128.
  // Fails with "csv_http_server: bind 127.0.0.1:{port} failed" or "csv_http_server: bound
  // listener has no local address", each caused by the system's error.
  [[nodiscard]] static std::expected<std::unique_ptr<CsvHttpServer>, boot::BootError> bind_loopback(std::uint16_t port);

  // The port the listener holds.
  std::uint16_t port() const;

  // Starts accepting and serving with `config` within `limits`; call once. Connections run on four
  // threads, each connection's steps one at a time; requests are answered on a pool of two more,
  // and a file is sent from disk in chunks, so a large one neither holds up other connections nor
  // sits in memory.
  void serve(std::shared_ptr<const CsvHttpConfig> config, ServerLimits limits = {});

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrel_mcp::csv_http
