/*
 * Builds small column files in a temporary folder, opens them through MmapColumnStore and checks
 * what comes back. ThreeRows gathers regions in a file fixture and records their places in a
 * ColumnTypeMeta; open() maps the file and hands both to the store, so a test can damage the meta
 * in between. The tests cover reads from columns with the overflow blob as fallback, absent
 * columns, and the refusal of region maps or string data that do not fit.
 */
#include "ombrel/graph/storage/mapped/mmap_column_store.hpp"

#include <gtest/gtest.h>

#include "ombrel/graph/storage/blob_builder.hpp"
#include "ombrel/graph/storage/column_file_fixture.hpp"

namespace ombrel::graph::storage::mapped {
namespace {

using datatypes::Value;
using testing::BlobBuilder;
using testing::ColumnFileFixture;
using testing::TempDir;

const InternedKey kAge = InternedKey::from_name("age");
const InternedKey kCity = InternedKey::from_name("city");
const InternedKey kNote = InternedKey::from_name("note");
// Ends the expected refusal texts below. They are compared whole, so a change in the store's
// wording must be matched here.
const std::string kRefusal = " (refusing to load — rebuild the graph or restore the file from backup)";

// Three rows: string ids, titles (row 1 null), an int64 age (row 2 null), a string city, and an
// overflow blob with a note in row 2 and an age in row 2.
struct ThreeRows {
  TempDir dir;
  ColumnFileFixture file;
  io::ColumnTypeMeta meta;

  ThreeRows() {
    meta.row_count = 3;
    meta.id_is_string = true;
    const auto ids = file.add_strings({"n0", "n1", "n2"});
    meta.id_str_data = ids.data;
    meta.id_str_offsets = ids.offsets;
    meta.id_nulls = ids.nulls;
    const auto titles = file.add_strings({"Zero", std::nullopt, "Twé"});
    meta.title_data = titles.data;
    meta.title_offsets = titles.offsets;
    meta.title_nulls = titles.nulls;
    // A flag of 1 marks a null row, so the 0 stored for row 2 is filler and must not be read as an
    // age.
    meta.fixed_cols.push_back({"int64", file.add(std::vector<std::int64_t>{30, 40, 0}),
                               file.add(std::vector<std::uint8_t>{0, 0, 1})});
    meta.str_cols.push_back(file.add_strings({"", "Oslo", std::nullopt}));
    // The index counts within the list for the column's kind: both are 0 because age is the first
    // fixed column and city the first string column.
    meta.col_map = {{kAge.value, "int64", 0}, {kCity.value, "string", 0}};
    testing::OverflowColumnsFixture overflow;
    overflow.add_row({});
    overflow.add_row({});
    // This age is reached only because the fixed age of row 2 is null. The note stands before the
    // age, which sets the order in which the row's properties are expected.
    overflow.add_row(BlobBuilder().prefixed("note", 6, {'h', 'i'}).fixed<std::int64_t>("age", 1, 77).bytes());
    meta.overflow_offsets = file.add(overflow.offsets);
    meta.overflow_data = file.add(overflow.data);
    meta.has_overflow = true;
  }
  // Uses the meta as it stands at the call, so changes made after construction take effect.
  std::expected<std::shared_ptr<const MmapColumnStore>, IoError> open() {
    return MmapColumnStore::open(file.map(dir), meta, "Person");
  }
};

TEST(MmapColumnStore, ReadsIdsTitlesCellsAndOverflow) {
  ThreeRows rows;
  const auto store = rows.open();
  ASSERT_TRUE(store) << store.error().message();
  const auto& s = **store;
  EXPECT_EQ(s.get_id(1), Value::string("n1"));
  EXPECT_EQ(s.id_field(2), StrField(StrBorrowed{"n2"}));
  EXPECT_EQ(s.get_title(0), Value::string("Zero"));
  EXPECT_FALSE(s.get_title(1));
  EXPECT_EQ(s.title_field(2), StrField(StrBorrowed{"Twé"}));
  EXPECT_EQ(s.get(1, kAge), Value::int64(40));
  // A cell that holds a number is told apart from a missing one, which gives StrMissing.
  EXPECT_EQ(s.str_field(0, kAge), StrField(StrNotString{}));
  EXPECT_EQ(s.get(0, kCity), Value::string("")) << "an empty text is not absent";
  EXPECT_EQ(s.get(1, kCity), Value::string("Oslo"));
  EXPECT_EQ(s.get(2, kAge), Value::int64(77)) << "a null cell falls through to the overflow blob";
  // Text found in the overflow blob comes back owned, while ids and titles are borrowed.
  EXPECT_EQ(s.str_field(2, kNote), StrField(StrOwned{"hi"}));
  EXPECT_FALSE(s.overflow_blob(0));
  // Row 3 equals the row count, so it is the first index out of range; it reads as absent instead
  // of failing.
  for (const InternedKey key : {kAge, kCity, kNote}) EXPECT_FALSE(s.get(3, key));
  EXPECT_FALSE(s.get_id(3));
  EXPECT_EQ(s.title_field(3), StrField(StrMissing{}));

  std::vector<KeyValue> props;
  // Both columns are null in row 2, so the properties come from the blob alone, in the order of
  // its entries.
  s.append_row_properties(2, props);
  EXPECT_EQ(props, (std::vector<KeyValue>{{kNote, Value::string("hi")}, {kAge, Value::int64(77)}}));
}

TEST(MmapColumnStore, FixedIdsAndAbsentColumns) {
  TempDir dir;
  ColumnFileFixture file;
  io::ColumnTypeMeta meta;
  meta.row_count = 2;
  meta.id_data = file.add(std::vector<std::int64_t>{5, 6});
  meta.id_nulls = file.add(std::vector<std::uint8_t>{0, 1});
  const auto store = MmapColumnStore::open(file.map(dir), meta, "T");
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->get_id(0), Value::int64(5));
  EXPECT_EQ((*store)->id_field(0), StrField(StrNotString{}));
  EXPECT_FALSE((*store)->get_id(1));
  EXPECT_FALSE((*store)->get_title(0)) << "an absent title column reads as null";

