#pragma once
#include <cstdint>
#include <string>

namespace ombrel::datatypes {

// Two different names that hash to one interned key; the second registration was refused.
struct InternerCollision {
  std::uint64_t key = 0;    // the shared key
  std::string existing;     // the name already registered under the key
  std::string conflicting;  // the name whose registration was refused

  // "InternedKey hash collision at {key}: '{conflicting}' conflicts with '{existing}'"
  std::string message() const;
  friend bool operator==(const InternerCollision&, const InternerCollision&) = default;
};

}  // namespace ombrel::datatypes
