/*
 * Checks the packed byte form of a column store from both ends: what the writer emits, and what
 * the loader accepts, refuses or moves into spill files. A packed store is a u32 record count
 * followed by records, each a name and a type tag with u16 lengths and a payload with a u64
 * length. Round-trip tests write a store, load the bytes through the same interner and compare the
 * cells, while a separate small parser looks at the records in between. Damaged or unusual inputs
 * are laid out by hand with a byte writer. The row count is not in the bytes, so each load has to
 * be told it.
 */
#include "ombrel/graph/storage/column_store/packed_columns.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "ombrel/datatypes/calendar.hpp"
#include "ombrel/datatypes/codec/value_codec.hpp"
#include "ombrel/datatypes/prop_map.hpp"
#include "ombrel/graph/storage/blob_builder.hpp"
#include "ombrel/graph/storage/column_file_fixture.hpp"
#include "ombrel/graph/storage/string_interner.hpp"

namespace ombrel::graph::storage::column_store {
namespace {

using ByteVector = std::vector<std::uint8_t>;
using testing::TempDir;

// Appends little-endian fields, to lay out packed stores by hand.
struct ByteWriter {
  ByteVector bytes;
  // The width of T is the width of the field, so calls with a literal spell the type out:
  // le<std::uint64_t>(5) writes eight bytes where a plain le(5) would write an int.
  template <class T>
  ByteWriter& le(T value) {
    const std::size_t at = bytes.size();
    bytes.resize(at + sizeof(T));
    std::memcpy(bytes.data() + at, &value, sizeof(T));
    return *this;
  }
  // Writes the elements with no count before them, as the column payloads need: the loader works
  // out how many there are from the row count.
  template <class T>
  ByteWriter& all(const std::vector<T>& values) {
    for (const T& value : values) le(value);
    return *this;
  }
  ByteWriter& raw(std::string_view text) {
    for (const char c : text) bytes.push_back(static_cast<std::uint8_t>(c));
    return *this;
  }
  // The length counts bytes, not characters, so "age" takes 2 + 3 bytes and a text with "ñ" counts
  // two for that letter.
  ByteWriter& short_text(std::string_view text) { return le(static_cast<std::uint16_t>(text.size())).raw(text); }
  // One column record with a payload length that matches the payload.
  ByteWriter& record(std::string_view name, std::string_view tag, const ByteVector& payload) {
    // A record named "age" with tag "int64" and a 27-byte payload takes 5 + 7 + 8 + 27 = 47 bytes.
    // Cases that need a false length write these fields themselves instead of calling this.
    short_text(name).short_text(tag).le<std::uint64_t>(payload.size());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return *this;
  }
};

// One packed store of the given records.
ByteVector store_of(const std::vector<std::tuple<std::string, std::string, ByteVector>>& records) {
  ByteWriter out;
  out.le(static_cast<std::uint32_t>(records.size()));
  for (const auto& [name, tag, payload] : records) out.record(name, tag, payload);
  return out.bytes;
}

struct ParsedRecord {
  std::string name;
  std::string tag;
  ByteVector payload;
};

// The records of a packed store, read independently of the reader under test.
std::vector<ParsedRecord> parse(const ByteVector& bytes) {
  std::vector<ParsedRecord> out;
  // Starts behind the four bytes of the record count, which is read on its own below. Both lambdas
  // move this position forward, so the order of their calls is the layout of the format.
  std::size_t p = 4;
  auto take = [&](std::size_t n) {
    ByteVector part(bytes.begin() + static_cast<std::ptrdiff_t>(p), bytes.begin() + static_cast<std::ptrdiff_t>(p + n));
    p += n;
    return part;
  };
  // Copies the field into the low bytes of a zeroed 64-bit value, so one lambda serves the 2-byte
  // and the 8-byte lengths on a machine that stores the low byte first.
  auto number = [&](std::size_t width) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data() + p, width);
    p += width;
    return value;
  };
  std::uint32_t count = 0;
  std::memcpy(&count, bytes.data(), 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    ParsedRecord record;
    // The argument number(2) is evaluated before take runs, so the position already stands on the
    // first byte of the text when take copies it.
    const ByteVector name = take(number(2));
    record.name.assign(name.begin(), name.end());
    const ByteVector tag = take(number(2));
    record.tag.assign(tag.begin(), tag.end());
    record.payload = take(number(8));
    out.push_back(std::move(record));
  }
  // The records must use up the bytes exactly. A wrong length field or stray bytes after the last
  // record would show here.
  EXPECT_EQ(p, bytes.size());
  return out;
}

// A missing record gives a text that no tag in these tests equals, so the comparison fails with a
// readable message.
std::string tag_of(const ByteVector& bytes, std::string_view name) {
  for (const auto& record : parse(bytes)) {
    if (record.name == name) return record.tag;
  }
  return "<absent>";
}

Value date(std::int64_t days) { return Value::date_time(*datatypes::Date::from_days(days)); }

