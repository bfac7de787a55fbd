#pragma once
#include <expected>
#include <span>
#include <string>

#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::cli {

// Runs the command line on the arguments after the program name and returns
// the exit status. Prints help, version, reports and errors itself. While a
// subcommand runs, SIGINT and SIGTERM cancel it: it stops at its next step,
// says so and gives 130; a second signal ends the process at once.
int run(std::span<const std::string> args);

// 0 for success; for a failure prints "error: <display text>" on standard
// error and gives 1.
int finish(const std::expected<void, error::CadentiaError>& result);

}  // namespace cadentia::cli
