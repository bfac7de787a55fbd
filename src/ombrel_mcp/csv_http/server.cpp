#include "ombrel_mcp/csv_http/server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "ombrel_mcp/csv_http/detail/http1.hpp"
#include "ombrel_mcp/csv_http/handler.hpp"
#include "ombrel_mcp/csv_http/result_files.hpp"
#include "vireo/log/emit.hpp"

namespace ombrel_mcp::csv_http {

using asio::ip::tcp;

namespace {

constexpr std::string_view kServerTarget = "ombrel_mcp::csv_http";
// Threads that run the connections: one thread alone cannot push many large downloads at once.
constexpr unsigned kIoThreads = 4;
// A file goes out this many bytes per send, straight from the file to the socket.
constexpr std::size_t kFileChunkBytes = 64 * 1024;
// Chunks one connection sends before the others on its thread get a turn.
constexpr int kChunksPerTurn = 16;

// Child processes the server's host spawns must not inherit its sockets.
void close_on_exec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Keeps no more than a chunk of a response unsent in the socket, so the connection is woken as
// soon as its client takes some: a slow reader is then seen taking bytes, not sitting on a full
// buffer that looks stalled. Without the option (an old kernel) progress is only seen coarser.
void wake_on_progress(int fd) {
  const int unsent = static_cast<int>(kFileChunkBytes);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
}

// sendfile takes no MSG_NOSIGNAL: a file sent into a socket its client has left raises SIGPIPE in
// the sending thread, which would end the whole process. The server's own threads block it, so the
// send fails with EPIPE and only that connection ends.
void block_sigpipe_in_this_thread() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
}

std::int64_t now_ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

class Connection;

}  // namespace

using Strand = asio::strand<asio::io_context::executor_type>;

struct CsvHttpServer::Impl {
  // Declared first so it is destroyed last: the pool's and the acceptor's pending work refers to it.
  asio::io_context io{kIoThreads};
  asio::thread_pool files{2};
  Strand accept_strand = asio::make_strand(io);  // runs the accept loop and its counts
  tcp::acceptor acceptor{accept_strand};
  asio::steady_timer backoff{accept_strand};
  asio::steady_timer expiry{accept_strand};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
  // Set before the threads start, read-only after.
  std::shared_ptr<const CsvHttpConfig> config;
  ServerLimits limits;
  // Touched on accept_strand only.
  std::size_t open = 0;      // connections accepted and not yet finished
  std::size_t evicting = 0;  // of those, the ones told to close to make room
  bool accepting = false;    // an accept or its back-off is pending
  std::uint64_t next_id = 0;
  std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> live;  // the open connections by id

  void accept_next();
  void expire_results();
  void pause_then_accept();
  void recheck_later();
  [[nodiscard]] bool has_room() const { return open - evicting < limits.max_connections; }
  std::shared_ptr<Connection> quietest(std::optional<std::uint64_t> spared = std::nullopt) const;
  void evict_quietest();
  void connection_finished(std::uint64_t id, bool evicted);
};

