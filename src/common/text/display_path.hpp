#pragma once
#include <filesystem>
#include <string>

namespace common::text {

// A path as messages show it: its bytes, lossily decoded as UTF-8.
std::string display_path(const std::filesystem::path& path);

}  // namespace common::text