class PackedColumnsTest : public ::testing::Test {
 protected:
  InternedKey key(std::string_view name) { return *interner_.get_or_intern(name); }
  std::shared_ptr<const TypeSchema> schema_of(std::vector<std::string_view> names) {
    auto schema = std::make_shared<TypeSchema>();
    for (const auto name : names) (void)schema->add_key(key(name));
    return schema;
  }
  ColumnStore make(std::vector<std::string_view> names, const DeclaredTypes& declared) {
    return *ColumnStore::create(schema_of(std::move(names)), declared, interner_);
  }
  // The id and title go in before the row, and a null is pushed as an entry too, which keeps both
  // columns as long as the store. A failed ASSERT leaves just this helper, not the test that
  // called it.
  void push(ColumnStore& store, Value id, Value title, std::vector<std::pair<std::string_view, Value>> cells) {
    std::vector<KeyValue> pairs;
    for (auto& [name, value] : cells) pairs.emplace_back(key(name), std::move(value));
    store.push_id(id);
    store.push_title(title);
    ASSERT_TRUE(store.push_row(pairs));
  }
  // Without a schema an empty one is used, so the columns come from the records in the order they
  // appear. No declared types are passed either, which leaves the tags to decide the kinds.
  std::expected<ColumnStore, IoError> load(const ByteVector& bytes, std::uint32_t rows,
                                           std::shared_ptr<const TypeSchema> schema = nullptr,
                                           const std::optional<std::filesystem::path>& spill_dir = std::nullopt) {
    if (!schema) schema = std::make_shared<TypeSchema>();
    return load_packed_with_codec(std::move(schema), {}, interner_, bytes, rows, spill_dir);
  }
  // Every row's id, title and properties agree between the stores.
  void expect_same_rows(const ColumnStore& want, const ColumnStore& got) {
    ASSERT_EQ(got.row_count(), want.row_count());
    std::vector<KeyValue> want_props, got_props;
    for (std::uint32_t r = 0; r < want.row_count(); ++r) {
      SCOPED_TRACE(r);
      want.row_properties_into(r, want_props);
      got.row_properties_into(r, got_props);
      // The order of a row's properties is not part of the comparison: it depends on the slots,
      // and on whether a value sits in a column or in the overflow. Sorting by key removes that
      // difference.
      std::sort(want_props.begin(), want_props.end(), [](auto& a, auto& b) { return a.first < b.first; });
      std::sort(got_props.begin(), got_props.end(), [](auto& a, auto& b) { return a.first < b.first; });
      EXPECT_EQ(got_props, want_props);
      for (const auto& [k, value] : want_props) EXPECT_EQ(got.get_cow(r, k), value);
    }
  }
  StringInterner interner_;
};

// Five rows of every column kind, a string column with an edit that does not fit in place,
// ids, titles and an overflow blob in row 1.
class EveryKindStore : public PackedColumnsTest {
 protected:
  // Rows leave out different properties, so each column but the Mixed one and "n" is mostly nulls,
  // and zero-like values such as "", false and unique id 0 appear beside real nulls to show that
  // the two stay apart.
  EveryKindStore() : store_(make({"n", "f", "u", "b", "d", "s", "m"}, declared())) {
    const Value list = Value::list({Value::int64(1), Value::string("x")});
    const Value map = Value::map(datatypes::PropMap::from_pairs({{"k", Value::boolean(true)}}));
    push(store_, Value::int64(100), Value::string("zero"),
         {{"n", Value::int64(-3)}, {"f", Value::float64(1.5)}, {"u", Value::unique_id(7)}, {"b", Value::boolean(true)},
          {"d", date(-40)}, {"s", Value::string("añb")}, {"m", list}});
    push(store_, Value::int64(101), Value::null(), {{"n", Value::int64(4)}, {"m", map}});
    push(store_, Value::int64(102), Value::string("two"),
         {{"n", Value::int64(5)}, {"b", Value::boolean(false)}, {"s", Value::string("")}, {"m", Value::int64(9)}});
    push(store_, Value::int64(103), Value::string("three"), {{"s", Value::string("old")}, {"d", date(19000)}});
    push(store_, Value::int64(104), Value::string("four"), {{"n", Value::int64(6)}, {"u", Value::unique_id(0)}});
    // Replacing 3 bytes of text with 11 cannot be done in place, and the next line nulls an empty
    // string. The writer has to fold both edits into the string column it emits.
    EXPECT_TRUE(store_.set(3, key("s"), Value::string("much longer")).value());
    EXPECT_TRUE(store_.set(2, key("s"), Value::null()).value());
    testing::OverflowColumnsFixture overflow;
    // The overflow needs one entry for each row, in row order, even when it is empty: one before
    // the blob, the blob for row 1, then three more to reach five.
    overflow.add_row({});
    overflow.add_row(testing::BlobBuilder().prefixed("extra", 6, {'h', 'i'}).fixed<std::int64_t>("other", 1, 8).bytes());
    for (int r = 2; r < 5; ++r) overflow.add_row({});
    store_.set_overflow(MmapOrVec<std::uint64_t>::from_vec(overflow.offsets), MmapBytes::from_vec(overflow.data));
  }
  // "m" is left out on purpose: with no declared type its column is Mixed, the one kind that can
  // hold the list, the map and the integer.
  static DeclaredTypes declared() {
    return {{"n", "int64"}, {"f", "float64"}, {"u", "uniqueid"}, {"b", "bool"}, {"d", "date"}, {"s", "string"}};
  }
  ColumnStore store_;
};

