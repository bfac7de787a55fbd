#pragma once
// Runs the `git` command-line tool as a child process, without a shell.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace vireo::git {

// What a finished `git` printed on standard output, and how it exited.
struct Output {
  std::string standard_output;
  int exit_status = 0;  // the exit code; -1 when it ended by a signal
};

// Runs `git` with `args` in the directory `cwd`, capturing standard output (standard error is
// left to the parent's). Fails with "not started" when the process could not be started.
[[nodiscard]] std::expected<Output, std::string> run(std::span<const std::string> args,
                                                     const std::filesystem::path& cwd);

// What a finished `git` printed on both outputs, and how it exited.
struct CapturedOutput {
  std::string standard_output;  // at most the limit asked for
  std::string standard_error;
  int exit_status = 0;       // as in Output
  bool output_cut = false;   // standard output went past the limit; git was stopped
};

// Runs `git` as `run` does, capturing standard error too. Past `output_limit` bytes of standard
// output the read stops and git is ended, so a huge output never fills memory. Fails with the
// system's error text when the process could not be started.
[[nodiscard]] std::expected<CapturedOutput, std::string> run_captured(std::span<const std::string> args,
                                                                      const std::filesystem::path& cwd,
                                                                      std::size_t output_limit);

}  // namespace vireo::git
