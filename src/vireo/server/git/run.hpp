#pragma once
// Runs the `git` command-line tool as a child process, without a shell.
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace vireo::server::git {

// What a finished `git` printed on standard output, and how it exited.
struct Output {
  std::string standard_output;
  int exit_status = 0;  // the exit code; -1 when it ended by a signal
};

// Runs `git` with `args` in the directory `cwd`, capturing standard output (standard error is
// left to the parent's). Fails with "not started" when the process could not be started.
[[nodiscard]] std::expected<Output, std::string> run(std::span<const std::string> args,
                                                     const std::filesystem::path& cwd);

}  // namespace vireo::server::git
