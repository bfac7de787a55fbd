/*
 * Checks a column that keeps its cells in one typed layout: fixed-width values with null flags,
 * text with offsets, or mixed values. Most tests build a column from a type name, push or set
 * values and read them back, at times looking at the raw cells too. A push or a spill to files
 * gives a result that is true on success, but set gives one that is true on failure, hence
 * EXPECT_FALSE around the calls to set that should work. Later tests spill columns to files,
 * inject file faults and share columns between holders, and expect readings to hold throughout.
 */
#include "ombrel/graph/storage/column_store/typed_column.hpp"

#include <gtest/gtest.h>

#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::storage::column_store {
namespace {

using datatypes::Date;
using testing::TempDir;

// The result of from_civil is dereferenced without a check, so pass only real calendar dates.
Value date(int y, unsigned m, unsigned d) { return Value::date_time(*Date::from_civil(y, m, d)); }

TEST(TypedColumn, KindFromTypeName) {
  // Letter case does not matter for the names that are known. Near misses such as int32, float and
  // text, and the empty name, fall back to Mixed rather than failing or picking the closest kind.
  const std::pair<const char*, ColumnKind> cases[] = {
      {"INT64", ColumnKind::Int64}, {"Boolean", ColumnKind::Bool}, {"DateTime", ColumnKind::Date},
      {"string", ColumnKind::Str},  {"uniqueid", ColumnKind::UniqueId}, {"int32", ColumnKind::Mixed},
      {"float", ColumnKind::Mixed}, {"text", ColumnKind::Mixed},    {"", ColumnKind::Mixed}};
  for (const auto& [name, kind] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(TypedColumn::from_type_str(name).kind(), kind);
  }
}

TEST(TypedColumn, PushAcceptsOnlyFittingKinds) {
  // The field read is what row 0 gives after the push. It is empty both for a refused value, which
  // adds no row, and for an accepted null, which adds one.
  struct Case {
    const char* type;
    Value value;
    bool accepted;
    std::optional<Value> read;
  };
  // Conversion goes one way: the integer 7 is widened to 7.0 in a float64 column, while 1.5 is
  // refused by an int64 column. Null fits a typed column whatever its kind.
  const Case cases[] = {
      {"float64", Value::int64(7), true, Value::float64(7.0)},
      {"int64", Value::float64(1.5), false, std::nullopt},
      {"uniqueid", Value::int64(1), false, std::nullopt},
      {"uniqueid", Value::unique_id(9), true, Value::unique_id(9)},
      {"bool", Value::boolean(true), true, Value::boolean(true)},
      {"date", Value::timestamp({}), false, std::nullopt},
      {"date", date(2000, 1, 1), true, date(2000, 1, 1)},
      {"string", Value::int64(1), false, std::nullopt},
      {"mixed", Value::list({Value::int64(1)}), true, Value::list({Value::int64(1)})},
      {"int64", Value::null(), true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::string(c.value.type_name()));
    auto column = TypedColumn::from_type_str(c.type);
    const auto pushed = column.push(c.value);
    EXPECT_EQ(pushed.has_value(), c.accepted);
    if (!pushed) {
      EXPECT_FALSE(pushed.error().has_value()) << "a kind mismatch carries no I/O error";
    }
    // A refused push must leave no half-added row behind, so the count stays at 0.
    EXPECT_EQ(column.row_count(), c.accepted ? 1u : 0u);
    EXPECT_EQ(column.get(0), c.read);
  }
}

TEST(TypedColumn, DateCellsCountDaysFromTheEpoch) {
  auto column = TypedColumn::from_type_str("date");
  for (const Value& d : {date(1970, 1, 1), date(1969, 12, 31), date(2000, 1, 1)}) ASSERT_TRUE(column.push(d));
  const auto& cells = std::get<FixedCells<std::int32_t>>(column.cells());
  // The day count is signed, so the day before the epoch is -1. For 2000-01-01 it is 30 years of
  // 365 days, 10950, plus the 7 leap days from 1972 to 1996, which makes 10957.
  EXPECT_EQ(cells.data.to_vec(), (std::vector<std::int32_t>{0, -1, 10957}));
  EXPECT_EQ(column.get(1), date(1969, 12, 31));
}

TEST(TypedColumn, StringNullRepeatsTheLastOffset) {
  auto column = TypedColumn::from_type_str("string");
  ASSERT_TRUE(column.push(Value::string("ab")));
  ASSERT_TRUE(column.push(Value::null()));
  const auto& cells = std::get<StrCells>(column.cells());
  // Row i spans offsets i to i+1, so there is one offset more than there are rows. "ab" takes 0 to
  // 2 and the null takes 2 to 2, the same span as an empty string; the null flag tells the two
  // apart.
  EXPECT_EQ(cells.offsets.to_vec(), (std::vector<std::uint64_t>{0, 2, 2}));
  EXPECT_EQ(cells.nulls.to_vec(), (std::vector<std::uint8_t>{0, 1}));
  EXPECT_FALSE(column.get(1));
  EXPECT_EQ(column.str_field(1), StrField(StrMissing{}));
  EXPECT_EQ(column.str_field(0), StrField(StrBorrowed{"ab"}));
}

TEST(TypedColumn, StringSetOverwritesInPlaceOrRecordsAnEdit) {
  auto column = TypedColumn::from_type_str("string");
  ASSERT_TRUE(column.push(Value::string("abc")));
  ASSERT_TRUE(column.push(Value::string("tail")));
  const auto& cells = std::get<StrCells>(column.cells());

  // Three bytes replace three bytes, so the text fits its old span and no edit is needed.
  EXPECT_FALSE(column.set(0, Value::string("xyz")));
  EXPECT_TRUE(cells.edits.empty());
  EXPECT_EQ(column.get(0), Value::string("xyz"));

  // Four bytes do not fit the span of three. Writing them in place would run into "tail", so the
  // new text is kept as an edit and the offsets of row 1 stay valid.
  EXPECT_FALSE(column.set(0, Value::string("abcd")));
  EXPECT_EQ(cells.edits.size(), 1u);
  EXPECT_EQ(column.get(0), Value::string("abcd"));
  EXPECT_EQ(column.get(1), Value::string("tail"));

  // Setting null must drop the edit as well, or the row would have replacement text while flagged
  // as null.
  EXPECT_FALSE(column.set(0, Value::null()));
  EXPECT_TRUE(cells.edits.empty());
  EXPECT_FALSE(column.get(0));

  // "other" is longer than "tail", so this makes an edit for row 1, which truncation then has to
  // remove along with the row.
  EXPECT_FALSE(column.set(1, Value::string("other")));
  column.truncate_rows(0);
  EXPECT_TRUE(cells.edits.empty());
  EXPECT_EQ(column.row_count(), 0u);
  EXPECT_TRUE(column.set(5, Value::string("x"))) << "a row past the end is not stored";
}

TEST(TypedColumn, MixedCellsAsText) {
  auto column = TypedColumn::mixed({Value::string("t"), Value::int64(3), Value::null()});
  EXPECT_EQ(column.str_field(0), StrField(StrBorrowed{"t"}));
  EXPECT_EQ(column.str_field(1), StrField(StrNotString{}));
  EXPECT_EQ(column.str_field(2), StrField(StrMissing{}));
  EXPECT_FALSE(column.get(2));
  auto ints = TypedColumn::from_type_str("int64");
  ASSERT_TRUE(ints.push(Value::int64(1)));
  // A present value of another kind answers StrNotString, while a row past the end answers
  // StrMissing, just as a null does.
  EXPECT_EQ(ints.str_field(0), StrField(StrNotString{}));
  EXPECT_EQ(ints.str_field(1), StrField(StrMissing{}));
}

TEST(TypedColumn, SpillsToFilesAndReadsTheSame) {
  // Declared before the columns, so it is destroyed after them and the directory outlives their
  // use of its files.
  TempDir dir;
  auto ages = TypedColumn::from_type_str("int64");
  for (std::int64_t v : {30, 40, 50}) ASSERT_TRUE(ages.push(Value::int64(v)));
  ASSERT_TRUE(ages.materialize_to_file(dir.path(), "age"));
  // The files are sized by capacity, not by rows: three rows get 64 slots, which is 64 * 8 = 512
  // bytes of values and 64 one-byte null flags.
  EXPECT_EQ(std::filesystem::file_size(dir / "age.i64"), 512u);
  EXPECT_EQ(std::filesystem::file_size(dir / "age.null"), 64u);
  EXPECT_EQ(ages.get(2), Value::int64(50));
  EXPECT_EQ(ages.heap_bytes(), 0u);
  ASSERT_TRUE(ages.push(Value::int64(60)));
  EXPECT_FALSE(ages.set(0, Value::int64(31)));
  EXPECT_EQ(ages.get(0), Value::int64(31));
  EXPECT_EQ(ages.get(3), Value::int64(60));

  auto names = TypedColumn::from_type_str("string");
  ASSERT_TRUE(names.push(Value::string("ann")));
  ASSERT_TRUE(names.materialize_to_file(dir.path(), "name"));
  // This text is far larger than the three bytes spilled so far, so the push has to extend the
  // file-backed text and still read back whole.
  ASSERT_TRUE(names.push(Value::string(std::string(5000, 'z'))));
  EXPECT_EQ(names.get(1), Value::string(std::string(5000, 'z')));
  EXPECT_FALSE(names.set(0, Value::string("bob"))) << "mapped text is changed through an edit";
  EXPECT_EQ(names.get(0), Value::string("bob"));

  auto mixed = TypedColumn::mixed({Value::int64(1)});
  ASSERT_TRUE(mixed.materialize_to_file(dir.path(), "m"));
  EXPECT_FALSE(std::filesystem::exists(dir / "m.null"));
}

TEST(TypedColumn, FailedGrowthOfASpilledColumn) {
  TempDir dir;
  auto column = TypedColumn::from_type_str("int64");
  ASSERT_TRUE(column.push(Value::int64(1)));
  ASSERT_TRUE(column.materialize_to_file(dir.path(), "c"));
  // Fills the 64 slots that the spilled file starts with, so that the next push is the first one
  // that must resize the file and meets the fault.
  for (std::int64_t v = 2; v <= 64; ++v) ASSERT_TRUE(column.push(Value::int64(v)));
  {
    mapped::ScopedFileFault fault(mapped::FileOp::Resize);
    const auto pushed = column.push(Value::int64(65));
    ASSERT_FALSE(pushed);
    EXPECT_TRUE(pushed.error().has_value());
    EXPECT_EQ(column.row_count(), 64u);
    // Called while the fault is still active. Unlike push it has no failure to hand back here, so
    // the row must be added some other way: the column becomes mixed and keeps its 64 values.
    column.push_null();
  }
  EXPECT_EQ(column.kind(), ColumnKind::Mixed) << "push_null turns the column mixed when it cannot grow";
  EXPECT_EQ(column.row_count(), 65u);
  EXPECT_EQ(column.get(63), Value::int64(64));
  EXPECT_FALSE(column.get(64));

  auto text = TypedColumn::from_type_str("string");
  ASSERT_TRUE(text.push(Value::string("a")));
  ASSERT_TRUE(text.materialize_to_file(dir.path(), "t"));
  // The fault starts after the spill, so it hits only the push below. That push must undo all its
  // partial work: one row means one byte of text and two offsets, and a leftover in either array
  // would misplace the next string.
  mapped::ScopedFileFault fault(mapped::FileOp::Map);
  ASSERT_FALSE(text.push(Value::string(std::string(5000, 'q'))));
  EXPECT_EQ(text.row_count(), 1u);
  EXPECT_EQ(std::get<StrCells>(text.cells()).data.len(), 1u);
  EXPECT_EQ(std::get<StrCells>(text.cells()).offsets.len(), 2u);
}

TEST(TypedColumn, CopyOnWriteForAppend) {
  auto shared = std::make_shared<TypedColumn>(TypedColumn::from_type_str("int64"));
  ASSERT_TRUE(shared->push(Value::int64(1)));
  // The second holder makes the column shared, which forces make_mut_for_append to put a copy into
  // shared and leave the old column to other_holder.
  const auto other_holder = shared;
  TypedColumn& own = TypedColumn::make_mut_for_append(shared, Value::int64(2));
  ASSERT_TRUE(own.push(Value::int64(2)));
  EXPECT_NE(shared, other_holder);
  EXPECT_EQ(other_holder->row_count(), 1u);
  // Two rows sit in four slots, so the copy can take further appends before it has to grow.
  EXPECT_EQ(std::get<FixedCells<std::int64_t>>(own.cells()).data.capacity(), 4u);
  TypedColumn& same = TypedColumn::make_mut_for_append(shared, Value::int64(3));
  EXPECT_EQ(&same, shared.get()) << "an unshared column is used as it is";
}


// A column that never held a null is read without its null flags; every way a null can enter
// must be seen, and a copy must keep what its original knows.
TEST(TypedColumn, ACellMadeNullReadsAsAbsentOnEveryRoad) {
  struct Case {
    const char* type;
    Value first;
    Value second;
  };
  const Case cases[] = {{"int64", Value::int64(5), Value::int64(6)},
                        {"float64", Value::float64(0.5), Value::float64(1.5)},
                        {"bool", Value::boolean(true), Value::boolean(false)},
                        {"date", date(2001, 2, 3), date(2002, 3, 4)},
                        {"uniqueid", Value::unique_id(7), Value::unique_id(8)},
                        {"string", Value::string("a"), Value::string("bc")}};
  // Reads a cell by each route at once and fails if they disagree on its presence, so a route that
  // skips the null flags wrongly is caught even when get is right.
  const auto reads = [](const TypedColumn& column, std::uint32_t row) {
    const std::optional<Value> value = column.get(row);
    EXPECT_EQ(column.has_value(row), value.has_value()) << "row " << row;
    if (column.kind() == ColumnKind::Str) {
      EXPECT_EQ(column.text_at(row).has_value(), value.has_value()) << "row " << row;
    }
    return value;
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto shared = std::make_shared<TypedColumn>(TypedColumn::from_type_str(c.type));
    EXPECT_FALSE(shared->may_hold_nulls()) << "an empty column holds no null";
    ASSERT_TRUE(shared->push(c.first));
    ASSERT_TRUE(shared->push(c.second));
    EXPECT_FALSE(shared->may_hold_nulls());
    EXPECT_EQ(reads(*shared, 1), c.second);
    EXPECT_FALSE(reads(*shared, 2)) << "past the end";
    const TypedColumn before = shared->clone();

    EXPECT_FALSE(shared->set(1, Value::null()));
    EXPECT_FALSE(reads(*shared, 1)) << "set to null";
    EXPECT_EQ(reads(before, 1), c.second) << "a copy taken before keeps its value";
    EXPECT_FALSE(reads(shared->clone(), 1)) << "a copy taken after";
    // Holding a second reference makes the next call copy the column, which tests that the copy
    // knows about the null already set in row 1.
    const auto other_holder = shared;
    TypedColumn& appended = TypedColumn::make_mut_for_append(shared, c.first);
    ASSERT_NE(&appended, other_holder.get());
    EXPECT_FALSE(reads(appended, 1)) << "a copy made for appending";
    // The type name serves as the file name, so the cases do not write over each other's files in
    // the shared directory.
    ASSERT_TRUE(appended.materialize_to_file(dir.path(), c.type));
    EXPECT_FALSE(reads(appended, 1)) << "spilled to files";
    appended.truncate_rows(1);
    EXPECT_EQ(reads(appended, 0), c.first);

    TypedColumn pushed = TypedColumn::from_type_str(c.type);
    ASSERT_TRUE(pushed.push(c.first));
    ASSERT_TRUE(pushed.push(Value::null()));
    pushed.push_null();
    EXPECT_TRUE(pushed.may_hold_nulls());
    EXPECT_FALSE(reads(pushed, 1)) << "pushed null";
    EXPECT_FALSE(reads(pushed, 2)) << "push_null";
  }
  // The first list holds the values and the second the null flags. No push or set ran here, so the
  // null in row 0 can be known only from the flags.
  const TypedColumn made(FixedCells<std::int64_t>{mapped::MmapOrVec<std::int64_t>::from_vec({0, 4}),
                                                  mapped::MmapOrVec<std::uint8_t>::from_vec({1, 0})});
  EXPECT_TRUE(made.may_hold_nulls()) << "a column made from cells reads its flags";
  EXPECT_FALSE(reads(made, 0));
  EXPECT_EQ(reads(made, 1), Value::int64(4));
}


// The count of a range's present rows is the sum of has_value over it, for every kind, before
// and after a null enters, spilled to files, and for ranges reaching past the last row.
TEST(TypedColumn, CountPresentCountsWhatHasValueAnswers) {
  struct Case {
    const char* type;
    Value value;
  };
  const Case cases[] = {{"int64", Value::int64(5)},   {"float64", Value::float64(0.5)},
                        {"bool", Value::boolean(true)}, {"string", Value::string("ab")},
                        {"mixed", Value::int64(3)}};
  // Tries each half-open range with both ends up to two past the last row, empty ranges included.
  // For 11 rows that is 14 * 15 / 2 = 105 ranges. A failed ASSERT leaves just this lambda, and the
  // calling test goes on.
  const auto every_range_agrees = [](const TypedColumn& column, std::uint32_t rows) {
    for (std::uint32_t first = 0; first <= rows + 2; ++first) {
      for (std::uint32_t end = first; end <= rows + 2; ++end) {
        std::uint64_t expected = 0;
        for (std::uint32_t row = first; row < end; ++row) expected += column.has_value(row) ? 1 : 0;
        ASSERT_EQ(column.count_present(first, end), expected) << "rows " << first << ".." << end;
      }
    }
  };
  TempDir dir;
  constexpr std::uint32_t kRows = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TypedColumn column = TypedColumn::from_type_str(c.type);
    for (std::uint32_t row = 0; row < kRows; ++row) ASSERT_TRUE(column.push(c.value));
    every_range_agrees(column, kRows);
    EXPECT_EQ(column.count_present(0, kRows), kRows) << "no null yet";
    EXPECT_FALSE(column.set(3, Value::null()));
    EXPECT_FALSE(column.set(4, Value::null()));
    column.push_null();
    ASSERT_TRUE(column.push(c.value));
    every_range_agrees(column, kRows + 2);
    // Of the 13 rows, 3, 4 and 11 are null, which leaves 10.
    EXPECT_EQ(column.count_present(0, kRows + 2), kRows - 1);
    ASSERT_TRUE(column.materialize_to_file(dir.path(), c.type));
    every_range_agrees(column, kRows + 2);
  }
  // The flag 2 must count as one null. Subtracting the sum of the flags from the row count would
  // give 4 - 3 = 1 instead of 2.
  const TypedColumn made(FixedCells<std::int64_t>{mapped::MmapOrVec<std::int64_t>::from_vec({0, 4, 0, 7}),
                                                  mapped::MmapOrVec<std::uint8_t>::from_vec({1, 0, 2, 0})});
  every_range_agrees(made, 4);
  EXPECT_EQ(made.count_present(0, 4), 2u) << "any flag but 0 is a null";
}

}  // namespace
}  // namespace ombrel::graph::storage::column_store
