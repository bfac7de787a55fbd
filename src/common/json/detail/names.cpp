/*
 * Words a list of accepted names by its length.
 */
#include "common/json/detail/names.hpp"

#include <fmt/format.h>

namespace common::json::detail {

std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    // JsonError::description() turns an empty list into "there are no fields" or "there are no
    // variants".
    case 0: return {};
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: break;
  }
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}


}  // namespace common::json::detail
