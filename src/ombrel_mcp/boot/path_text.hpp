#pragma once
#include <filesystem>
#include <string>

#include "common/text/utf8.hpp"

namespace ombrel_mcp::boot {

// A path as messages and logs show it: its bytes, with what is not UTF-8 replaced.
inline std::string path_text(const std::filesystem::path& path) { return common::text::lossy_utf8(path.string()); }

}  // namespace ombrel_mcp::boot
