#include "ombrel_mcp/csv_http/server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cadentia/support/temp_dir.hpp"
#include "ombrel_mcp/csv_http/loopback_client.hpp"
#include "ombrel_mcp/csv_http/result_files.hpp"
#include "vireo/log/testing/scoped_capture.hpp"

namespace ombrel_mcp::csv_http {
namespace {

using testing::HttpReply;
using testing::LoopbackClient;
using testing::request_text;
using testing::ServedDir;
using vireo::log::Level;
using namespace std::chrono_literals;

constexpr std::string_view kEnded = "csv_http_server: connection ended";

// A server that holds one connection at a time and makes no room for a newcomer, so the next
// connection is accepted only once the previous one has finished, its events emitted.
ServerLimits one_at_a_time() {
  ServerLimits limits;
  limits.max_connections = 1;
  limits.evict_at_cap = false;
  return limits;
}

// The `error` fields of the "connection ended" events.
std::vector<std::string> ended_errors(const vireo::log::testing::ScopedCapture& capture) {
  std::vector<std::string> errors;
  for (const auto& event : capture.events()) {
    if (event.message == kEnded && event.level == Level::kDebug && event.target == "ombrel_mcp::csv_http") {
      errors.push_back(event.fields.at(0).text);
    }
  }
  return errors;
}

TEST(Connections, RequestsOnOneConnectionAreAnsweredInOrder) {
  ServedDir served;
  cadentia::testing::write_file(served.dir() / "a.csv", "first");
  cadentia::testing::write_file(served.dir() / "b.csv", "second");
  LoopbackClient client(served.port());
  ASSERT_TRUE(client.send(request_text("/a.csv", served.port())));
  auto first = client.read_reply();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->body, "first");
  EXPECT_EQ(first->header("connection"), std::nullopt);
  ASSERT_TRUE(client.send(request_text("/b.csv", served.port())));
  auto second = client.read_reply();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->body, "second");

  // Sent together, they are still answered one after the other.
  ASSERT_TRUE(client.send(request_text("/b.csv", served.port()) + request_text("/a.csv", served.port())));
  auto third = client.read_reply();
  auto fourth = client.read_reply();
  ASSERT_TRUE(third.has_value() && fourth.has_value());
  EXPECT_EQ(third->body, "second");
  EXPECT_EQ(fourth->body, "first");
}

// HEAD is refused like any method but GET, and the refusal's body is not sent: a client reads none,
// so bytes sent after the head would be taken for the next response.
TEST(Connections, AnswersToHeadCarryTheLengthWithoutTheBody) {
  ServedDir served;
  cadentia::testing::write_file(served.dir() / "x.csv", "x");
  LoopbackClient client(served.port());
  ASSERT_TRUE(client.send(request_text("/x.csv", served.port(), "HEAD")));
  const auto refused = client.read_reply(false);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 405);
  EXPECT_EQ(refused->header("content-length"), "21");  // "only GET is supported"
  EXPECT_EQ(refused->header("access-control-allow-methods"), "GET, OPTIONS");
  ASSERT_TRUE(client.send(request_text("/x.csv", served.port())));
  const auto served_file = client.read_reply();
  ASSERT_TRUE(served_file.has_value());
  EXPECT_EQ(served_file->status, 200);
  EXPECT_EQ(served_file->body, "x");
}

