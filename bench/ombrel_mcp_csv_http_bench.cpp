// CSV side server benchmarks. FIGURE_csv_download_vs_socket_copy: 16 clients on 127.0.0.1, each
// sending 20 GETs of a 4 MiB file on one kept-alive connection (320 in all, each answered in
// full), divided by pushing the same bytes through 16 plain loopback TCP connections, each read by
// one of 16 receiving threads as the clients read, each written by a thread of its own; wall
// time, the fastest of 3 rounds of each, alternated.
// Limit: 3. A client gives up after 120 s without a byte, as a hang guard.
// bench_csv_download_growth: the time to download an 8 MiB file divided by a 4 MiB one, ten
// times each on one connection (about 2 when serving is linear in the file's size).
// FIGURE_csv_fresh_client_ms_under_640_idle: with 320 clients connected and silent and 320 that
// asked for an 8 MiB file and read nothing (the smallest receive buffer), ten times the server's
// cap of 64 and all connected first, the slowest of 5 fresh clients, one after another, from its
// connect to the whole of a small file, in milliseconds. Beside it, fresh_client_floor_ms: the
// same fetch with no other client.
// limit csv_fresh_client_ms_under_640_idle <= 1000
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel_mcp/csv_http/settings.hpp"
#include "support/best_of.hpp"

namespace {

namespace fs = std::filesystem;
using ombrel_mcp::csv_http::CsvHttpConfig;

constexpr int kClients = 16;
constexpr int kGets = 20;
constexpr std::size_t kFileBytes = 4 << 20;

// `bytes` bytes of a CSV-like pattern.
std::string csv_bytes(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 32);
  for (std::size_t row = 0; text.size() < bytes; ++row) text += std::to_string(row * 7919) + ",track " + std::to_string(row) + "\n";
  text.resize(bytes);
  return text;
}

