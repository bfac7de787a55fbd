#pragma once
#include <expected>
#include <filesystem>
#include <system_error>

namespace common::fs {

// The path of the program this process runs, as the kernel names it (links resolved), or
// the platform's error when it cannot be read.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> running_executable();

}  // namespace common::fs