TEST_F(EveryKindStore, RoundTripsWithAndWithoutDeltaEncoding) {
  // The flag may change how integers are stored but not what is read back, so the same checks run
  // on both forms.
  for (const bool delta : {true, false}) {
    SCOPED_TRACE(delta);
    const auto bytes = write_packed_with_codec(store_, interner_, delta);
    ASSERT_TRUE(bytes) << bytes.error().message();
    EXPECT_EQ(tag_of(*bytes, "n"), delta ? "int64d" : "int64");
    EXPECT_EQ(tag_of(*bytes, "__id__"), delta ? "int64d" : "int64");
    EXPECT_EQ(tag_of(*bytes, "__title__"), "string");
    EXPECT_EQ(tag_of(*bytes, "__overflow_data__"), "raw");
    // Seven properties, the ids, the titles, and the overflow's offsets and data make eleven
    // records.
    EXPECT_EQ(parse(*bytes).size(), 11u);

    auto loaded = load(*bytes, store_.row_count(), store_.schema());
    ASSERT_TRUE(loaded) << loaded.error().message();
    expect_same_rows(store_, *loaded);
    for (const auto* name : {"n", "f", "u", "b", "d", "s", "m"}) {
      EXPECT_EQ(loaded->column(*loaded->schema()->slot_of(key(name)))->kind(),
                store_.column(*store_.schema()->slot_of(key(name)))->kind());
    }
    EXPECT_EQ(loaded->get_cow(3, key("s")), Value::string("much longer"));
    EXPECT_FALSE(loaded->get_cow(2, key("s")));
    EXPECT_EQ(loaded->get_cow(1, key("extra")), Value::string("hi"));
    for (std::uint32_t r = 0; r < 5; ++r) {
      EXPECT_EQ(loaded->id_column()->get(r), Value::int64(100 + r));
      EXPECT_EQ(loaded->title_column()->get(r), store_.title_column()->get(r));
    }
    // This compares pointers, not contents: when the records name no new property, the loaded
    // store keeps the very schema it was given and makes no copy.
    EXPECT_EQ(loaded->schema(), store_.schema()) << "no property outside the schema";
    loaded->set_row_removed(4, true);
    EXPECT_TRUE(loaded->is_removed(4)) << "every loaded row has a flag";
  }
}

TEST_F(EveryKindStore, OverflowEntriesSupersededByAColumnAreLeftOut) {
  // Row 1 already has "other" as 8 in its overflow blob. The set gives it a real column with 50,
  // so the writer must drop the blob's entry and keep "extra" beside it.
  ASSERT_TRUE(store_.set(1, key("other"), Value::int64(50)).value());
  const auto bytes = write_packed_with_codec(store_, interner_, true);
  ASSERT_TRUE(bytes);
  auto loaded = load(*bytes, 5, store_.schema());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->get_cow(1, key("other")), Value::int64(50));
  EXPECT_EQ(loaded->overflow_row_properties(1), (std::vector<KeyValue>{{key("extra"), Value::string("hi")}}));
}

