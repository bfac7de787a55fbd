/*
 * Renders values as compact text without sorting their members, and checks named texts for NUL
 * bytes.
 */
#include "common/json/decode_as_written.hpp"

#include <fmt/format.h>

#include "common/json/writer.hpp"

namespace common::json {

std::string detail::compact_text(const Value& value) { return value.to_text(Layout::kCompact); }

Status refuse_nul(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  for (const auto& [name, text] : fields) {
    // The view carries its length, so the search covers bytes after a NUL.
    if (text.find('\0') != std::string_view::npos) {
      return std::unexpected(JsonError{Custom{fmt::format("`{}` must not hold a NUL byte", name)}});
    }
  }
  return {};
}

}  // namespace common::json
