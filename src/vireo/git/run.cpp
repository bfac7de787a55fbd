#include "vireo/git/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace vireo::git {
namespace {

constexpr std::string_view kNotStarted = "not started";

// Owns posix_spawn's file actions for one spawn.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::string read_all(int fd) {
  std::string text;
  std::array<char, 4096> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got > 0) {
      text.append(chunk.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return text;
    }
  }
}

int wait_exit_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts git with standard output on `output_fd` and, when `error_fd` is not -1, standard error
// on `error_fd`; fails with posix_spawnp's error number. Its standard input is /dev/null: a
// stdio server's own input carries the protocol, which a child must not read. The pipes'
// descriptors are close-on-exec, so the child keeps only the copies made here.
std::expected<pid_t, int> spawn(std::span<const std::string> args, const std::filesystem::path& cwd, int output_fd,
                                int error_fd = -1) {
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), output_fd, STDOUT_FILENO);
  if (error_fd != -1) posix_spawn_file_actions_adddup2(actions.get(), error_fd, STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(actions.get(), cwd.c_str());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("git"));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (const int failed = posix_spawnp(&pid, "git", actions.get(), nullptr, argv.data(), environ); failed != 0) {
    return std::unexpected(failed);
  }
  return pid;
}

// Both ends of a close-on-exec pipe, closed on destruction.
struct Pipe {
  std::array<int, 2> fds{-1, -1};
  Pipe() {
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) fds = {-1, -1};
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds[0] != -1; }
  void close_read() { close_end(0); }
  void close_write() { close_end(1); }

 private:
  void close_end(int end) {
    if (fds[end] != -1) ::close(fds[end]);
    fds[end] = -1;
  }
};

// Reads what is ready on `fd` into `into`; false at the end of the stream or on an error.
bool read_some(int fd, std::string& into) {
  std::array<char, 65536> chunk{};
  const ssize_t got = ::read(fd, chunk.data(), chunk.size());
  if (got > 0) {
    into.append(chunk.data(), static_cast<std::size_t>(got));
    return true;
  }
  return got < 0 && errno == EINTR;
}

// Reads both pipes of a running git until both end. Once standard output passes `limit` it is
// cut there, its pipe closed and git ended, while standard error is still read to its end.
void drain(pid_t pid, Pipe& output, Pipe& error, std::size_t limit, CapturedOutput& captured) {
  while (output.ok() || error.ok()) {
    std::array<pollfd, 2> polled{pollfd{output.fds[0], POLLIN, 0}, pollfd{error.fds[0], POLLIN, 0}};
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (output.ok() && polled[0].revents != 0 && !read_some(output.fds[0], captured.standard_output)) {
      output.close_read();
    }
    if (error.ok() && polled[1].revents != 0 && !read_some(error.fds[0], captured.standard_error)) error.close_read();
    if (output.ok() && captured.standard_output.size() > limit) {
      captured.standard_output.resize(limit);
      captured.output_cut = true;
      output.close_read();
      ::kill(pid, SIGKILL);
    }
  }
}

}  // namespace

std::expected<Output, std::string> run(std::span<const std::string> args, const std::filesystem::path& cwd) {
  std::array<int, 2> pipe_fds{};
  if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) return std::unexpected(std::string(kNotStarted));
  auto pid = spawn(args, cwd, pipe_fds[1]);
  ::close(pipe_fds[1]);
  if (!pid) {
    ::close(pipe_fds[0]);
    return std::unexpected(std::string(kNotStarted));
  }
  Output output;
  output.standard_output = read_all(pipe_fds[0]);
  ::close(pipe_fds[0]);
  output.exit_status = wait_exit_status(*pid);
  return output;
}

std::expected<CapturedOutput, std::string> run_captured(std::span<const std::string> args,
                                                        const std::filesystem::path& cwd, std::size_t output_limit) {
  Pipe output;
  Pipe error;
  if (!output.ok() || !error.ok()) return std::unexpected(std::string(std::strerror(errno)));
  const auto pid = spawn(args, cwd, output.fds[1], error.fds[1]);
  output.close_write();
  error.close_write();
  if (!pid) return std::unexpected(std::string(std::strerror(pid.error())));
  CapturedOutput captured;
  drain(*pid, output, error, output_limit, captured);
  captured.exit_status = wait_exit_status(*pid);
  return captured;
}

}  // namespace vireo::git