int loopback_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval guard{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  return fd;
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int connect_to(std::uint16_t port) {
  const int fd = loopback_socket();
  const sockaddr_in address = loopback_address(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Appends to `pending` what arrives; false at the end of the stream or an error.
bool receive_some(int fd, std::string& pending) {
  char chunk[1 << 16];
  const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
  if (got <= 0) return false;
  pending.append(chunk, static_cast<std::size_t>(got));
  return true;
}

// Reads one response from `fd`, its body straight into `body` (resized, so a reused buffer is not
// touched afresh); whether it was a 200 with a complete body. `pending` holds bytes read past the head.
bool read_download(int fd, std::string& pending, std::string& body) {
  std::size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (!receive_some(fd, pending)) return false;
  }
  const std::string_view head = std::string_view(pending).substr(0, end);
  const std::size_t length_at = head.find("content-length: ");
  if (!head.starts_with("HTTP/1.1 200") || length_at == std::string_view::npos) return false;
  const std::size_t length = std::stoul(std::string(head.substr(length_at + 16)));
  body.resize(length);
  std::size_t got = std::min(length, pending.size() - end - 4);
  std::memcpy(body.data(), pending.data() + end + 4, got);
  pending.erase(0, end + 4 + got);
  while (got < length) {
    const ssize_t n = ::recv(fd, body.data() + got, length - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// `gets` downloads of `name` on one connection; how many came whole and equal in size to `bytes`.
int download(std::uint16_t port, const std::string& name, int gets, std::size_t bytes) {
  const int fd = connect_to(port);
  if (fd < 0) return 0;
  const std::string request = "GET /" + name + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::string pending;
  std::string body;
  int whole = 0;
  for (int i = 0; i < gets; ++i) {
    if (!send_all(fd, request) || !read_download(fd, pending, body) || body.size() != bytes) break;
    ++whole;
  }
  ::close(fd);
  return whole;
}

// The clients at once; how many downloads in all came whole.
int download_together(std::uint16_t port) {
  std::atomic<int> whole{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) clients.emplace_back([&] { whole += download(port, "big.csv", kGets, kFileBytes); });
  for (auto& client : clients) client.join();
  return whole.load();
}

// A connected pair of loopback TCP sockets, the accepted end second.
std::pair<int, int> socket_pair(int listener, std::uint16_t port) {
  const int writer = connect_to(port);
  const int reader = ::accept(listener, nullptr, nullptr);
  timeval guard{120, 0};
  ::setsockopt(reader, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  return {writer, reader};
}

// Pushes the downloads' bytes through the pairs: into each, a thread of its own writes the file
// `kGets` times, while one of the 16 receiving threads reads each copy into a buffer of the file's
// size; the bytes that arrived.
std::size_t copy_through_sockets(const std::vector<std::pair<int, int>>& pairs, const std::string& file) {
  std::atomic<std::size_t> arrived{0};
  std::vector<std::thread> threads;
  for (const auto& [writer, reader] : pairs) {
    threads.emplace_back([&, writer = writer] {
      for (int get = 0; get < kGets && send_all(writer, file); ++get) {
      }
    });
    threads.emplace_back([&, reader = reader] {
      std::string body(file.size(), '\0');
      for (int get = 0; get < kGets; ++get) {
        for (std::size_t got = 0; got < body.size();) {
          const ssize_t n = ::recv(reader, body.data() + got, body.size() - got, 0);
          if (n <= 0) return;
          got += static_cast<std::size_t>(n);
        }
        arrived += body.size();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return arrived.load();
}

// A side server on a fresh directory holding `files` (name and bytes); removed on destruction.
struct Served {
  explicit Served(const std::vector<std::pair<std::string, std::string>>& files)
      : dir(fs::temp_directory_path() / ("ombrel_mcp_csv_http_bench_" + std::to_string(::getpid()))) {
    fs::create_directories(dir);
    for (const auto& [name, bytes] : files) std::ofstream(dir / name, std::ios::binary) << bytes;
    started = ombrel_mcp::csv_http::start_csv_http(CsvHttpConfig{dir, std::nullopt, 0});
  }
  ~Served() {
    started = {};
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::uint16_t port() const {
    const auto* serving = std::get_if<ombrel_mcp::csv_http::Serving>(started.state.get());
    return serving == nullptr ? 0 : serving->config->port;
  }

  fs::path dir;
  ombrel_mcp::csv_http::CsvHttpStart started;
};

void bench_csv_download_vs_socket_copy(benchmark::State& state) {
  const std::string file = csv_bytes(kFileBytes);
  Served served({{"big.csv", file}});
  std::string pending;
  std::string body;
  const int probe = connect_to(served.port());
  const std::string request = "GET /big.csv HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(served.port()) + "\r\n\r\n";
  const bool same = probe >= 0 && send_all(probe, request) && read_download(probe, pending, body) && body == file;
  if (probe >= 0) ::close(probe);

  const int listener = loopback_socket();
  sockaddr_in address = loopback_address(0);
  socklen_t size = sizeof address;
  ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::listen(listener, kClients);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::vector<std::pair<int, int>> pairs;
  for (int c = 0; c < kClients; ++c) pairs.push_back(socket_pair(listener, ntohs(address.sin_port)));

  int whole = 0;
  std::size_t copied = 0;
  double served_seconds = 0;
  double copy_seconds = 0;
  for (auto _ : state) {
    std::tie(served_seconds, copy_seconds) = bench_support::best_seconds(
        3, [&] { whole = download_together(served.port()); }, [&] { copied = copy_through_sockets(pairs, file); });
  }
  for (const auto& [writer, reader] : pairs) {
    ::close(writer);
    ::close(reader);
  }
  ::close(listener);
  if (!same || whole != kClients * kGets || copied != kClients * kGets * kFileBytes) {
    state.SkipWithError("a download or a copy came incomplete");
    return;
  }
  state.counters["downloads"] = whole;
  state.counters["served_ms"] = served_seconds * 1e3;
  state.counters["socket_copy_ms"] = copy_seconds * 1e3;
  state.counters["FIGURE_csv_download_vs_socket_copy"] = served_seconds / copy_seconds;
}
BENCHMARK(bench_csv_download_vs_socket_copy)->Iterations(1)->Unit(benchmark::kMillisecond);

void bench_csv_download_growth(benchmark::State& state) {
  Served served({{"small.csv", csv_bytes(kFileBytes)}, {"large.csv", csv_bytes(2 * kFileBytes)}});
  int small = 0;
  int large = 0;
  std::pair<double, double> seconds{0, 0};
  for (auto _ : state) {
    seconds = bench_support::best_seconds(
        5, [&] { large = download(served.port(), "large.csv", 10, 2 * kFileBytes); },
        [&] { small = download(served.port(), "small.csv", 10, kFileBytes); });
  }
  if (small != 10 || large != 10) {
    state.SkipWithError("a download came incomplete");
    return;
  }
  state.counters["download_growth_2x"] = seconds.first / seconds.second;
}
BENCHMARK(bench_csv_download_growth)->Iterations(1)->Unit(benchmark::kMillisecond);

// Milliseconds from connecting to the whole of `name` of `bytes` bytes; negative when it failed.
double fresh_fetch_ms(std::uint16_t port, const std::string& name, std::size_t bytes) {
  const auto start = std::chrono::steady_clock::now();
  if (download(port, name, 1, bytes) != 1) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A connection that asks for `name` and never reads, with the smallest receive buffer.
int stalled_reader(std::uint16_t port, const std::string& name) {
  const int fd = loopback_socket();
  const int smallest = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
  const sockaddr_in address = loopback_address(port);
  const std::string request = "GET /" + name + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || !send_all(fd, request)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// 640 client sockets and the server's own need more than the usual soft limit of 1024.
void raise_descriptor_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void bench_csv_fresh_client_under_640_idle(benchmark::State& state) {
  constexpr int kEach = 320;
  constexpr int kFresh = 5;
  raise_descriptor_limit();
  const std::string small = csv_bytes(4096);
  Served served({{"big.csv", csv_bytes(8 << 20)}, {"small.csv", small}});
  double floor_ms = 0;
  double slowest_ms = 0;
  bool all = true;
  for (auto _ : state) {
    floor_ms = fresh_fetch_ms(served.port(), "small.csv", small.size());
    std::vector<int> others;
    for (int i = 0; i < kEach; ++i) {
      others.push_back(connect_to(served.port()));
      others.push_back(stalled_reader(served.port(), "big.csv"));
    }
    for (int i = 0; i < kFresh; ++i) {
      const double ms = fresh_fetch_ms(served.port(), "small.csv", small.size());
      all = all && ms >= 0;
      slowest_ms = std::max(slowest_ms, ms);
    }
    for (const int fd : others) {
      all = all && fd >= 0;
      if (fd >= 0) ::close(fd);
    }
  }
  if (!all || floor_ms < 0) {
    state.SkipWithError("a client could not connect or a fresh fetch failed");
    return;
  }
  state.counters["fresh_client_floor_ms"] = floor_ms;
  state.counters["FIGURE_csv_fresh_client_ms_under_640_idle"] = slowest_ms;
}
BENCHMARK(bench_csv_fresh_client_under_640_idle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