TEST(Connections, KeepAliveFollowsTheVersionAndTheConnectionHeader) {
  ServedDir served;
  cadentia::testing::write_file(served.dir() / "x.csv", "x");
  const std::string host = fmt::format("host: 127.0.0.1:{}\r\n", served.port());
  struct Case {
    const char* name;
    std::string request;
    bool kept;
    std::optional<std::string> connection;  // the response's connection header
  };
  const Case cases[] = {
      {"1.1", "GET /x.csv HTTP/1.1\r\n" + host + "\r\n", true, std::nullopt},
      {"1.1 asking to close", "GET /x.csv HTTP/1.1\r\n" + host + "Connection: Close\r\n\r\n", false, "close"},
      {"1.0", "GET /x.csv HTTP/1.0\r\n" + host + "\r\n", false, "close"},
      {"1.0 asking to keep", "GET /x.csv HTTP/1.0\r\n" + host + "connection: keep-alive\r\n\r\n", true, "keep-alive"},
      {"a body announced", "POST /x.csv HTTP/1.1\r\n" + host + "content-length: 5\r\n\r\nhello", false, "close"},
      {"a chunked body", "GET /x.csv HTTP/1.1\r\n" + host + "transfer-encoding: chunked\r\n\r\n0\r\n\r\n", false,
       "close"},
      {"an empty body", "GET /x.csv HTTP/1.1\r\n" + host + "content-length: 0\r\n\r\n", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackClient client(served.port());
    ASSERT_TRUE(client.send(c.request));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->header("connection"), c.connection);
    if (c.kept) {
      ASSERT_TRUE(client.send(request_text("/x.csv", served.port())));
      const auto again = client.read_reply();
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(again->body, "x");
    } else {
      bool closed = false;
      EXPECT_EQ(client.read_to_close(&closed), "");
      EXPECT_TRUE(closed);
    }
  }
}

