#pragma once
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ombrel::graph::storage {

// The 64-bit key of a type, label, connection type or property name: the FNV-1a hash of the
// name's UTF-8 bytes, with no normalisation, so the same name has the same key everywhere.
struct InternedKey {
  std::uint64_t value = 0;

  static constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
  static constexpr std::uint64_t kPrime = 0x100000001b3ULL;

  static constexpr InternedKey from_name(std::string_view name) {
    std::uint64_t h = kOffsetBasis;
    for (const char c : name) {
      h ^= static_cast<std::uint8_t>(c);
      h *= kPrime;
    }
    return InternedKey{h};
  }

  friend constexpr auto operator<=>(InternedKey, InternedKey) = default;
};

// "InternedKey(" decimal ")".
std::string debug_text(InternedKey key);

// Keys are already well mixed: the table hash is the number itself.
struct InternedKeyHash {
  std::size_t operator()(InternedKey key) const { return static_cast<std::size_t>(key.value); }
};

}  // namespace ombrel::graph::storage