namespace {

// One accepted connection: requests read and answered one at a time, on a strand of its own;
// each handled on the file pool.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(CsvHttpServer::Impl& server, tcp::socket socket, std::uint64_t id)
      : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()), id_(id) {}

  // Since when, in steady-clock ticks, no byte has moved either way while the connection waits
  // on its client; 0 while it is answering, has not started or has finished. Read from the
  // accept strand.
  std::int64_t quiet_since() const {
    return waiting_.load(std::memory_order_relaxed) ? moved_at_.load(std::memory_order_relaxed) : 0;
  }
  // Whether it is sending a response (and may only be stalled, not idle). Read from the accept strand.
  bool sending() const { return sending_.load(std::memory_order_relaxed); }
  bool marked() const { return fate_.load() != Fate::kLive; }  // evicted or finished

  // Marks the connection for closing to make room, unless it has finished or is marked already;
  // whether it was marked, in which case it closes soon on its own strand.
  bool evict() {
    Fate live = Fate::kLive;
    if (!fate_.compare_exchange_strong(live, Fate::kEvicted)) return false;
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->finish("closed to make room for a new connection"); });
    return true;
  }

  // Begins serving on the connection's strand.
  void start() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->arm(Phase::kHead, self->server_.limits.head_timeout);
      self->read_more();
    });
  }

 private:
  // kHead: waiting for a head; kIdle: kept alive with nothing received; kBusy: answering;
  // kWriting: sending a response, which must make progress within the idle limit;
  // kLinger: the last response sent, waiting for the client to close.
  enum class Phase { kHead, kIdle, kBusy, kWriting, kLinger };
  enum class Fate { kLive, kEvicted, kFinished };

  // How a response goes out.
  struct Framing {
    bool http10 = false;
    bool keep_alive = false;
    bool head_only = false;  // an answer to HEAD: its body's length, not its bytes
  };

  void read_more() {
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](std::error_code error, std::size_t n) {
      self->on_read(error, n);
    });
  }

  void on_read(std::error_code error, std::size_t n) {
    if (finished_) return;
    if (phase_ == Phase::kLinger) {
      if (error) return finish();  // the client closed, or the socket failed: either ends it
      return read_more();
    }
    if (error == asio::error::eof) {
      return finish(buffer_.empty() ? "" : "connection closed in the middle of a request head");
    }
    if (error) return finish(error.message());
    if (phase_ == Phase::kIdle) arm(Phase::kHead, server_.limits.head_timeout);
    moved_at_.store(now_ticks(), std::memory_order_relaxed);  // a head that trickles in is not quiet
    buffer_.append(chunk_.data(), n);
    process();
  }

  // Acts on the bytes received: the HTTP/2 preface check once, then the next complete head.
  void process() {
    if (!preface_checked_) {
      const std::string_view start = std::string_view(buffer_).substr(0, detail::kHttp2Preface.size());
      if (detail::kHttp2Preface.starts_with(start)) {
        if (start.size() == detail::kHttp2Preface.size()) return finish("HTTP/2 is not supported");
        return read_more();
      }
      preface_checked_ = true;
    }
    const std::size_t length = detail::head_length(buffer_);
    if (length == std::string_view::npos && buffer_.size() <= server_.limits.max_head_bytes) return read_more();
    if (length == std::string_view::npos || length > server_.limits.max_head_bytes) {
      return refuse(431, "request head too large");
    }
    auto head = detail::parse_head(std::string_view(buffer_).substr(0, length));
    if (!head) return refuse(400, head.error());
    buffer_.erase(0, length);
    dispatch(std::move(*head));
  }

  void dispatch(detail::ParsedHead head) {
    arm(Phase::kBusy, {});
    // The body is never read, so the connection cannot go on after one.
    const Framing framing{head.http10, head.keep_alive && !head.has_body, head.request.method == "HEAD"};
    asio::post(server_.files, [self = shared_from_this(), config = server_.config, head = std::move(head), framing] {
      Response response = handle(head.request, *config);
      asio::post(self->socket_.get_executor(), [self, response = std::move(response), framing]() mutable {
        self->respond(std::move(response), framing);
      });
    });
  }

  // A refusal of the connection's own, without CORS headers; the connection then ends.
  void refuse(int status, std::string_view why) {
    log_end(why);
    arm(Phase::kBusy, {});
    respond(Response{status, {}, {}}, Framing{});
  }

  void respond(Response response, Framing framing) {
    if (finished_) return;
    auto head = std::make_shared<std::string>(
        detail::response_head(response, framing.http10, framing.keep_alive, std::chrono::system_clock::now()));
    if (response.file && !framing.head_only) {
      file_.emplace(std::move(*response.file));
      file_sent_ = 0;
    }
    auto body = std::make_shared<std::string>(std::move(response.body));
    const std::array buffers{asio::buffer(*head), asio::buffer(*body, framing.head_only ? 0 : body->size())};
    arm(Phase::kWriting, server_.limits.idle_timeout);
    asio::async_write(socket_, buffers,
                      [self = shared_from_this(), head, body, keep_alive = framing.keep_alive](std::error_code error, std::size_t) {
                        if (!error && self->file_) return self->send_file(keep_alive);
                        self->after_write(error, keep_alive);
                      });
  }

  // Sends the rest of the response's file from disk, a chunk at a time; each chunk that goes out
  // restarts the idle limit, and one that cannot go out waits for the socket to take more.
  void send_file(bool keep_alive) {
    if (finished_) return;
    std::error_code error;
    if (!socket_.native_non_blocking()) socket_.native_non_blocking(true, error);
    if (error) return finish(error.message());
    for (int chunk = 0; chunk < kChunksPerTurn; ++chunk) {
      if (file_sent_ == file_->size()) {
        file_.reset();
        return after_write({}, keep_alive);
      }
      auto offset = static_cast<off_t>(file_sent_);
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunkBytes, file_->size() - file_sent_));
      const ssize_t sent = ::sendfile(socket_.native_handle(), file_->fd(), &offset, want);
      if (sent > 0) {
        file_sent_ += static_cast<std::uint64_t>(sent);
        arm(Phase::kWriting, server_.limits.idle_timeout);
      } else if (sent == 0) {
        return finish("the file shrank while it was sent");
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this(), keep_alive](std::error_code waited) {
          if (waited) return self->finish(waited.message());
          self->send_file(keep_alive);
        });
      } else if (errno != EINTR) {
        return finish(std::error_code(errno, std::system_category()).message());
      }
    }
    asio::post(socket_.get_executor(), [self = shared_from_this(), keep_alive] { self->send_file(keep_alive); });
  }

  void after_write(std::error_code error, bool keep_alive) {
    if (finished_) return;
    if (error) return finish(error.message());
    if (!keep_alive) return linger();
    if (buffer_.empty()) {
      arm(Phase::kIdle, server_.limits.idle_timeout);
      return read_more();
    }
    arm(Phase::kHead, server_.limits.head_timeout);  // a pipelined request already began
    process();
  }

  // Closes the sending side and reads until the client closes, so bytes it sent after the
  // response do not turn the close into a reset that destroys the response on its way.
  void linger() {
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    arm(Phase::kLinger, server_.limits.head_timeout);
    read_more();
  }

  // Enters `phase`, with a timer of `timeout` unless busy. Every phase is entered on a byte moved
  // (accepted, read, sent), so the quiet time starts again.
  void arm(Phase phase, std::chrono::milliseconds timeout) {
    phase_ = phase;
    ++timer_generation_;
    timer_.cancel();
    moved_at_.store(now_ticks(), std::memory_order_relaxed);
    waiting_.store(phase != Phase::kBusy, std::memory_order_relaxed);
    sending_.store(phase == Phase::kWriting, std::memory_order_relaxed);
    if (phase == Phase::kBusy) return;
    timer_.expires_after(timeout);
    timer_.async_wait([self = shared_from_this(), generation = timer_generation_](std::error_code error) {
      if (!error && generation == self->timer_generation_) self->on_timeout();
    });
  }

  void on_timeout() {
    if (phase_ == Phase::kHead) return finish("timed out waiting for a request head");
    if (phase_ == Phase::kWriting) return finish("timed out writing a response");
    finish();
  }

  static void log_end(std::string_view error) {
    vireo::log::debug(kServerTarget, "csv_http_server: connection ended", {{"error", std::string(error)}});
  }

  // Closes the socket once; a connection that ends with `error` says so in a debug event first,
  // so a client that sees the close finds it logged.
  void finish(std::string_view error = {}) {
    if (finished_) return;
    finished_ = true;
    ++timer_generation_;
    timer_.cancel();
    if (!error.empty()) log_end(error);
    waiting_.store(false, std::memory_order_relaxed);
    std::error_code ignored;
    socket_.close(ignored);
    server_.connection_finished(id_, fate_.exchange(Fate::kFinished) == Fate::kEvicted);
  }

  CsvHttpServer::Impl& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::array<char, 8192> chunk_{};
  std::string buffer_;     // received and not yet consumed
  std::optional<FileBody> file_;  // the file of the response being sent
  std::uint64_t file_sent_ = 0;   // how much of it went out
  Phase phase_ = Phase::kHead;
  unsigned timer_generation_ = 0;  // a timer fires only for the phase it was armed in
  bool preface_checked_ = false;
  bool finished_ = false;
  const std::uint64_t id_;
  std::atomic<std::int64_t> moved_at_{0};  // steady-clock ticks of the last byte moved
  std::atomic<bool> waiting_{false};       // waiting on the client: not answering, not finished
  std::atomic<bool> sending_{false};       // of that, waiting for the client to take a response
  std::atomic<Fate> fate_{Fate::kLive};
};

}  // namespace

