/*
 * Extracts the extension of a path's last component and compares it byte by byte, independent of
 * the locale.
 */
#include "tymbra/core/audio/detail/source_path.hpp"

#include <cstring>

namespace tymbra::core::audio::detail {

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name == "..") return std::nullopt;
  // "a.tar.gz" gives "gz" and "name." gives an empty string rather than none, while ".wav" gives
  // none.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool extension_is(const std::optional<std::string>& extension, const char* wanted) {
  if (!extension || extension->size() != std::strlen(wanted)) return false;
  for (std::size_t i = 0; i < extension->size(); ++i) {
    const auto c = static_cast<unsigned char>((*extension)[i]);
    const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower != wanted[i]) return false;
  }
  return true;
}

}  // namespace tymbra::core::audio::detail