TEST_F(PackedColumnsTest, DeltaEncodingIsChosenOnlyWhenSmaller) {
  struct Case {
    std::vector<std::int64_t> values;
    bool delta;
    std::string tag;
  };
  const std::int64_t big = std::int64_t(1) << 62;
  // Four fives take 4 varint bytes and 4 null bytes, 8 in total, against 4 * 8 + 4 = 36 in plain
  // form. Swings between 2^62 and -2^62 need ten bytes for each step, 44 against 36, so plain
  // wins. With no rows both forms are empty, and the tie goes to plain.
  const Case cases[] = {{{5, 5, 5, 5}, true, "int64d"},
                        {{5, 5, 5, 5}, false, "int64"},
                        {{big, -big, big, -big}, true, "int64"},
                        {{}, true, "int64"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag + std::to_string(c.values.size()));
    ColumnStore store = make({"v"}, {{"v", "int64"}});
    for (const std::int64_t v : c.values) push(store, Value::null(), Value::null(), {{"v", Value::int64(v)}});
    const auto bytes = write_packed_with_codec(store, interner_, c.delta);
    ASSERT_TRUE(bytes);
    const auto records = parse(*bytes);
    ASSERT_FALSE(records.empty());
    // Property columns are written ahead of the id and title records, so "v" is the first record.
    EXPECT_EQ(records[0].name, "v");
    EXPECT_EQ(records[0].tag, c.tag);
    auto loaded = load(*bytes, static_cast<std::uint32_t>(c.values.size()), store.schema());
    ASSERT_TRUE(loaded) << loaded.error().message();
    for (std::uint32_t r = 0; r < c.values.size(); ++r) EXPECT_EQ(loaded->get_cow(r, key("v")), Value::int64(c.values[r]));
  }
  ColumnStore fives = make({"v"}, {{"v", "int64"}});
  for (int i = 0; i < 4; ++i) push(fives, Value::null(), Value::null(), {{"v", Value::int64(5)}});
  // The first value counts as a step from zero, and the step 5 is stored zigzag as 10, or 0x0A.
  // The other three steps are 0, and the last four bytes are the null flags.
  EXPECT_EQ(parse(*write_packed_with_codec(fives, interner_, true))[0].payload, (ByteVector{0x0A, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(PackedColumnsTest, DeltasWrapAroundTheInt64Range) {
  const std::int64_t low = std::numeric_limits<std::int64_t>::min();
  const std::int64_t high = std::numeric_limits<std::int64_t>::max();
  ColumnStore store = make({"v"}, {{"v", "int64"}});
  // Steps are taken modulo 2^64: from high to low is 1 and from low to high is -1, one byte each,
  // while the steps into the first, fourth and fifth values need ten. Plain signed subtraction
  // would overflow here.
  for (const std::int64_t v : {high, low, high, std::int64_t(0), low}) {
    push(store, Value::null(), Value::null(), {{"v", Value::int64(v)}});
  }
  for (int i = 0; i < 40; ++i) push(store, Value::null(), Value::null(), {{"v", Value::null()}});
  const auto bytes = write_packed_with_codec(store, interner_, true);
  ASSERT_EQ(parse(*bytes)[0].tag, "int64d") << "the null rows' zero deltas keep the varints short";
  auto loaded = load(*bytes, store.row_count(), store.schema());
  ASSERT_TRUE(loaded) << loaded.error().message();
  expect_same_rows(store, *loaded);
}

TEST_F(PackedColumnsTest, EmptyStoreIsAZeroCountWithEveryRowPresent) {
  ColumnStore empty = make({}, {});
  const auto bytes = write_packed_with_codec(empty, interner_, true);
  EXPECT_EQ(*bytes, (ByteVector{0, 0, 0, 0}));
  // The bytes hold no records, so the three rows come from the argument alone. The push further
  // down must then land on row 3 and not on row 0.
  auto loaded = load(*bytes, 3, schema_of({"age"}));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->row_count(), 3u);
  for (std::uint32_t r = 0; r < 3; ++r) EXPECT_FALSE(loaded->get_cow(r, key("age")));
  EXPECT_EQ(loaded->column(0)->row_count(), 3u) << "a schema column missing from the bytes holds null rows";
  ASSERT_EQ(loaded->push_row(std::vector<KeyValue>{{key("age"), Value::int64(7)}}).value(), 3u);
  EXPECT_EQ(loaded->get_cow(3, key("age")), Value::int64(7));
  EXPECT_FALSE(loaded->get_cow(0, key("age")));
}

TEST_F(PackedColumnsTest, UnknownPropertiesExtendACopyOfTheSchemaAndLaterRecordsWin) {
  const auto schema = schema_of({"a"});
  ByteWriter one;
  // One row of an int64 column is its eight value bytes followed by one null flag, 0 for a value
  // that is present.
  one.le<std::int64_t>(1).le<std::uint8_t>(0);
  ByteWriter two;
  two.le<std::int64_t>(2).le<std::uint8_t>(0);
  // "b" comes first and last with different values. "a" keeps slot 0 from the schema passed in,
  // "b" is added behind it as slot 1, and its second record replaces the column instead of adding
  // a third.
  const ByteVector bytes = store_of({{"b", "int64", one.bytes}, {"a", "int64", one.bytes}, {"b", "int64", two.bytes}});
  auto loaded = load(bytes, 1, schema);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(schema->size(), 1u) << "the caller's schema is unchanged";
  EXPECT_EQ(loaded->schema()->slot_of(key("b")), 1);
  EXPECT_EQ(loaded->get_cow(0, key("a")), Value::int64(1));
  EXPECT_EQ(loaded->get_cow(0, key("b")), Value::int64(2));
  EXPECT_EQ(loaded->column_count(), 2u);
}

TEST_F(PackedColumnsTest, UnknownKindTagsAreMixedColumns) {
  const ByteVector list = *datatypes::codec::encode_bounded(std::vector<Value>{Value::int64(3), Value::string("t")});
  // Two bool values, 1 and 0, and then two null flags, 0 and 1: row 0 is true and row 1 is null.
  ByteWriter flag;
  flag.le<std::uint8_t>(1).le<std::uint8_t>(0).le<std::uint8_t>(0).le<std::uint8_t>(1);
  // The load starts from an empty schema, so x, y and z take slots 0, 1 and 2 in record order,
  // which is how the columns are addressed below.
  const ByteVector bytes = store_of({{"x", "MIXED", list}, {"y", "whatever", list}, {"z", "boolean", flag.bytes}});
  auto loaded = load(bytes, 2);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->get_cow(1, key("x")), Value::string("t"));
  EXPECT_EQ(loaded->column(1)->kind(), ColumnKind::Mixed);
  EXPECT_EQ(loaded->column(2)->kind(), ColumnKind::Bool);
  EXPECT_EQ(loaded->get_cow(0, key("z")), Value::boolean(true));
  EXPECT_FALSE(loaded->get_cow(1, key("z")));
}

TEST_F(PackedColumnsTest, CorruptInputsGiveExactInvalidDataTexts) {
  // Three values and four flags: 24 + 4 = 28 bytes, where three rows need 27. The values are split
  // off first, so the surplus is reported against the null part.
  ByteWriter int64_extra;
  int64_extra.all<std::int64_t>({1, 2, 3}).all<std::uint8_t>({0, 0, 0, 0});
  ByteWriter strings;  // offsets 0, 3, 5 over "añbc" (ñ is two bytes)
  strings.all<std::uint64_t>({0, 3, 5}).raw("a\xC3\xB1" "bc").all<std::uint8_t>({0, 0});
  // Keeps the two null flags correct for two rows, so each case built with it is wrong in its
  // offsets or text and nowhere else.
  auto string_with = [](std::vector<std::uint64_t> offsets, std::string_view text) {
    ByteWriter out;
    out.all(offsets).raw(text).all<std::uint8_t>({0, 0});
    return out.bytes;
  };
  const ByteVector two_values = *datatypes::codec::encode_bounded(std::vector<Value>{Value::int64(1), Value::null()});
  // A payload length of 2^64 - 1 would wrap around when added to the current position and pass a
  // simple end check, so the loader must notice the overflow itself.
  ByteWriter huge_record;
  huge_record.le<std::uint32_t>(1).short_text("age").short_text("int64").le<std::uint64_t>(~std::uint64_t(0));
  ByteWriter past_end;
  past_end.le<std::uint32_t>(1).short_text("age").short_text("int64").le<std::uint64_t>(5).raw("abcd");
  // These bytes stop right after the damaged text: names and tags are checked as they are read,
  // before the loader looks for the next field.
  ByteWriter bad_name;
  bad_name.le<std::uint32_t>(1).short_text("\xFF" "a");
  ByteWriter bad_tag;
  bad_tag.le<std::uint32_t>(1).short_text("age").short_text("in\xC3");
  ByteWriter many;
  many.le<std::uint32_t>(1000001);
  // Ten bytes that each have the continuation bit set. A 64-bit value fits in ten varint bytes at
  // most, so an eleventh would be too many, and the loader must stop here instead of reading on.
  ByteWriter over_long;
  over_long.all<std::uint8_t>({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81});
  struct Case {
    const char* what;
    ByteVector bytes;
    std::uint32_t rows;
    std::string message;
  };
  // The sizes follow from the row count. An int64 row takes 8 + 1 bytes, so 3 rows need 27; a date
  // row takes 4 + 1, so 2 need 10. A delta row needs at least one varint byte and one flag, so 3
  // need 6. Strings have one offset more than rows, so 2 rows need 24 bytes of offsets. In "string
  // rest" the last offset claims 4 text bytes, which with 2 flags makes 6 against the 5 present.
  const std::vector<Case> cases = {
      {"short count", {1, 0}, 0, "invalid packed column store: the payload ends 2 bytes short of its next field"},
      {"too many columns", many.bytes, 0, "packed column store declares too many columns"},
      {"name", bad_name.bytes, 0, "invalid column name: invalid utf-8 sequence of 1 bytes from index 0"},
      {"tag", bad_tag.bytes, 0, "invalid type tag: incomplete utf-8 byte sequence from index 2"},
      {"short record", ByteVector{1, 0, 0, 0, 3, 0, 'a'}, 0,
       "invalid packed column store: the payload ends 2 bytes short of its next field"},
      {"offset overflow", huge_record.bytes, 0, "packed column offset overflow"},
      {"truncated", past_end.bytes, 0, "packed column 'age' is truncated"},
      {"int64 extra byte", store_of({{"age", "int64", int64_extra.bytes}}), 3,
       "packed column 'age.null' has 4 bytes; expected 3"},
      {"int64 small", store_of({{"age", "int64", ByteVector(26)}}), 3, "column 'age' (int64): blob too small (26 < 27)"},
      {"date small", store_of({{"d", "datetime", ByteVector(9)}}), 2, "column 'd' (datetime): blob too small (9 < 10)"},
      {"bool nulls", store_of({{"b", "bool", ByteVector(5)}}), 2, "packed column 'b.null' has 3 bytes; expected 2"},
      {"delta small", store_of({{"n", "int64d", ByteVector(5)}}), 3,
       "delta-varint column has 5 bytes; 3 rows need at least 6"},
      {"delta over-long", store_of({{"n", "int64d", over_long.bytes}}), 1, "delta-varint column has an over-long varint"},
      {"delta mid-value", store_of({{"n", "int64d", ByteVector(6, 0x80)}}), 3, "delta-varint column ends mid-value"},
      {"delta trailing", store_of({{"n", "int64d", ByteVector(7)}}), 3,
       "delta-varint column has 4 trailing null bytes; expected 3"},
      {"string offsets", store_of({{"s", "string", ByteVector(23)}}), 2,
       "column 's' (string): blob too small for offsets (23 < 24)"},
      {"string size", store_of({{"s", "string", string_with({0, 0, ~std::uint64_t(0)}, "")}}), 2,
       "string data size overflow"},
      {"string rest", store_of({{"s", "string", string_with({0, 0, 4}, "abc")}}), 2,
       "column 's' (string): data+nulls has 5 bytes; expected 6"},
      {"string utf-8", store_of({{"s", "string", string_with({0, 1, 3}, "a\xC3(")}}), 2,
       "column 's' contains invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
      {"first offset", store_of({{"s", "string", string_with({3, 3, 5}, "a\xC3\xB1" "bc")}}), 2,
       "column 's' has invalid string offset at index 0"},
      {"split character", store_of({{"s", "string", string_with({0, 2, 5}, "a\xC3\xB1" "bc")}}), 2,
       "column 's' has invalid string offset at index 1"},
      {"mixed codec", store_of({{"x", "MIXED", ByteVector{5}}}), 1,
       "invalid packed column store: codec error for 'x': postcard-v1 decode failed: Hit the end of buffer, expected "
       "more data"},
      {"mixed trailing", store_of({{"x", "mixed", ByteVector{0, 0}}}), 0,
       "invalid packed column store: codec error for 'x': payload has 1 trailing bytes"},
      {"mixed length", store_of({{"x", "mixed", two_values}}), 3, "column 'x' (mixed) holds 2 values for 3 rows"},
      {"id length", store_of({{"__id__", "odd", two_values}}), 1, "column '__id__' (odd) holds 2 values for 1 rows"},
      {"overflow offsets", store_of({{"__overflow_offsets__", "raw", ByteVector(9)}}), 0,
       "packed column '__overflow_offsets__.off' has 9 bytes; expected 8"},
  };
  // Loading the undamaged payload first shows that the string cases fail through their damage and
  // not through the layout they share.
  ASSERT_TRUE(load(store_of({{"s", "string", strings.bytes}}), 2)) << "the sound string payload the cases damage";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto loaded = load(c.bytes, c.rows);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), c.message);
    EXPECT_TRUE(io::has_kind(loaded.error(), io::IoKind::InvalidData));
  }
}

