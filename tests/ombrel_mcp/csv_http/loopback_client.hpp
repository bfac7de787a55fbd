#pragma once
// For the CSV side server's tests: a blocking client on 127.0.0.1 speaking raw HTTP/1.1, and a
// side server started on a temporary directory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "cadentia/support/temp_dir.hpp"
#include "ombrel_mcp/csv_http/settings.hpp"

namespace ombrel_mcp::csv_http::testing {

// One response as received: status, headers in order with their names as sent, body.
struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the header named `name`, or nothing.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
  // The header names in order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& header : headers) out.push_back(header.first);
    return out;
  }
};

// A connected socket to 127.0.0.1:`port`; reads give up after 20 s, so a hang fails the test.
class LoopbackClient {
 public:
  // The socket, connected unless `connect_now` is false.
  explicit LoopbackClient(std::uint16_t port, bool connect_now = true)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), port_(port) {
    timeval guard{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    if (connect_now) connect();
  }
  ~LoopbackClient() { close(); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  // Connects; whether that succeeded. Allocates no descriptor.
  bool connect() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }

  // Makes the socket's receive buffer as small as the system allows; before connect.
  void shrink_receive_buffer() { set_receive_buffer(1); }

  // Asks for a receive buffer of `bytes`; before connect.
  void set_receive_buffer(int bytes) { ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

  // From now on each read takes at most `chunk` bytes, then waits `pause`: a client that takes
  // every byte, slowly.
  void pace(std::size_t chunk, std::chrono::milliseconds pause) {
    chunk_ = std::min(chunk, kMaxChunk);
    pause_ = pause;
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // The next response, or nothing when the connection ends (or the guard runs out) first. An
  // answer to HEAD (`with_body` false) has a length but no body.
  std::optional<HttpReply> read_reply(bool with_body = true) {
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!receive()) return std::nullopt;
    }
    HttpReply reply;
    std::string_view head = std::string_view(pending_).substr(0, end + 2);
    std::size_t line_end = head.find("\r\n");
    reply.status = std::stoi(std::string(head.substr(9, 3)));
    for (std::size_t start = line_end + 2; start < head.size(); start = line_end + 2) {
      line_end = head.find("\r\n", start);
      const std::string_view line = head.substr(start, line_end - start);
      const std::size_t colon = line.find(": ");
      reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
    }
    pending_.erase(0, end + 4);
    const std::size_t length = with_body ? std::stoul(reply.header("content-length").value_or("0")) : 0;
    while (pending_.size() < length) {
      if (!receive()) return std::nullopt;
    }
    reply.body = pending_.substr(0, length);
    pending_.erase(0, length);
    return reply;
  }

  // Every byte still to come until the server closes (or the guard runs out); `closed` says
  // whether it closed.
  std::string read_to_close(bool* closed = nullptr) {
    while (receive()) {
    }
    if (closed != nullptr) *closed = eof_;
    return std::exchange(pending_, {});
  }

  // Whether bytes or the end arrive within `milliseconds`.
  bool readable_within(int milliseconds) {
    pollfd wait{fd_, POLLIN, 0};
    return ::poll(&wait, 1, milliseconds) > 0;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Closes with a reset, as a client that crashed or gave up does.
  void reset() {
    const linger abort_at_once{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_at_once, sizeof abort_at_once);
    close();
  }

 private:
  static constexpr std::size_t kMaxChunk = 65536;

  bool receive() {
    char chunk[kMaxChunk];
    const ssize_t got = ::recv(fd_, chunk, chunk_, 0);
    if (got == 0) eof_ = true;
    if (got <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(got));
    if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
    return true;
  }

  int fd_;
  std::uint16_t port_;
  std::size_t chunk_ = kMaxChunk;
  std::chrono::milliseconds pause_{0};
  bool eof_ = false;
  std::string pending_;
};

// A GET (or `method`) of `target` naming 127.0.0.1:`port` as host, kept alive.
inline std::string request_text(std::string_view target, std::uint16_t port, std::string_view method = "GET") {
  return fmt::format("{} {} HTTP/1.1\r\nhost: 127.0.0.1:{}\r\n\r\n", method, target, port);
}

// A side server serving a fresh temporary directory (or `config_dir` within it).
struct ServedDir {
  explicit ServedDir(ServerLimits limits = {}, std::optional<std::string> cors_origin = std::nullopt) {
    CsvHttpConfig config;
    config.dir = temp.path() / "csv";
    config.cors_origin = std::move(cors_origin);
    started = start_csv_http(std::move(config), std::move(limits));
  }
  std::uint16_t port() const { return std::get<Serving>(*started.state).config->port; }
  const std::filesystem::path& dir() const { return std::get<Serving>(*started.state).config->dir; }

  // One request on a connection of its own; its response, or nothing.
  std::optional<HttpReply> fetch(std::string_view request) {
    LoopbackClient client(port());
    if (!client.send(request)) return std::nullopt;
    return client.read_reply();
  }

  cadentia::testing::TempDir temp;
  CsvHttpStart started;
};

}  // namespace ombrel_mcp::csv_http::testing
