#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace cadentia::playlist::detail {

// The last component of `path` as its raw bytes, when it is a plain name: none for a path
// that ends in a root, in "..", or has no component ("." and a trailing separator are not
// components: "a/b/" ends in "b").
std::optional<std::string> final_name(const std::filesystem::path& path);

}  // namespace cadentia::playlist::detail