TEST_F(PackedColumnsTest, StringOffsetsMustRiseInsideTheText) {
  // The payload carries three null flags, one more than in the previous test, because an offset in
  // the middle needs a neighbour on each side.
  auto payload = [](std::vector<std::uint64_t> offsets, std::string_view text) {
    ByteWriter out;
    out.all(offsets).raw(text).all<std::uint8_t>({0, 0, 0});
    return store_of({{"s", "string", out.bytes}});
  };
  struct Case {
    std::vector<std::uint64_t> offsets;
    std::string text;
    std::size_t index;
  };
  // In the first case offset 1 at index 2 falls below the 2 before it. In the second, 3 lies past
  // the two bytes of "ab", so index 1 is reported before the drop after it. In the third, 2 points
  // at the second byte of "ñ".
  const Case cases[] = {{{0, 2, 1, 3}, "abc", 2}, {{0, 3, 2, 2}, "ab", 1}, {{0, 2, 2, 3}, "a\xC3\xB1", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    const auto loaded = load(payload(c.offsets, c.text), 3);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), fmt::format("column 's' has invalid string offset at index {}", c.index));
  }
  // Equal neighbours are allowed and give an empty string: offsets 0, 1, 1, 3 split the text into
  // "a", "" and "ñ".
  const auto sound = load(payload({0, 1, 1, 3}, "a\xC3\xB1"), 3);
  ASSERT_TRUE(sound) << sound.error().message();
  EXPECT_EQ(sound->get_cow(1, key("s")), Value::string(""));
  EXPECT_EQ(sound->get_cow(2, key("s")), Value::string("\xC3\xB1"));
}