TEST(Connections, EndsWithoutAResponse) {
  struct Case {
    const char* name;
    std::string bytes;
    bool server_closes;
    std::vector<std::string> errors;  // of the debug events
  };
  const Case cases[] = {
      {"connect and close", "", false, {}},
      {"the HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", true, {"HTTP/2 is not supported"}},
      {"half a head", "GET /x.csv HTTP/1.1\r\nho", false, {"connection closed in the middle of a request head"}},
      {"half the preface", "PRI * HTTP/2.0\r\n", false, {"connection closed in the middle of a request head"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vireo::log::testing::ScopedCapture capture;
    ServedDir served(one_at_a_time());
    {
      LoopbackClient client(served.port());
      ASSERT_TRUE(client.send(c.bytes));
      if (c.server_closes) {
        bool closed = false;
        EXPECT_EQ(client.read_to_close(&closed), "");
        EXPECT_TRUE(closed);
      }
    }  // the client closes
    // Served only once the first connection has finished.
    const auto reply = served.fetch(request_text("*", served.port(), "OPTIONS"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 204);
    EXPECT_EQ(ended_errors(capture), c.errors);
  }
}

TEST(Connections, RefusedHeadsGetTheServersOwnStatusAndClose) {
  struct Case {
    const char* name;
    std::string head;
    int status;
    std::string error;
  };
  const std::string host = "host: 127.0.0.1:1\r\n";
  const Case cases[] = {
      {"a 17 KiB head", "GET /x.csv HTTP/1.1\r\n" + host + "x-pad: " + std::string(17 * 1024, 'p') + "\r\n\r\n", 431,
       "request head too large"},
      {"a head that never ends", "GET /x.csv HTTP/1.1\r\nx-pad: " + std::string(17 * 1024, 'p'), 431,
       "request head too large"},
      {"a malformed request line", "GET\r\n" + host + "\r\n", 400, "malformed request line"},
      {"HTTP/2 in the request line", "GET /x.csv HTTP/2.0\r\n" + host + "\r\n", 400, "unsupported HTTP version"},
      {"a folded header", "GET /x.csv HTTP/1.1\r\n" + host + "x-a: 1\r\n  2\r\n\r\n", 400, "folded header line"},
      {"a header without colon", "GET /x.csv HTTP/1.1\r\nnonsense\r\n\r\n", 400, "malformed header line"},
      {"a malformed content-length", "GET /x.csv HTTP/1.1\r\ncontent-length: -1\r\n\r\n", 400,
       "malformed content-length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vireo::log::testing::ScopedCapture capture;
    ServedDir served;
    LoopbackClient client(served.port());
    ASSERT_TRUE(client.send(c.head));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->names(), (std::vector<std::string>{"content-length", "date", "connection"}));
    bool closed = false;
    EXPECT_EQ(client.read_to_close(&closed), "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(ended_errors(capture), std::vector<std::string>{c.error});
  }
}

TEST(Connections, SilentClientsTimeOutWhileOthersAreServed) {
  vireo::log::testing::ScopedCapture capture;
  ServerLimits limits;
  limits.head_timeout = 200ms;
  limits.idle_timeout = 200ms;
  ServedDir served(limits);
  LoopbackClient silent(served.port());
  LoopbackClient kept(served.port());
  ASSERT_TRUE(kept.send(request_text("*", served.port(), "OPTIONS")));
  ASSERT_TRUE(kept.read_reply().has_value());
  const auto other = served.fetch(request_text("*", served.port(), "OPTIONS"));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->status, 204);
  bool closed = false;
  EXPECT_EQ(silent.read_to_close(&closed), "");
  EXPECT_TRUE(closed);
  closed = false;
  EXPECT_EQ(kept.read_to_close(&closed), "");  // idle after its response
  EXPECT_TRUE(closed);
  EXPECT_EQ(ended_errors(capture), std::vector<std::string>{"timed out waiting for a request head"});
}

// At the cap a newcomer is served in place of the connection that has waited longest on its
// client; the others stay open.
TEST(Connections, AtTheCapTheLongestWaitingMakesRoom) {
  vireo::log::testing::ScopedCapture capture;
  ServedDir served;
  LoopbackClient oldest(served.port());
  std::vector<std::unique_ptr<LoopbackClient>> kept;
  for (int i = 0; i < 63; ++i) {
    kept.push_back(std::make_unique<LoopbackClient>(served.port()));
    ASSERT_TRUE(kept.back()->send(request_text("*", served.port(), "OPTIONS")));
    ASSERT_TRUE(kept.back()->read_reply().has_value());  // kept alive, idle since its answer
  }
  const auto reply = served.fetch(request_text("*", served.port(), "OPTIONS"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 204);
  bool closed = false;
  EXPECT_EQ(oldest.read_to_close(&closed), "");
  EXPECT_TRUE(closed);
  EXPECT_EQ(ended_errors(capture), std::vector<std::string>{"closed to make room for a new connection"});
  ASSERT_TRUE(kept.back()->send(request_text("*", served.port(), "OPTIONS")));
  const auto again = kept.back()->read_reply();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, 204);
}

// Ten times the cap of clients that send nothing or stop reading a large file, all connected
// before the newcomer: it is served whole, each of them waiting on its client and so making room.
// No limit of time closes any of them meanwhile.
TEST(Connections, ManySilentAndStalledClientsLeaveANewcomerServed) {
  constexpr int kEach = 320;
  ServerLimits limits;
  limits.head_timeout = std::chrono::hours(1);
  limits.idle_timeout = std::chrono::hours(1);
  rlimit descriptors{};
  ::getrlimit(RLIMIT_NOFILE, &descriptors);
  if (descriptors.rlim_cur < 2048 && descriptors.rlim_max >= 2048) {
    descriptors.rlim_cur = 2048;
    ::setrlimit(RLIMIT_NOFILE, &descriptors);
  }
  ServedDir served(limits);
  cadentia::testing::write_file(served.dir() / "big.csv", std::string(std::size_t{8} << 20, 'x'));
  cadentia::testing::write_file(served.dir() / "small.csv", "a\n1\n");
  std::vector<std::unique_ptr<LoopbackClient>> others;
  for (int i = 0; i < kEach; ++i) {
    others.push_back(std::make_unique<LoopbackClient>(served.port()));
    auto& stalled = others.emplace_back(std::make_unique<LoopbackClient>(served.port(), false));
    stalled->shrink_receive_buffer();
    ASSERT_TRUE(stalled->connect());
    ASSERT_TRUE(stalled->send(request_text("/big.csv", served.port())));
  }
  const auto reply = served.fetch(request_text("/small.csv", served.port()));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "a\n1\n");
}

// A connection seen quiet when the server began to take a newcomer may start a download before the
// newcomer arrives, so the newcomer then finds nothing to make room with and stays over the cap.
// Once that download has stalled long enough it makes room, and a later client is served too.
TEST(Connections, ANewcomerTakenWhileTheQuietOneBeganADownloadLeavesLaterClientsServed) {
  ServerLimits limits;
  limits.max_connections = 1;
  limits.head_timeout = std::chrono::hours(1);
  limits.idle_timeout = std::chrono::hours(1);
  limits.stall_before_eviction = 2s;  // far longer than the steps below take, far shorter than the read guard
  limits.accept_backoff = 10ms;        // how soon a server at the cap looks again for a quiet connection
  ServedDir served(limits);
  cadentia::testing::write_file(served.dir() / "big.csv", std::string(std::size_t{8} << 20, 'x'));
  cadentia::testing::write_file(served.dir() / "small.csv", "a\n1\n");
  LoopbackClient downloader(served.port(), false);
  downloader.shrink_receive_buffer();
  ASSERT_TRUE(downloader.connect());
  ASSERT_TRUE(downloader.send(request_text("*", served.port(), "OPTIONS")));
  ASSERT_TRUE(downloader.read_reply().has_value());
  std::this_thread::sleep_for(300ms);  // idle meanwhile, so the server begins to take a newcomer in its place
  ASSERT_TRUE(downloader.send(request_text("/big.csv", served.port())));
  ASSERT_TRUE(downloader.readable_within(20'000));  // its download has begun and is stalling
  LoopbackClient newcomer(served.port());
  ASSERT_TRUE(newcomer.send(request_text("/small.csv", served.port())));
  const auto served_newcomer = newcomer.read_reply();  // it stays connected, idle
  ASSERT_TRUE(served_newcomer.has_value());
  EXPECT_EQ(served_newcomer->status, 200);
  const auto later = served.fetch(request_text("/small.csv", served.port()));
  ASSERT_TRUE(later.has_value()) << "a client after the newcomer was never taken in";
  EXPECT_EQ(later->body, "a\n1\n");
}

// Clients that go away in the middle of a download, with a reset or a plain close, end only their
// own connection: a send into a socket its peer left raises no signal that ends the process.
TEST(Connections, ClientsLeavingMidDownloadLeaveTheServerServing) {
  ServedDir served;
  cadentia::testing::write_file(served.dir() / "big.csv", std::string(std::size_t{4} << 20, 'x'));
  cadentia::testing::write_file(served.dir() / "small.csv", "a\n1\n");
  for (int round = 0; round < 20; ++round) {
    std::vector<std::unique_ptr<LoopbackClient>> leaving;
    for (int i = 0; i < 20; ++i) {
      auto& client = leaving.emplace_back(std::make_unique<LoopbackClient>(served.port(), false));
      client->shrink_receive_buffer();
      ASSERT_TRUE(client->connect());
      ASSERT_TRUE(client->send(request_text("/big.csv", served.port())));
    }
    for (std::size_t i = 0; i < leaving.size(); ++i) {
      ASSERT_TRUE(leaving[i]->readable_within(20'000));
      if (i % 2 == 0) {
        leaving[i]->reset();
      } else {
        leaving[i]->close();
      }
    }
  }
  const auto reply = served.fetch(request_text("/small.csv", served.port()));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "a\n1\n");
}

// Clients that take every byte of a large download, slowly, are never closed to make room: at
// the cap a newcomer waits until a connection falls quiet (here: a download done and idle), then
// is served, and every download arrives whole.
TEST(Connections, ActiveSlowReadersAtTheCapAreNeverCut) {
  constexpr std::size_t kReaders = 4;
  ServerLimits limits;
  limits.max_connections = kReaders;
  limits.stall_before_eviction = 100ms;  // far longer than a reader's pause, far shorter than a download
  ServedDir served(limits);
  const std::string file(std::size_t{4} << 20, 'x');
  cadentia::testing::write_file(served.dir() / "big.csv", file);
  cadentia::testing::write_file(served.dir() / "small.csv", "a\n1\n");
  std::vector<std::unique_ptr<LoopbackClient>> readers;
  for (std::size_t i = 0; i < kReaders; ++i) {
    auto& reader = readers.emplace_back(std::make_unique<LoopbackClient>(served.port(), false));
    reader->set_receive_buffer(128 * 1024);
    ASSERT_TRUE(reader->connect());
    reader->pace(64 * 1024, 10ms);
    ASSERT_TRUE(reader->send(request_text("/big.csv", served.port())));
  }
  for (auto& reader : readers) ASSERT_TRUE(reader->readable_within(20'000));  // each download has begun
  std::vector<std::future<std::optional<HttpReply>>> downloads;
  for (auto& reader : readers) {
    downloads.push_back(std::async(std::launch::async, [&reader] { return reader->read_reply(); }));
  }
  auto newcomer = std::async(std::launch::async, [&] { return served.fetch(request_text("/small.csv", served.port())); });
  for (auto& download : downloads) {
    ASSERT_EQ(download.wait_for(60s), std::future_status::ready) << "a download did not end within a minute";
    const auto reply = download.get();
    ASSERT_TRUE(reply.has_value()) << "a download was cut off";
    EXPECT_EQ(reply->body.size(), file.size());
  }
  ASSERT_EQ(newcomer.wait_for(60s), std::future_status::ready) << "the newcomer was not served within a minute";
  const auto reply = newcomer.get();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "a\n1\n");
}

// The resident memory of this process, in bytes.
std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// Whether `count` responses have been closed for making no progress, waiting at most `limit`.
bool write_timeouts_reach(const vireo::log::testing::ScopedCapture& capture, std::size_t count,
                          std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto errors = ended_errors(capture);
    if (static_cast<std::size_t>(std::count(errors.begin(), errors.end(), "timed out writing a response")) >= count) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// AddressSanitizer's allocator pads every block with red zones and shadows the memory it touches,
// so under it a response's chunk costs more resident memory than its bytes.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kChunksCostTheirBytes = false;
#else
constexpr bool kChunksCostTheirBytes = true;
#endif

// Clients that ask for a large file and never read it hold neither the server nor memory: each
// blocked response holds no more than an open file, and is closed once it has made no progress
// for the idle limit, so a client that comes after them is served.
TEST(Connections, ReadersThatStopAreClosedAndHoldNoFile) {
  constexpr std::size_t kChunk = 64 * 1024;
  vireo::log::testing::ScopedCapture capture;
  ServerLimits limits;
  limits.idle_timeout = 500ms;
  ServedDir served(limits);
  const std::size_t file_bytes = std::size_t{32} << 20;
  cadentia::testing::write_file(served.dir() / "big.csv", std::string(file_bytes, 'x'));
  cadentia::testing::write_file(served.dir() / "small.csv", "a\n1\n");
  const std::size_t before = resident_bytes();
  std::vector<std::unique_ptr<LoopbackClient>> stalled;
  for (std::size_t i = 0; i < limits.max_connections; ++i) {
    stalled.push_back(std::make_unique<LoopbackClient>(served.port(), false));
    stalled.back()->shrink_receive_buffer();
    ASSERT_TRUE(stalled.back()->connect());
    ASSERT_TRUE(stalled.back()->send(request_text("/big.csv", served.port())));
  }
  for (auto& client : stalled) ASSERT_TRUE(client->readable_within(20'000));  // each response has begun
  const std::size_t during = resident_bytes();
  if (kChunksCostTheirBytes) {
    EXPECT_LT(during - std::min(during, before), limits.max_connections * kChunk);
  }

  LoopbackClient later(served.port());
  ASSERT_TRUE(later.send(request_text("/small.csv", served.port())));
  const auto reply = later.read_reply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "a\n1\n");
  // One stalled response made room for the later client; every other is cut off once it has made
  // no progress for the idle limit. Only then does the first client read, so what it gets is what
  // was sent before the cut.
  ASSERT_TRUE(write_timeouts_reach(capture, limits.max_connections - 1, 20s));
  bool closed = false;
  EXPECT_LT(stalled.front()->read_to_close(&closed).size(), file_bytes);
  EXPECT_TRUE(closed);
}

// Whether `path` is gone, waiting at most `limit`.
bool removed_within(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A written result is removed once its lifetime has passed, and then answers 404; the others go
// when the server ends. A file the server did not write stays.
TEST(ResultFiles, GoWhenTheirLifetimeEndsOrTheServerEnds) {
  ServerLimits limits;
  limits.result_lifetime = 50ms;
  ServedDir brief(limits);
  const auto& expiring = std::get<Serving>(*brief.started.state).config->results;
  ASSERT_NE(expiring, nullptr);
  cadentia::testing::write_file(brief.dir() / "a.csv", "a\n");
  expiring->add(brief.dir() / "a.csv");
  ASSERT_TRUE(removed_within(brief.dir() / "a.csv", 20s));
  const auto gone = brief.fetch(request_text("/a.csv", brief.port()));
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->status, 404);

  ServedDir served;
  const auto results = std::get<Serving>(*served.started.state).config->results;
  cadentia::testing::write_file(served.dir() / "b.csv", "b\n");
  cadentia::testing::write_file(served.dir() / "other.csv", "o\n");
  results->add(served.dir() / "b.csv");
  const auto kept = served.fetch(request_text("/b.csv", served.port()));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->body, "b\n");
  served.started.server.reset();
  EXPECT_FALSE(std::filesystem::exists(served.dir() / "b.csv"));
  EXPECT_TRUE(std::filesystem::exists(served.dir() / "other.csv"));
}

// The result files a killed server left behind are swept by the next server on that directory
// once past their lifetime, at its start; a younger one may be a live server's and stays, and so
// do other names, and links.
TEST(ResultFiles, ThoseAKilledServerLeftAreSweptByTheNext) {
  namespace fs = std::filesystem;
  cadentia::testing::TempDir temp;
  const fs::path dir = temp.path() / "csv";
  const fs::path aged = dir / "ombrel-18f2a3b4c5d6e7f8-9a0b1c2d3e4f5061.csv";
  const fs::path young = dir / "ombrel-18f2a3b4c5d6e7f9-1.csv";
  const fs::path other = dir / "ombrel-notes.csv";
  const fs::path linked = dir / "ombrel-1-2.csv";
  const fs::path outside = temp.path() / "kept.csv";
  for (const auto& path : {aged, young, other, outside}) cadentia::testing::write_file(path, "x\n");
  fs::create_symlink(outside, linked);
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const auto& path : {aged, other, outside}) fs::last_write_time(path, two_hours_ago);
  CsvHttpConfig config;
  config.dir = dir;
  const CsvHttpStart started = start_csv_http(std::move(config));
  ASSERT_TRUE(std::holds_alternative<Serving>(*started.state));
  ASSERT_TRUE(removed_within(aged, 20s));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_TRUE(fs::exists(outside));
}

// In a child process whose descriptors are used up: each failed accept warns once and pauses
// once. The first pause frees a descriptor, so the waiting client is accepted and served; the
// second, with none left again, holds the loop. The exit status names the first check that failed.
// A first client is answered before the descriptors run out: the server's start-up sweep of its
// directory, which holds a descriptor for a moment, has then ended, so no descriptor frees itself
// later and lets the waiting client in without a failed accept. It stays connected, since its
// closing would free one too.
int accept_failures_child() {
  vireo::log::testing::ScopedCapture capture;
  std::atomic<int> pauses{0};
  std::promise<void> second_pause;
  std::atomic<int> spare{-1};  // set once the server runs, read by its thread
  ServerLimits limits;
  limits.accept_pause = [&](std::function<void()> resume) {
    const int pause = ++pauses;
    if (pause == 1) {
      ::close(spare);
      resume();
    }
    if (pause == 2) second_pause.set_value();
  };
  ServedDir served(limits);
  LoopbackClient first(served.port());
  if (!first.send(request_text("*", served.port(), "OPTIONS"))) return 11;
  const auto first_reply = first.read_reply();
  if (!first_reply || first_reply->status != 204) return 11;
  LoopbackClient client(served.port(), false);
  spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(spare.load() + 1);
  if (spare < 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
  while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
  }
  if (!client.connect() || !client.send(request_text("*", served.port(), "OPTIONS"))) return 12;
  const auto reply = client.read_reply();
  if (!reply || reply->status != 204) return 13;
  if (second_pause.get_future().wait_for(20s) != std::future_status::ready) return 14;
  if (capture.count(Level::kWarn, "csv_http_server: accept failed") != 2 || pauses.load() != 2) return 15;
  return 0;
}

TEST(Connections, AcceptFailuresPauseAndServingResumes) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitized build also checks dynamic types, and that check opens a pipe to probe memory:
  // with no descriptor left it reports every object as invalid.
  GTEST_SKIP() << "descriptor exhaustion defeats the sanitizer runtime's own checks";
#endif
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(accept_failures_child());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace ombrel_mcp::csv_http