void CsvHttpServer::Impl::accept_next() {
  // Past the cap by one at most: a newcomer is taken only when some connection is quiet and can
  // make room. With none the newcomer waits in the backlog, and whether one can make room is
  // asked again after a short pause, since a busy connection finishes no sooner than its client
  // reads and a slow response counts as stalled only with time. A newcomer may find none of the others quiet any more when it arrives (the one seen quiet
  // began a download meanwhile): the server then stays past the cap, and room is made for the
  // newcomer as soon as some connection is quiet.
  if (limits.evict_at_cap && open - evicting > limits.max_connections) evict_quietest();
  const bool at_cap = open - evicting >= limits.max_connections;
  const bool can_make_room = limits.evict_at_cap && open - evicting == limits.max_connections && quietest();
  accepting = has_room() || can_make_room;
  if (!accepting) {
    if (limits.evict_at_cap && at_cap) recheck_later();
    return;  // the backlog holds the rest until a connection finishes
  }
  acceptor.async_accept(asio::make_strand(io), [this](std::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (error) {
      vireo::log::warn(kServerTarget, "csv_http_server: accept failed", {{"error", error.message()}});
      return pause_then_accept();
    }
    close_on_exec(socket.native_handle());
    wake_on_progress(socket.native_handle());
    std::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);  // a pipelined answer must not wait for the last one's ack
    ++open;
    const std::uint64_t id = next_id++;
    auto connection = std::make_shared<Connection>(*this, std::move(socket), id);
    live.emplace(id, connection);
    connection->start();
    accept_next();
  });
}