TEST_F(PackedColumnsTest, WriterFailuresReturnNoBytes) {
  ColumnStore store = make({}, {});
  Value nested = Value::int64(0);
  // 130 nested lists go past the codec's limit of 128 levels. The store itself takes the value,
  // and the failure comes when the column is written.
  for (int i = 0; i < 130; ++i) nested = Value::list({nested});
  // from_name computes the key without entering the name in the interner. The store works with the
  // key alone, but the writer needs the name for the record and cannot find it.
  const InternedKey ghost = InternedKey::from_name("never registered");
  ASSERT_TRUE(store.push_row(std::vector<KeyValue>{{key("deep"), nested}}));
  auto written = write_packed_with_codec(store, interner_, true);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "column codec error: postcard-v1 encode failed: Compound values are nested deeper than 128 levels");
  EXPECT_TRUE(io::has_kind(written.error(), io::IoKind::Other));

  ColumnStore unnamed = make({}, {});
  ASSERT_TRUE(unnamed.push_row(std::vector<KeyValue>{{ghost, Value::int64(1)}}));
  written = write_packed_with_codec(unnamed, interner_, true);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            fmt::format("InternedKey {} not found in StringInterner ({} entries)", ghost.value, interner_.size()));

  ByteVector out;
  // 65535 is the largest length a u16 can hold. The name must be checked before the first byte is
  // appended, since a partial record would spoil the bytes already gathered in the caller's
  // buffer.
  const auto refused = write_packed_column(out, std::string(65536, 'n'), TypedColumn::of_kind(ColumnKind::Int64), true);
  ASSERT_FALSE(refused) << "a name longer than its u16 length field";
  EXPECT_TRUE(io::has_kind(refused.error(), io::IoKind::InvalidInput));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(write_packed_column(out, std::string(65535, 'n'), TypedColumn::of_kind(ColumnKind::Int64), true));
}

