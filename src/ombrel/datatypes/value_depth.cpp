/*
 * Refuses values nested deeper than kMaxValueDepth: a depth of 2000 passes, while 2001 gives an
 * error text naming both numbers.
 */
#include "ombrel/datatypes/value_depth.hpp"

#include <fmt/format.h>

namespace ombrel::datatypes {

std::expected<Value, std::string> within_depth(Value value) {
  if (value.depth() <= kMaxValueDepth) return value;
  return std::unexpected(fmt::format("a list or map may nest at most {} levels deep, and this one would nest {}",
                                     kMaxValueDepth, value.depth()));
}

}  // namespace ombrel::datatypes
