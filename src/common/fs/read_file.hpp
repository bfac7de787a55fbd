#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace common::fs {

// The whole content of the file at `path`; fails with the platform's error (a folder
// fails with "Is a directory").
[[nodiscard]] std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace common::fs
