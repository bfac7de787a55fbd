#pragma once
#include <string>
#include <string_view>
#include <variant>

namespace ombrel::graph::storage {

// A cell read as text without copying. Borrowed texts live as long as the column or store
// they came from is neither changed nor dropped.
struct StrBorrowed {
  std::string_view text;
  friend bool operator==(const StrBorrowed&, const StrBorrowed&) = default;
};
struct StrOwned {
  std::string text;
  friend bool operator==(const StrOwned&, const StrOwned&) = default;
};
struct StrNotString {
  friend bool operator==(const StrNotString&, const StrNotString&) = default;
};
struct StrMissing {
  friend bool operator==(const StrMissing&, const StrMissing&) = default;
};
using StrField = std::variant<StrBorrowed, StrOwned, StrNotString, StrMissing>;

}  // namespace ombrel::graph::storage
