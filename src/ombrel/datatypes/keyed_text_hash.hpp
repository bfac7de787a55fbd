#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ombrel::datatypes {

// SipHash-1-3 of a text under a random key drawn when the functor is made, so each set or map
// gets its own: for texts that stored data chooses. Transparent: finds by string_view too.
class KeyedTextHash {
 public:
  using is_transparent = void;
  KeyedTextHash();
  std::size_t operator()(std::string_view text) const;

 private:
  std::uint64_t k0_;
  std::uint64_t k1_;
};

}  // namespace ombrel::datatypes
