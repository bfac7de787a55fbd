#include "ombrel/graph/languages/cypher/executor/match_clause/text_extremes.hpp"

#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "ombrel/graph/storage/column_store/typed_column.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {

namespace {

using storage::column_store::StrCells;
using storage::column_store::TypedColumn;

constexpr std::size_t kWordBytes = sizeof(std::uint64_t);

std::uint64_t big_endian(std::uint64_t word) {
  return std::endian::native == std::endian::little ? std::byteswap(word) : word;
}

// The bytes of `text` from `at` (below its size) as a big-endian word, zeros past its end. In
// line, as every text taken reads one.
[[gnu::always_inline]] inline std::uint64_t word_at(std::string_view text, std::size_t at) {
  std::uint64_t word = 0;
  if (text.size() - at >= kWordBytes) {
    std::memcpy(&word, text.data() + at, kWordBytes);
    return big_endian(word);
  }
  if (text.size() >= kWordBytes) {
    // The last eight bytes, shifted so that the ones before `at` fall out.
    std::memcpy(&word, text.data() + text.size() - kWordBytes, kWordBytes);
    return big_endian(word) << (8 * (at + kWordBytes - text.size()));
  }
  for (std::size_t i = at; i < text.size(); ++i) {
    word |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * (kWordBytes - 1 - (i - at)));
  }
  return word;
}

// Whether `a` orders before `b` by bytes, given that their words from 0 to `at` are equal. Two
// words that differ order as their texts do: the first differing byte decides both, and a text
// that ends inside a word is a proper prefix of the other, whose byte there is not below the
// zero. Equal words where one text ends leave the shorter first.
bool before_from(std::string_view a, std::string_view b, std::size_t at) {
  for (;; at += kWordBytes) {
    if (at >= a.size() || at >= b.size()) return a.size() < b.size();
    const std::uint64_t x = word_at(a, at);
    const std::uint64_t y = word_at(b, at);
    if (x != y) return x < y;
  }
}

// The cells of a text column as spans, read once for a run of rows.
class CellTexts {
 public:
  CellTexts(const StrCells& cells, bool may_hold_nulls)
      : offsets_(cells.offsets.as_slice()),
        bytes_(cells.data.as_raw_bytes()),
        nulls_(cells.nulls.as_slice()),
        edits_(cells.edits),
        check_nulls_(may_hold_nulls) {}

  // The text of `row` as TypedColumn::text_at reads it.
  std::optional<std::string_view> at(std::uint32_t row) const {
    if (row >= nulls_.size() || (check_nulls_ && nulls_[row] != 0)) return std::nullopt;
    if (!edits_.empty()) {
      if (const auto edit = edits_.find(row); edit != edits_.end()) return edit->second;
    }
    if (std::size_t{row} + 1 >= offsets_.size()) return std::nullopt;
    const std::uint64_t start = offsets_[row];
    const std::uint64_t end = offsets_[row + 1];
    if (start > end || end > bytes_.size()) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes_.data()) + start, end - start);
  }

 private:
  std::span<const std::uint64_t> offsets_;
  std::span<const std::uint8_t> bytes_;
  std::span<const std::uint8_t> nulls_;
  const std::unordered_map<std::uint32_t, std::string>& edits_;
  bool check_nulls_;
};

// A text beside its first word.
struct KeyedText {
  std::string_view text;
  std::uint64_t word = 0;
};

// The count and extremes taken so far. Most texts are neither extreme, which two integer
// comparisons tell; equal words leave it to the bytes after them.
struct RunningTexts {
  std::uint64_t count = 0;
  KeyedText least;
  KeyedText greatest;

  void take(std::string_view text) {
    const KeyedText keyed{text, text.empty() ? 0 : word_at(text, 0)};
    if (count++ == 0) {
      least = greatest = keyed;
    } else if (keyed.word <= least.word &&
               (keyed.word < least.word || before_from(text, least.text, kWordBytes))) {
      least = keyed;
    } else if (keyed.word >= greatest.word &&
               (keyed.word > greatest.word || before_from(greatest.text, text, kWordBytes))) {
      greatest = keyed;
    }
  }
};

}  // namespace

void TextExtremes::take(const TypedColumn& column, std::span<const std::uint32_t> rows) {
  const auto* cells = std::get_if<StrCells>(&column.cells());
  if (cells == nullptr) return;
  const CellTexts texts(*cells, column.may_hold_nulls());
  // Kept in locals through the loop, out of reach of the texts' bytes, which are read as chars
  // that could alias the members.
  RunningTexts running{count_, {least_, least_word_}, {greatest_, greatest_word_}};
  for (const std::uint32_t row : rows) {
    if (const auto text = texts.at(row)) running.take(*text);
  }
  count_ = running.count;
  least_ = running.least.text;
  least_word_ = running.least.word;
  greatest_ = running.greatest.text;
  greatest_word_ = running.greatest.word;
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