TEST_F(PackedColumnsTest, LargeArraysGoToSpillFilesAndReadTheSame) {
  TempDir dir;
  // Neither "spill" nor "nested" exists yet, so the loader has to create the directories on the
  // way.
  const auto spill = dir.path() / "spill" / "nested";
  const char* kText = "abcdefghijklmnopqrstuvwxyz0123456789";  // a third of the rows: > 256 KiB of text
  // The two counts lie on either side of the limit for floats: 32767 * 8 = 262,136 bytes stay in
  // memory and 32768 * 8 = 262,144 go to a file. The null flags take one byte a row and stay far
  // below it.
  for (const std::uint32_t rows : {32767u, 32768u}) {
    SCOPED_TRACE(rows);
    ColumnStore store = make({"f", "s"}, {{"f", "float64"}, {"s", "string"}});
    for (std::uint32_t r = 0; r < rows; ++r) {
      push(store, Value::null(), Value::null(),
           {{"f", Value::float64(r * 0.5)}, {"s", Value::string(r % 3 == 0 ? kText : "")}});
    }
    auto loaded = load(*write_packed_with_codec(store, interner_, false), rows, store.schema(), spill);
    ASSERT_TRUE(loaded) << loaded.error().message();
    const auto& floats = std::get<FixedCells<double>>(loaded->column(0)->cells());
    EXPECT_EQ(floats.data.is_mapped(), rows == 32768u) << "262,144 value bytes spill, one cell fewer does not";
    EXPECT_FALSE(floats.nulls.is_mapped());
    const auto& texts = std::get<StrCells>(loaded->column(1)->cells());
    // Strings have one offset more than rows, so even 32767 rows give 32768 * 8 = 262,144 offset
    // bytes and spill. The text itself is 10,923 * 36 = 393,228 bytes in both rounds.
    EXPECT_TRUE(texts.offsets.is_mapped());
    EXPECT_TRUE(texts.data.is_mapped());
    EXPECT_EQ(loaded->get_cow(rows - 1, key("f")), Value::float64((rows - 1) * 0.5));
    EXPECT_EQ(loaded->get_cow(3, key("s")), Value::string(kText));
    if (rows == 32768u) {
      EXPECT_EQ(floats.data.file_path()->extension(), ".f64");
    }
  }
  // The loaded stores are gone by now, yet their files are still counted, so the directory holds
  // the output of both rounds: three files from the first and four from the second.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(spill)) {
    EXPECT_TRUE(entry.path().filename().string().starts_with("column_")) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 7u) << "text offsets, text and (null) title offsets twice, float values once";
}

TEST_F(PackedColumnsTest, ParallelReadsNeverShareASpillFile) {
  TempDir dir;
  ColumnStore store = make({"f"}, {{"f", "float64"}});
  for (std::uint32_t r = 0; r < 32768; ++r) push(store, Value::null(), Value::null(), {{"f", Value::float64(r)}});
  const ByteVector bytes = *write_packed_with_codec(store, interner_, false);
  // The vector gets its full size before the threads start, so its elements do not move and each
  // thread fills a slot of its own without a lock.
  std::vector<std::optional<ColumnStore>> loaded(4);
  std::vector<std::thread> readers;
  for (auto& slot : loaded) {
    // The pointer to the slot is captured by value because the loop variable changes with each
    // round. A failed load leaves its slot empty, and the check is made later on the main thread.
    readers.emplace_back([&, target = &slot] {
      auto result = load_packed_with_codec(store.schema(), {}, interner_, bytes, 32768, dir.path());
      if (result) target->emplace(std::move(*result));
    });
  }
  for (auto& reader : readers) reader.join();
  std::set<std::filesystem::path> paths;
  for (const auto& result : loaded) {
    ASSERT_TRUE(result);
    // The set drops duplicates, so four distinct paths can remain only if each load wrote its own
    // file, although the bytes and the directory were the same.
    paths.insert(*std::get<FixedCells<double>>(result->column(0)->cells()).data.file_path());
    EXPECT_EQ(result->get_cow(32767, key("f")), Value::float64(32767));
  }
  EXPECT_EQ(paths.size(), 4u);
}

