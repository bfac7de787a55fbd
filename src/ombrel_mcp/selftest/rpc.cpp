// The self-test's client of its child server (declared in child.hpp).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/json/writer.hpp"
#include "common/text/utf8.hpp"
#include "ombrel_mcp/selftest/child.hpp"
#include "ombrel_mcp/selftest/detail/readers.hpp"
#include "vireo/protocol/fd_io.hpp"

extern char** environ;

namespace ombrel_mcp::selftest {
namespace {

using boot::BootError;
using common::json::Value;

constexpr std::size_t kShownStderrChars = 200;
constexpr auto kReapPoll = std::chrono::milliseconds(10);

std::error_code system_error_code(int number) { return {number, std::system_category()}; }

void close_fd(int& fd) {
  if (fd != -1) ::close(fd);
  fd = -1;
}

// The three pipes of a child: its standard input, output and error, each {read, write}.
// Close-on-exec, so the child keeps only the copies its file actions make. Closes what it holds.
struct ChildPipes {
  std::array<std::array<int, 2>, 3> ends{{{-1, -1}, {-1, -1}, {-1, -1}}};
  ChildPipes() = default;
  ChildPipes(const ChildPipes&) = delete;
  ChildPipes& operator=(const ChildPipes&) = delete;
  ~ChildPipes() {
    for (auto& pipe : ends) {
      close_fd(pipe[0]);
      close_fd(pipe[1]);
    }
  }
  // 0, or the errno value of the first pipe that could not be made.
  int open() {
    for (auto& pipe : ends) {
      if (::pipe2(pipe.data(), O_CLOEXEC) != 0) return errno;
    }
    return 0;
  }
  // The child's end of pipe `n`, its standard descriptor `n`.
  int child_end(int n) const { return ends[n][n == 0 ? 0 : 1]; }
  // Hands the parent's end of pipe `n` to the caller.
  int take_parent_end(int n) { return std::exchange(ends[n][n == 0 ? 1 : 0], -1); }
};

// Starts `command` on the child ends of `pipes`; the pid, or posix_spawnp's error number.
std::expected<pid_t, int> start_child(const ChildCommand& command, const ChildPipes& pipes) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int n = 0; n < 3; ++n) posix_spawn_file_actions_adddup2(&actions, pipes.child_end(n), n);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, command.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return std::unexpected(failed);
  return pid;
}

// Whether `message` is the answer to request `id`: an object whose "id" is that integer.
bool answers(const Value& message, std::uint64_t id) {
  const Value* found = message.find("id");
  if (found == nullptr) return false;
  const auto number = found->as_i64();
  return number && *number == static_cast<std::int64_t>(id);
}

}  // namespace

std::expected<Rpc, BootError> Rpc::spawn(const ChildCommand& command, RpcLimits limits) {
  const auto spawn_failure = [&](int number) {
    return BootError::msg(fmt::format("failed to spawn child server: {}", common::text::lossy_utf8(command.program)))
        .caused_by(system_error_code(number));
  };
  ChildPipes pipes;
  if (const int failed = pipes.open(); failed != 0) return std::unexpected(spawn_failure(failed));
  auto pid = start_child(command, pipes);
  if (!pid) return std::unexpected(spawn_failure(pid.error()));
  Rpc rpc(*pid, pipes.take_parent_end(0), limits);
  try {
    // Each reader closes its end when it stops; the pipes keep an end until its reader runs.
    rpc.stderr_reader_.emplace(detail::read_stderr, pipes.ends[2][0], rpc.tail_);
    (void)pipes.take_parent_end(2);
    std::thread(detail::read_stdout, pipes.ends[1][0], rpc.inbox_).detach();
    (void)pipes.take_parent_end(1);
  } catch (const std::system_error&) {
    return std::unexpected(BootError::msg("failed to spawn thread"));
  }
  return rpc;
}

Rpc::Rpc(pid_t pid, int input, RpcLimits limits)
    : pid_(pid),
      input_(input),
      limits_(limits),
      inbox_(std::make_shared<detail::Inbox>()),
      tail_(std::make_shared<detail::StderrTail>()) {}

Rpc::Rpc(Rpc&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      input_(std::exchange(other.input_, -1)),
      limits_(other.limits_),
      inbox_(std::move(other.inbox_)),
      tail_(std::move(other.tail_)),
      stderr_reader_(std::exchange(other.stderr_reader_, std::nullopt)),
      next_id_(other.next_id_) {}

// A child still serving is killed, never asked to stop: the self-test only needed its answers.
Rpc::~Rpc() {
  if (pid_ == -1) return;
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close_fd(input_);
  inbox_->abandon();
  if (stderr_reader_) stderr_reader_->detach();
}

std::expected<void, BootError> Rpc::send(const Value& message) {
  const std::string line = message.sorted().to_text(common::json::Layout::kCompact) + "\n";
  if (auto written = vireo::protocol::write_all_without_sigpipe(input_, line); !written) {
    return std::unexpected(
        BootError::msg("write to child stdin failed (child exited?)").caused_by(system_error_code(written.error())));
  }
  return {};
}

std::expected<Value, BootError> Rpc::request(std::string_view method, Value params) {
  const std::uint64_t id = ++next_id_;
  const Value message = Value::object({{"id", Value::from_u64(id)},
                                       {"jsonrpc", Value::string("2.0")},
                                       {"method", Value::string(std::string(method))},
                                       {"params", std::move(params)}});
  if (auto sent = send(message); !sent) return std::unexpected(std::move(sent.error()));
  for (;;) {
    auto received = inbox_->receive(std::chrono::steady_clock::now() + limits_.silence);
    if (std::holds_alternative<detail::Inbox::Closed>(received)) {
      return std::unexpected(BootError::msg(
          fmt::format("no `{}` response — child server exited{}", method, stderr_cause(true))));
    }
    if (std::holds_alternative<detail::Inbox::TimedOut>(received)) {
      return std::unexpected(BootError::msg(fmt::format("no `{}` response — child server unresponsive after {}s{}",
                                                        method, limits_.silence.count(), stderr_cause(false))));
    }
    const Value& answer = std::get<Value>(received);
    if (!answers(answer, id)) continue;  // a notification or a stray answer: wait afresh
    if (const Value* error = answer.find("error")) {
      return std::unexpected(BootError::msg(fmt::format(
          "`{}` returned an error: {}", method, error->sorted().to_text(common::json::Layout::kCompact))));
    }
    const Value* result = answer.find("result");
    return result != nullptr ? *result : Value{};
  }
}

std::string Rpc::stderr_cause(bool child_exited) {
  if (child_exited) {
    // Bounded: a child that closed its output but kept running would otherwise hold us here.
    reap_within(limits_.exit_wait);
    if (stderr_reader_) {
      stderr_reader_->join();
      stderr_reader_.reset();
    }
  }
  const auto lines = tail_->lines();
  if (lines.empty()) return " (child printed nothing to stderr)";
  std::vector<std::string> shown;
  for (const auto& line : lines) shown.push_back(truncate(common::text::trim_unicode(line), kShownStderrChars));
  return fmt::format(" — last stderr: {}", fmt::join(shown, " | "));
}

void Rpc::reap_within(std::chrono::seconds limit) {
  if (reaped_) return;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(kReapPoll);
  }
  reaped_ = true;
}

}  // namespace ombrel_mcp::selftest