// Running out of descriptors fails every accept at once, so the next attempt waits.
void CsvHttpServer::Impl::pause_then_accept() {
  if (limits.accept_pause) {
    limits.accept_pause([this] { asio::post(accept_strand, [this] { accept_next(); }); });
    return;
  }
  backoff.expires_after(limits.accept_backoff);
  backoff.async_wait([this](std::error_code error) {
    if (!error) accept_next();
  });
}

// Removes the files past their lifetime, this server's and those a killed one left behind, then
// again a tenth of the lifetime later.
void CsvHttpServer::Impl::expire_results() {
  if (!config->results) return;
  config->results->remove_written_before(ResultFiles::Clock::now() - limits.result_lifetime);
  remove_left_behind(config->dir, limits.result_lifetime);
  expiry.expires_after(std::max(limits.result_lifetime / 10, std::chrono::milliseconds(1)));
  expiry.async_wait([this](std::error_code error) {
    if (!error) expire_results();
  });
}

void CsvHttpServer::Impl::recheck_later() {
  accepting = true;
  backoff.expires_after(limits.accept_backoff);
  backoff.async_wait([this](std::error_code error) {
    if (!error) accept_next();
  });
}

// The connection quiet longest, a response counted only once its client has taken no byte of it
// for stall_before_eviction: one being taken, however slowly, is never cut. The connection with
// the id `spared` is never taken.
std::shared_ptr<Connection> CsvHttpServer::Impl::quietest(std::optional<std::uint64_t> spared) const {
  const std::int64_t stalled_before =
      now_ticks() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits.stall_before_eviction).count();
  std::shared_ptr<Connection> longest;
  std::int64_t since = 0;
  for (const auto& [id, weak] : live) {
    if (id == spared) continue;
    auto connection = weak.lock();
    const std::int64_t quiet = connection && !connection->marked() ? connection->quiet_since() : 0;
    if (quiet != 0 && (!connection->sending() || quiet <= stalled_before) && (since == 0 || quiet < since)) {
      since = quiet;
      longest = std::move(connection);
    }
  }
  return longest;
}

// Makes room for the newest connection, which is past the cap and so never taken itself. A
// connection that finished meanwhile cannot be marked; the next quiet one is tried then.
void CsvHttpServer::Impl::evict_quietest() {
  const std::uint64_t newest = next_id - 1;
  for (auto longest = quietest(newest); longest; longest = quietest(newest)) {
    if (longest->evict()) {
      ++evicting;
      return;
    }
  }
}

void CsvHttpServer::Impl::connection_finished(std::uint64_t id, bool evicted) {
  asio::post(accept_strand, [this, id, evicted] {
    live.erase(id);
    --open;
    if (evicted) --evicting;
    if (!accepting) accept_next();
  });
}

CsvHttpServer::CsvHttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CsvHttpServer::~CsvHttpServer() {
  impl_->io.stop();
  for (auto& thread : impl_->threads) thread.join();
  impl_->files.stop();
  impl_->files.join();
  if (impl_->config && impl_->config->results) impl_->config->results->remove_all();
}

std::expected<std::unique_ptr<CsvHttpServer>, boot::BootError> CsvHttpServer::bind_loopback(std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  std::error_code error;
  impl->acceptor.open(endpoint.protocol(), error);
  if (!error) close_on_exec(impl->acceptor.native_handle());
  if (!error) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) impl->acceptor.bind(endpoint, error);
  if (!error) impl->acceptor.listen(128, error);
  if (error) {
    return std::unexpected(boot::BootError::msg(fmt::format("csv_http_server: bind 127.0.0.1:{} failed", port)).caused_by(error));
  }
  const tcp::endpoint local = impl->acceptor.local_endpoint(error);
  if (error) return std::unexpected(boot::BootError::msg("csv_http_server: bound listener has no local address").caused_by(error));
  impl->port = local.port();
  return std::make_unique<CsvHttpServer>(std::move(impl));
}

std::uint16_t CsvHttpServer::port() const { return impl_->port; }

void CsvHttpServer::serve(std::shared_ptr<const CsvHttpConfig> config, ServerLimits limits) {
  Impl& impl = *impl_;
  impl.config = std::move(config);
  impl.limits = std::move(limits);
  impl.work.emplace(impl.io.get_executor());
  asio::post(impl.accept_strand, [&impl] {
    impl.accept_next();
    impl.expire_results();
  });
  for (unsigned i = 0; i < kIoThreads; ++i) {
    impl.threads.emplace_back([&impl] {
      block_sigpipe_in_this_thread();
      impl.io.run();
    });
  }
}

}  // namespace ombrel_mcp::csv_http
