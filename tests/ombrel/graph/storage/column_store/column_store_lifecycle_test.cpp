/*
 * Covers two stages in the life of a ColumnStore: spilling its columns to files and rolling back
 * appended rows. The spill tests push rows, call materialize_to_files and check files, dirty flag
 * and heap bytes while the values must read back unchanged. The rollback tests save the row count,
 * schema and column count, append, then truncate the rows and restore the schema. The last one
 * repeats this at random against a simple model.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <random>
#include <set>

#include "ombrel/graph/storage/column_store/column_store.hpp"
#include "ombrel/graph/storage/string_interner.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::storage::column_store {
namespace {

using testing::TempDir;

class SpillTest : public ::testing::Test {
 protected:
  // Keys come from the same interner that is passed to materialize_to_files, which needs the
  // property names to name the files.
  InternedKey key(std::string_view name) { return *interner_.get_or_intern(name); }
  ColumnStore empty_store() { return *ColumnStore::create(std::make_shared<TypeSchema>(), {}, interner_); }
  StringInterner interner_;
  TempDir spill_;
};

TEST_F(SpillTest, SpillableBytesCountOnlyTypedHeapArrays) {
  ColumnStore store = empty_store();
  for (std::int64_t i = 0; i < 10; ++i) {
    ASSERT_TRUE(store.push_row(std::vector<KeyValue>{{key("n"), Value::int64(i)}, {key("m"), Value::list({})}}));
  }
  // Ten rows of an eight-byte integer plus a one-byte null flag make 10 * 9 = 90. The list column
  // m adds nothing.
  EXPECT_EQ(store.spillable_heap_bytes(), 90u);
}

TEST_F(SpillTest, SpillsColumnsIntoTheStoresDirectoryAndReadsBackIdentically) {
  ColumnStore store = empty_store();
  for (std::int64_t i = 0; i < 3; ++i) {
    store.push_title(Value::string(fmt::format("t{}", i)));
    ASSERT_TRUE(store.push_row(std::vector<KeyValue>{{key("age"), Value::int64(i)}, {key("note"), Value::null()}}));
  }
  ASSERT_TRUE(store.materialize_to_files(spill_.path(), interner_));
  const auto dir = spill_.path() / std::to_string(store.spill_token());
  for (const char* file : {"age.i64", "age.null", "__title__.off", "__title__.str", "__title__.null"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / file)) << file;
  }
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_EQ(store.spillable_heap_bytes(), 0u);
  EXPECT_FALSE(store.spill_dirty());
  for (std::uint32_t r = 0; r < 3; ++r) {
    EXPECT_EQ(store.get_cow(r, key("age")), Value::int64(r));
    EXPECT_EQ(store.title_column()->get(r), Value::string(fmt::format("t{}", r)));
  }
  // A row appended after a spill must be readable at once, beside the rows already in files, and
  // marks the store dirty again.
  ASSERT_TRUE(store.push_row(std::vector<KeyValue>{{key("age"), Value::int64(7)}}));
  EXPECT_TRUE(store.spill_dirty());
  EXPECT_EQ(store.get_cow(3, key("age")), Value::int64(7));
  ASSERT_TRUE(store.materialize_to_files(spill_.path(), interner_)) << "a second spill reuses the directory";
}

TEST_F(SpillTest, HostilePropertyNamesStayInsideTheStoresDirectory) {
  const std::string long_name(300, 'x');
  // Covers path parts and separators, the stems the id and title columns use themselves, an empty
  // name, one longer than the 255 bytes common file systems allow, bytes that are not UTF-8, a
  // leading dot and one plain name.
  const std::string names[] = {"..", "/", "a/b", "__id__", "__title__", "", long_name, "\xFF\xFE", ".hidden", "ok-name"};
  ColumnStore store = empty_store();
  store.push_id(Value::int64(1));
  store.push_title(Value::string("t"));
  std::vector<KeyValue> row;
  for (const auto& name : names) row.emplace_back(key(name), Value::int64(1));
  ASSERT_TRUE(store.push_row(row));
  ASSERT_TRUE(store.materialize_to_files(spill_.path(), interner_));

  const auto dir = spill_.path() / std::to_string(store.spill_token());
  std::set<std::string> stems;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_TRUE(entry.is_regular_file());
    // A column may own several files, such as age.i64 and age.null, and the set folds them into
    // one stem. Ten names plus id and title must give 12; two columns sharing a stem would give
    // fewer.
    stems.insert(entry.path().stem().string());
  }
  EXPECT_EQ(stems.size(), std::size(names) + 2) << "every column has its own stem";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(spill_.path()), {}), 1) << "nothing outside the directory";
  EXPECT_TRUE(stems.contains("ok-name"));
  for (const auto& name : names) EXPECT_EQ(store.get_cow(0, key(name)), Value::int64(1)) << name;
  // rfind with position 0 matches only at the start, so this asks whether the changed stem begins
  // with a tilde.
  EXPECT_EQ(spill_stem("a/b").rfind('~', 0), 0u);
}

TEST_F(SpillTest, AFailedSpillLeavesTheStoreUsableAndDirty) {
  ColumnStore store = empty_store();
  ASSERT_TRUE(store.push_row(std::vector<KeyValue>{{key("a"), Value::int64(1)}, {key("b"), Value::int64(2)}}));
  {
    // The fault ends with this scope, so the retry further down can map its files.
    mapped::ScopedFileFault fault(mapped::FileOp::Map, 2);
    EXPECT_FALSE(store.materialize_to_files(spill_.path(), interner_));
  }
  EXPECT_TRUE(store.spill_dirty());
  // What remains is the single row of column b: eight value bytes and one null flag.
  EXPECT_EQ(store.spillable_heap_bytes(), 9u) << "column a is mapped, column b stays on the heap";
  EXPECT_EQ(store.get_cow(0, key("a")), Value::int64(1));
  EXPECT_EQ(store.get_cow(0, key("b")), Value::int64(2));
  ASSERT_TRUE(store.materialize_to_files(spill_.path(), interner_));
  EXPECT_EQ(store.spillable_heap_bytes(), 0u);

}

TEST_F(SpillTest, RollbackUndoesAppendedRowsAndColumns) {
  ColumnStore store = empty_store();
  for (std::int64_t i = 0; i < 5; ++i) ASSERT_TRUE(store.push_row(std::vector<KeyValue>{{key("a"), Value::int64(i)}}));
  const auto saved_schema = store.schema();
  const auto saved_columns = store.column_count();
  // Row 5 puts a string into the integer column a, which turns it mixed, and row 6 adds a second
  // column. Rollback drops the rows and the new column but does not turn a back.
  ASSERT_TRUE(store.push_row(std::vector<KeyValue>{{key("a"), Value::string("s")}}));
  ASSERT_TRUE(store.push_row(std::vector<KeyValue>{{key("fresh"), Value::int64(1)}}));
  // Both overrides sit on rows at or past the cut at 5, so truncating must drop them along with
  // the rows.
  store.record_null_override(5, 0, true);
  store.record_null_override(6, 1, true);
  store.truncate_rows(5);
  store.restore_schema(saved_schema, saved_columns);
  EXPECT_EQ(store.row_count(), 5u);
  EXPECT_EQ(store.column_count(), 1u);
  EXPECT_FALSE(store.schema()->slot_of(key("fresh")));
  EXPECT_FALSE(store.has_null_overrides());
  EXPECT_EQ(store.column(0)->kind(), ColumnKind::Mixed) << "a demoted column stays mixed";
  for (std::uint32_t r = 0; r < 5; ++r) EXPECT_EQ(store.get_cow(r, key("a")), Value::int64(r));
  // A saved count above the present one must not add columns: asking for 9 leaves the single
  // column.
  store.restore_schema(saved_schema, 9);
  EXPECT_EQ(store.column_count(), 1u);
}

// A simple model: one map of key → value per row.
using ModelRow = std::map<std::uint64_t, Value>;

// Reads every key in every row, also those the row never had, for which get_cow must return no
// value rather than a null.
void expect_matches(const ColumnStore& store, const std::vector<ModelRow>& model, const std::vector<InternedKey>& keys) {
  ASSERT_EQ(store.row_count(), model.size());
  for (std::uint32_t r = 0; r < model.size(); ++r) {
    for (const InternedKey key : keys) {
      const auto found = model[r].find(key.value);
      const std::optional<Value> expected = found == model[r].end() ? std::nullopt : std::optional(found->second);
      ASSERT_EQ(store.get_cow(r, key), expected) << "row " << r << " key " << key.value;
    }
  }
}

TEST_F(SpillTest, RandomisedRollbackMatchesAModel) {
  // The fixed seed makes each run repeat the same statements.
  std::mt19937 rng(12345);
  std::vector<InternedKey> keys;
  for (int k = 0; k < 6; ++k) keys.push_back(key(fmt::format("k{}", k)));
  // Mixes integers, strings of zero to four characters, nulls and booleans, so one column can
  // receive values of different types.
  const auto random_value = [&]() -> Value {
    switch (rng() % 4) {
      case 0: return Value::int64(static_cast<std::int64_t>(rng() % 100));
      case 1: return Value::string(std::string(rng() % 5, 'x'));
      case 2: return Value::null();
      default: return Value::boolean(true);
    }
  };
  ColumnStore store = empty_store();
  std::vector<ModelRow> model;
  for (int statement = 0; statement < 60; ++statement) {
    const auto rows = store.row_count();
    const auto schema = store.schema();
    const auto columns = store.column_count();
    const auto saved_model = model;
    const int appends = static_cast<int>(rng() % 4);
    for (int a = 0; a < appends; ++a) {
      std::vector<KeyValue> pairs;
      ModelRow row;
      for (const InternedKey key : keys) {
        // A key joins a row about one time in three. Some rows are therefore empty, and a key can
        // first appear in a later statement, which adds a column that a rollback may have to
        // remove.
        if (rng() % 3 != 0) continue;
        Value value = random_value();
        // A pushed null reads back as no value, so the model leaves it out. The copy into the
        // model must come before the value is moved into pairs.
        if (!value.is_null()) row[key.value] = value;
        pairs.emplace_back(key, std::move(value));
      }
      ASSERT_TRUE(store.push_row(pairs));
      model.push_back(row);
    }
    // About half the statements are undone. Later ones append to the same store, so anything a
    // rollback left behind can show up as a mismatch in a later round.
    if (rng() % 2 == 0) {
      store.truncate_rows(rows);
      store.restore_schema(schema, columns);
      model = saved_model;
    }
    // Runs after kept and undone statements alike, and compares the whole store rather than just
    // the new rows.
    expect_matches(store, model, keys);
  }
}

}  // namespace
}  // namespace ombrel::graph::storage::column_store