  // Only the nulls region is cleared; the id data stays in the meta, and opening still succeeds.
  meta.id_nulls = {};
  const auto no_nulls = MmapColumnStore::open(file.map(dir), meta, "T");
  ASSERT_TRUE(no_nulls);
  EXPECT_FALSE((*no_nulls)->get_id(0)) << "an id column without nulls region is absent";
}

TEST(MmapColumnStore, RefusesDamagedRegionMaps) {
  // Each case makes one change to an intact meta. The message is the complete expected text, so a
  // refusal for a different reason fails the test too.
  struct Case {
    const char* name;
    std::function<void(io::ColumnTypeMeta&, std::uint64_t file_size)> damage;
    std::string message;
  };
  // Messages about string columns open differently from those about other columns, hence the two
  // builders.
  const auto str_refusal = [&](const char* column, const char* detail) {
    return std::string("columns.bin string column 'Person.") + column + "' is corrupt: " + detail + kRefusal;
  };
  const auto col_refusal = [&](const char* column, const char* detail) {
    return std::string("columns.bin column 'Person.") + column + "' is corrupt: " + detail + kRefusal;
  };
  // The short lengths follow from three rows. End offsets and int64 cells take 8 bytes a row, so
  // 24 are needed and 16 is one row short; null flags take one byte a row, so 2 is one short as
  // well. The col_map index 4 is refused because there is one string column, which leaves 0 as the
  // only valid index.
  const Case cases[] = {
      {"title data past the file", [](auto& m, auto size) { m.title_data.offset = size; },
       str_refusal("__title__", "data region extends past the file")},
      {"overflowing offsets region", [](auto& m, auto) { m.title_offsets.offset = UINT64_MAX; },
       str_refusal("__title__", "offsets region overflows usize")},
      {"short offsets", [](auto& m, auto) { m.str_cols[0].offsets.len = 16; },
       str_refusal("str_col[0]", "offsets region too small for the row count")},
      {"short fixed data", [](auto& m, auto) { m.fixed_cols[0].data.len = 16; },
       col_refusal("fixed_col[0]", "data region too small for the row count")},
      {"short fixed nulls", [](auto& m, auto) { m.fixed_cols[0].nulls.len = 2; },
       col_refusal("fixed_col[0]", "nulls region too small for the row count")},
      {"col_map index", [](auto& m, auto) { m.col_map[1].idx = 4; },
       col_refusal("col_map[1]", "column index 4 is not below 1")},
      {"fixed reference to a text type", [](auto& m, auto) { m.fixed_cols[0].col_type_str = "string"; },
       col_refusal("fixed_col[0]", "a text type name on a fixed-width column")},
      {"overflow data past the file", [](auto& m, auto size) { m.overflow_data.len = size; },
       col_refusal("__overflow__", "overflow data region extends past the file")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case keeps one case's damage out of the next.
    ThreeRows rows;
    c.damage(rows.meta, rows.file.size());
    const auto store = rows.open();
    ASSERT_FALSE(store);
    EXPECT_TRUE(io::has_kind(store.error(), io::IoKind::InvalidData));
    EXPECT_EQ(store.error().message(), c.message);
  }
}

TEST(MmapColumnStore, ValidatesStringColumns) {
  TempDir dir;
  ColumnFileFixture file;
  const auto good = file.add_strings({"a", "é"});
  const auto bad_utf8 = file.add_text("\xFF");
  // Each offset is the end of its row's text. The good data is "aé", with é in bytes 1 and 2, so
  // an end of 2 for row 0 falls inside é.
  const auto split_ends = file.add(std::vector<std::uint64_t>{2, 3});
  // Row 1 would end at 0, before row 0's end at 1.
  const auto shrinking = file.add(std::vector<std::uint64_t>{1, 0});
  auto mapping = file.map(dir);
  // This is a view into the mapping, which must stay alive for as long as the checks run.
  const std::span<const std::uint8_t> bytes(mapping->data(), mapping->size());
  // Turns success into an empty string, so one comparison covers both the outcome and the message.
  const auto check = [&](const io::RegionMeta& data, const io::RegionMeta& offsets, std::uint32_t rows) {
    auto result = validate_str_column(bytes, rows, data, offsets, good.nulls, "T", "str_col[0]");
    return result ? std::string() : result.error().message();
  };
  const std::string prefix = "columns.bin string column 'T.str_col[0]' is corrupt: ";
  EXPECT_EQ(check(good.data, good.offsets, 2), "");
  EXPECT_EQ(validate_str_column(bytes, 5, {}, {}, {}, "T", "c").has_value(), true) << "all regions empty: absent";
  EXPECT_EQ(check(good.data, split_ends, 2), prefix + "offset at row 0 splits a UTF-8 code point" + kRefusal);
  EXPECT_EQ(check(good.data, shrinking, 2), prefix + "non-monotonic or out-of-range offset at row 1" + kRefusal);
  // With no rows there are no offsets to check, yet the data region must still be valid UTF-8.
  EXPECT_EQ(check(bad_utf8, {bad_utf8.offset, 0}, 0),
            prefix + "invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0" + kRefusal);
}

}  // namespace
}  // namespace ombrel::graph::storage::mapped
