#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace tymbra::core::audio::detail {

// The text after the last dot of the last path component; none for "..", for a component
// without a dot, and for one whose only dot is its first character.
std::optional<std::string> path_extension(const std::filesystem::path& path);
// Whether `extension` is `wanted` (lower-case ASCII) ignoring ASCII case.
bool extension_is(const std::optional<std::string>& extension, const char* wanted);

}  // namespace tymbra::core::audio::detail
