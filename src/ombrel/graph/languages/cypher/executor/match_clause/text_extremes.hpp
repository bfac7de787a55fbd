#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace ombrel::graph::storage::column_store {
class TypedColumn;
}

// The count and the extremes of texts read from text columns in place, for the column fold of
// a scan aggregate.
namespace ombrel::graph::languages::cypher::executor::match_clause {

// How many texts were taken, and the least and the greatest of them by their bytes, as
// std::string_view compares them (unsigned bytes, a proper prefix first). The extremes borrow
// from the columns read, which must stay unchanged while they are used. One reader.
class TextExtremes {
 public:
  // Takes the text of each of `rows` of `column` that holds one, read as TypedColumn::text_at
  // reads it (an edit first; a null, a row past the end or an offset outside the bytes holds
  // none). Takes nothing from a column of another kind than text.
  void take(const storage::column_store::TypedColumn& column, std::span<const std::uint32_t> rows);

  std::uint64_t count() const { return count_; }
  // Both empty while count() is 0.
  std::string_view least() const { return least_; }
  std::string_view greatest() const { return greatest_; }

 private:
  std::uint64_t count_ = 0;
  std::string_view least_;
  std::string_view greatest_;
  // The extremes' first eight bytes as big-endian words (zeros past their ends), which order
  // most pairs of texts by one integer comparison.
  std::uint64_t least_word_ = 0;
  std::uint64_t greatest_word_ = 0;
};

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
