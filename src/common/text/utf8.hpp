#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace common::text {

// Whether `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// `bytes` with every maximal ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Well-formed UTF-8 `text` with every code point lower-cased (Unicode simple case mapping).
std::string to_lower(std::string_view text);
// A path as messages show it: its bytes, lossily decoded as UTF-8.
std::string display_path(const std::filesystem::path& path);

}  // namespace common::text
