#pragma once
#include <expected>
#include <filesystem>
#include <system_error>

namespace common::fs {

// The path of the program this process runs: the one the host runtime reported through
// report_running_executable, else the kernel's name for it (links resolved), or the platform's
// error when that cannot be read.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> running_executable();

// Records the executable's path as the host runtime names it: a Python interpreter's own path
// (`sys.executable`) keeps a virtual environment's `bin/python` link, whose folder holds that
// environment's scripts, where the kernel's name resolves to the base interpreter. Thread-safe.
void report_running_executable(std::filesystem::path path);

}  // namespace common::fs
