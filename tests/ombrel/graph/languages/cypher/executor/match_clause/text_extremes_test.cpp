#include "ombrel/graph/languages/cypher/executor/match_clause/text_extremes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/storage/column_store/column_kind.hpp"
#include "ombrel/graph/storage/column_store/typed_column.hpp"

// The extremes of texts read from a text column's cells give the order std::string_view gives:
// unsigned bytes, a proper prefix first, whatever their first eight bytes hold.
namespace ombrel::graph::languages::cypher::executor::match_clause {
namespace {

using namespace std::string_literals;
using datatypes::Value;
using storage::column_store::ColumnKind;
using storage::column_store::TypedColumn;

// Texts that tie in their first eight bytes, end inside or at the edge of a word, hold zero
// bytes where a shorter text's word holds padding, and bytes at and above 0x80 first, inside
// the first word and after it.
const std::vector<std::string> kTrickyTexts = {
    ""s,
    "\0"s,
    "\0\0"s,
    "a"s,
    "abcdefg"s,
    "abcdefg\0"s,
    "abcdefgh"s,
    "abcdefgh\0"s,
    "abcdefgh\x01"s,
    "abcdefgi"s,
    "abcdefgh12345678"s,
    "abcdefgh12345678A"s,
    "abcdefgh12345679"s,
    "abcdefgh1234567\xff"s,
    "abcdefgh\xc3\xa9"s,
    "abcdefghz"s,
    "\x7f"s,
    "\x80"s,
    "\xc3\xa9"s,
    "\xf0\x9d\x84\x9e"s,
    "\xff"s,
    "\xff\xff\xff\xff\xff\xff\xff\xff"s,
    "\xff\xff\xff\xff\xff\xff\xff\xff\0"s,
    std::string(40, 'z'),
};

TypedColumn text_column(const std::vector<std::string>& texts) {
  TypedColumn column = TypedColumn::of_kind(ColumnKind::Str);
  for (const std::string& text : texts) EXPECT_TRUE(column.push(Value::string(text)).has_value());
  return column;
}

std::vector<std::uint32_t> every_row(const TypedColumn& column) {
  std::vector<std::uint32_t> rows(column.row_count());
  for (std::uint32_t row = 0; row < rows.size(); ++row) rows[row] = row;
  return rows;
}

TEST(TextExtremes, EveryPairOrdersAsItsBytes) {
  for (const std::string& a : kTrickyTexts) {
    for (const std::string& b : kTrickyTexts) {
      SCOPED_TRACE(fmt::format("{:?} then {:?}", a, b));
      const TypedColumn column = text_column({a, b});
      TextExtremes extremes;
      extremes.take(column, every_row(column));
      EXPECT_EQ(extremes.count(), 2U);
      EXPECT_EQ(extremes.least(), std::min<std::string_view>(a, b));
      EXPECT_EQ(extremes.greatest(), std::max<std::string_view>(a, b));
    }
  }
}

TEST(TextExtremes, RunsTakenInPartsKeepTheExtremesOfAll) {
  std::vector<std::string> texts = kTrickyTexts;
  std::ranges::reverse(texts);
  std::rotate(texts.begin(), texts.begin() + 7, texts.end());
  const TypedColumn column = text_column(texts);
  const std::vector<std::uint32_t> rows = every_row(column);
  TextExtremes extremes;
  for (std::size_t begin = 0; begin < rows.size(); begin += 5) {
    extremes.take(column, std::span(rows).subspan(begin, std::min<std::size_t>(5, rows.size() - begin)));
  }
  EXPECT_EQ(extremes.count(), texts.size());
  EXPECT_EQ(extremes.least(), *std::ranges::min_element(texts));
  EXPECT_EQ(extremes.greatest(), *std::ranges::max_element(texts));
}

TEST(TextExtremes, ReadsEditsAndSkipsNullsAndRowsPastTheEnd) {
  TypedColumn column = text_column({"mm", "kk", "pp"});
  column.push_null();
  ASSERT_TRUE(column.push(Value::string("nn")).has_value());
  // A text of another length than the stored one is kept as an edit, which wins.
  ASSERT_FALSE(column.set(1, Value::string("zzzzzzzzzzzz")));
  ASSERT_FALSE(column.set(2, Value::null()));
  const std::vector<std::uint32_t> rows = {0, 1, 2, 3, 4, 5, 900};
  TextExtremes extremes;
  extremes.take(column, rows);
  EXPECT_EQ(extremes.count(), 3U);
  EXPECT_EQ(extremes.least(), "mm");
  EXPECT_EQ(extremes.greatest(), "zzzzzzzzzzzz");
}

TEST(TextExtremes, TakesNothingFromAColumnOfAnotherKind) {
  TypedColumn column = TypedColumn::of_kind(ColumnKind::Int64);
  ASSERT_TRUE(column.push(Value::int64(4)).has_value());
  const std::vector<std::uint32_t> rows = {0};
  TextExtremes extremes;
  extremes.take(column, rows);
  EXPECT_EQ(extremes.count(), 0U);
  EXPECT_EQ(extremes.least(), "");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::match_clause
