#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::graph::algorithms::text_index {

// The tokens of a text, in order: the maximal runs of word characters (letters of the
// Unicode Alphabetic property and numbers of the categories Nd, Nl and No), each lowercased
// code point by code point with the full Unicode mapping and no context rules. No stop words,
// stemming or normalisation. The same analyzer serves documents and queries.
class Tokens {
 public:
  explicit Tokens(std::string_view text) : text_(text) {}

  // The next token, or none at the end of the text. A token with nothing to lowercase is a
  // view of the text itself; a lowercased one lives in this iterator until the next call.
  std::optional<std::string_view> next();

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::string lowered_;
};

}  // namespace ombrel::graph::algorithms::text_index
