#include "ombrel/datatypes/interner_collision.hpp"

#include <fmt/format.h>

namespace ombrel::datatypes {

std::string InternerCollision::message() const {
  return fmt::format("InternedKey hash collision at {}: '{}' conflicts with '{}'", key, conflicting,
                     existing);
}

}  // namespace ombrel::datatypes