TEST_F(PackedColumnsTest, SpillFailuresAreInvalidDataWithTheirContext) {
  TempDir dir;
  // An ordinary file stands where a directory is needed, so creating "sub" beneath it must fail.
  const auto blocked = dir.path() / "file";
  ASSERT_TRUE(mapped::write_private_file(blocked, ByteVector{1}));
  ColumnStore store = make({"f"}, {{"f", "float64"}});
  // 32768 floats are just enough to spill. With fewer rows the directory would not be needed and
  // the load would succeed.
  for (std::uint32_t r = 0; r < 32768; ++r) push(store, Value::null(), Value::null(), {{"f", Value::float64(r)}});
  const auto loaded = load(*write_packed_with_codec(store, interner_, false), 32768, store.schema(), blocked / "sub");
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(io::has_kind(loaded.error(), io::IoKind::InvalidData));
  // Just the beginning of the message is compared, because the rest is the system's own error
  // text.
  EXPECT_TRUE(loaded.error().message().starts_with(
      fmt::format("invalid packed column store: creating the spill directory '{}': ", (blocked / "sub").string())))
      << loaded.error().message();
}

// An overlay over a mapped base of three rows (int64 ids, titles, a string "name" column and
// an overflow blob with "note" and "name" in row 1).
class PackedOverlayTest : public PackedColumnsTest {
 protected:
  PackedOverlayTest() {
    io::ColumnTypeMeta meta;
    meta.row_count = 3;
    meta.id_data = file_.add(std::vector<std::int64_t>{10, 11, 12});
    meta.id_nulls = file_.add(std::vector<std::uint8_t>{0, 0, 0});
    const auto titles = file_.add_strings({"t0", "t1", "t2"});
    meta.title_data = titles.data;
    meta.title_offsets = titles.offsets;
    meta.title_nulls = titles.nulls;
    // Row 1 has no name in the column, but its overflow blob below holds one. The effective value
    // therefore comes from the blob, which is the case the writer has to resolve.
    meta.str_cols.push_back(file_.add_strings({"a", std::nullopt, "c"}));
    meta.col_map = {{key("name").value, "string", 0}};
    testing::OverflowColumnsFixture overflow;
    overflow.add_row({});
    overflow.add_row(testing::BlobBuilder().prefixed("note", 6, {'h', 'i'}).prefixed("name", 6, {'o'}).bytes());
    // "age" has no column in the base and is found in row 2's blob alone, so a later set of "age"
    // on that row competes with this 5.
    overflow.add_row(testing::BlobBuilder().fixed<std::int64_t>("age", 1, 5).bytes());
    meta.overflow_offsets = file_.add(overflow.offsets);
    meta.overflow_data = file_.add(overflow.data);
    meta.has_overflow = true;
    (void)key("note");
    base_ = *mapped::MmapColumnStore::open(file_.map(dir_), meta, "T");
  }
  TempDir dir_;
  testing::ColumnFileFixture file_;
  std::shared_ptr<const mapped::MmapColumnStore> base_;
};

TEST_F(PackedOverlayTest, WritesTheEffectiveCellsAsMixedColumns) {
  ColumnStore store = ColumnStore::overlay(base_);
  // The three edits each take a different path: a null that hides the base's "a", a value that
  // replaces one from the overflow, and an integer title among strings.
  ASSERT_TRUE(store.set(0, key("name"), Value::null()).value());
  ASSERT_TRUE(store.set(2, key("age"), Value::int64(6)).value());
  ASSERT_TRUE(store.set_title(1, Value::int64(5)));
  const auto bytes = write_packed_with_codec(store, interner_, true);
  ASSERT_TRUE(bytes) << bytes.error().message();
  const auto records = parse(*bytes);
  // The records are name, age, ids, titles and the two overflow arrays. The first four are read
  // cell by cell through the overlay and written as mixed, even where the base has a typed column.
  ASSERT_EQ(records.size(), 6u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(records[i].tag, "mixed");
  EXPECT_EQ(records[0].name, "name");
  EXPECT_EQ(records[1].name, "age");

  // No schema is passed, so names, slots and kinds come from the bytes alone. The loaded store has
  // no base either, which means that what it reads must have been written out.
  auto loaded = load(*bytes, 3);
  ASSERT_TRUE(loaded) << loaded.error().message();
  expect_same_rows(store, *loaded);
  EXPECT_FALSE(loaded->get_cow(0, key("name"))) << "the null override is applied";
  EXPECT_EQ(loaded->get_cow(1, key("name")), Value::string("o")) << "from the base's overflow";
  EXPECT_EQ(loaded->get_cow(2, key("age")), Value::int64(6));
  // The blob's "name" has moved into the name column, so "note" is what remains of row 1's
  // overflow and no property appears twice.
  EXPECT_EQ(loaded->overflow_row_properties(1), (std::vector<KeyValue>{{key("note"), Value::string("hi")}}));
  EXPECT_TRUE(loaded->overflow_row_properties(2).empty()) << "the written age supersedes the blob's";
  for (std::uint32_t r = 0; r < 3; ++r) EXPECT_EQ(loaded->id_column()->get(r), Value::int64(10 + r));
  EXPECT_EQ(loaded->title_column()->get(0), Value::string("t0"));
  EXPECT_EQ(loaded->title_column()->get(1), Value::int64(5));
}

}  // namespace
}  // namespace ombrel::graph::storage::column_store
