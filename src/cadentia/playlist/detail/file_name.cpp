/*
 * Walks the path's components and judges only the last one kept, so "a/.." gives no name rather
 * than "a".
 */
#include "cadentia/playlist/detail/file_name.hpp"

namespace cadentia::playlist::detail {

std::optional<std::string> final_name(const std::filesystem::path& path) {
  std::optional<std::string> last;
  for (const auto& part : path) {
    const std::string& text = part.native();
    // A trailing separator appears as an empty last component: "a/b/" yields "a", "b" and "", and
    // skipping the last leaves "b".
    if (text.empty() || text == ".") continue;
    last = text;
  }
  if (!last || *last == ".." || *last == "/") return std::nullopt;
  return last;
}

}  // namespace cadentia::playlist::detail
