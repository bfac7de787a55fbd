#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ombrel::datatypes {

// SipHash-1-3 of a text under a random key drawn when the functor is made, so each map gets
// its own: for hash maps whose text keys stored data chooses, which crafted keys then cannot
// make collide. Transparent, so a map of std::string finds a std::string_view.
class KeyedTextHash {
 public:
  using is_transparent = void;
  KeyedTextHash();
  std::size_t operator()(std::string_view text) const;

 private:
  std::uint64_t k0_, k1_;
};

}  // namespace ombrel::datatypes
