#include "vireo/server/git/run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

extern char** environ;

namespace vireo::server::git {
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

// Starts git with standard output on `output_fd`. Its standard input is /dev/null: a stdio
// server's own input carries the protocol, which a child must not read. The pipe's descriptors
// are close-on-exec, so the child keeps only the copy made here.
std::expected<pid_t, std::string> spawn(std::span<const std::string> args, const std::filesystem::path& cwd,
                                        int output_fd) {
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), output_fd, STDOUT_FILENO);
  posix_spawn_file_actions_addchdir_np(actions.get(), cwd.c_str());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("git"));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "git", actions.get(), nullptr, argv.data(), environ) != 0) {
    return std::unexpected(std::string(kNotStarted));
  }
  return pid;
}

}  // namespace

std::expected<Output, std::string> run(std::span<const std::string> args, const std::filesystem::path& cwd) {
  std::array<int, 2> pipe_fds{};
  if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) return std::unexpected(std::string(kNotStarted));
  auto pid = spawn(args, cwd, pipe_fds[1]);
  ::close(pipe_fds[1]);
  if (!pid) {
    ::close(pipe_fds[0]);
    return std::unexpected(pid.error());
  }
  Output output;
  output.standard_output = read_all(pipe_fds[0]);
  ::close(pipe_fds[0]);
  output.exit_status = wait_exit_status(*pid);
  return output;
}

}  // namespace vireo::server::git
