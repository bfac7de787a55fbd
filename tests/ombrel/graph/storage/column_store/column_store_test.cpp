/*
 * Builds column stores on the heap and over a mapped base file, changes them by row and by cell,
 * and checks what the different read paths then return. Property names become interned keys
 * through the fixture's one interner, and a type schema gives each key the slot of its column.
 * Heap tests start from a schema, while overlay tests map a three-row base and put the store on
 * top of it. Several tests hold a second party, such as a clone, an earlier schema or a twin
 * store, so that a change leaking into shared state shows up as a difference.
 */
#include "ombrel/graph/storage/column_store/column_store.hpp"

#include <gtest/gtest.h>

#include "ombrel/graph/storage/column_file_fixture.hpp"
#include "ombrel/graph/storage/column_store/packed_columns.hpp"
#include "ombrel/graph/storage/node_view.hpp"
#include "ombrel/graph/storage/string_interner.hpp"

namespace ombrel::graph::storage::column_store {
namespace {

using testing::TempDir;

// Keys made by a test and keys used inside its stores come from the same interner, so a key made
// long after the store, such as "score", still finds the column that a push created for it.
class ColumnStoreTest : public ::testing::Test {
 protected:
  InternedKey key(std::string_view name) { return *interner_.get_or_intern(name); }
  // Names take slots in the order given, and a name without a declared type starts as a Mixed
  // column. The result of create is dereferenced unchecked, so names and types passed here must be
  // ones it accepts.
  ColumnStore make(std::vector<std::string_view> names, DeclaredTypes declared = {}) {
    auto schema = std::make_shared<TypeSchema>();
    for (const auto name : names) (void)schema->add_key(key(name));
    return *ColumnStore::create(std::move(schema), declared, interner_);
  }
  // The slot lookup is dereferenced, so the name must already be in the store's schema. A test
  // that expects no column has to ask slot_of instead.
  ColumnKind kind_of(const ColumnStore& store, std::string_view name) {
    return store.column(*store.schema()->slot_of(key(name)))->kind();
  }
  StringInterner interner_;
};

TEST_F(ColumnStoreTest, CreatesDeclaredColumnsAndAppendsRows) {
  ColumnStore store = make({"age", "name"}, {{"age", "int64"}});
  EXPECT_EQ(kind_of(store, "age"), ColumnKind::Int64);
  EXPECT_EQ(kind_of(store, "name"), ColumnKind::Mixed);

  // The id is pushed before its row and becomes entry 0. The second row below gets no id, which
  // leaves the id column one entry short and lets the padding be seen.
  store.push_id(Value::int64(1));
  ASSERT_EQ(store.push_row(std::vector<KeyValue>{{key("age"), Value::int64(30)}}).value(), 0u);
  ASSERT_EQ(store.push_row(std::vector<KeyValue>{{key("score"), Value::int64(5)}}).value(), 1u);
  EXPECT_EQ(kind_of(store, "score"), ColumnKind::Int64);
  EXPECT_FALSE(store.get_cow(0, key("score"))) << "a new column is padded with nulls";
  EXPECT_FALSE(store.id_column()->get(1)) << "a row pushed without an id pads the id column";
  EXPECT_EQ(store.id_column()->row_count(), 2u);

  // A float does not fit the int64 column, so the column turns Mixed and keeps both values as they
  // were: row 0 still reads as the integer 30, not as 30.0.
  ASSERT_TRUE(store.push_row(std::vector<KeyValue>{{key("age"), Value::float64(2.5)}}));
  EXPECT_EQ(kind_of(store, "age"), ColumnKind::Mixed);
  EXPECT_EQ(store.get_cow(0, key("age")), Value::int64(30));
  EXPECT_EQ(store.get_cow(2, key("age")), Value::float64(2.5));
  EXPECT_EQ(store.str_field(0, key("age")), StrField(StrNotString{}));
}

// A row that gives a column no value leaves it as it was, so an append touches only the
// columns it fills; what it left short reads, saves and is written as a null row would be.
TEST_F(ColumnStoreTest, ARowWithoutAPropertyLeavesItsColumnShortAndReadingNull) {
  struct Case {
    const char* type;
    Value value;
  };
  // One value for each declared type, since how a short column is padded depends on its cell
  // layout. The empty list stands for values that only a Mixed column can hold.
  const Case cases[] = {{"int64", Value::int64(7)},       {"float64", Value::float64(2.5)},
                        {"string", Value::string("t")},   {"bool", Value::boolean(true)},
                        {"mixed", Value::list({})}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Twin stores with the same rows: lazy leaves "p" out, eager gives it an explicit null. "k" is
    // filled in both, so their row counts agree while the lengths of their "p" columns differ.
    ColumnStore lazy = make({"k", "p"}, {{"k", "int64"}, {"p", c.type}});
    ColumnStore eager = make({"k", "p"}, {{"k", "int64"}, {"p", c.type}});
    for (std::int64_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(lazy.push_row(std::vector<KeyValue>{{key("k"), Value::int64(i)}}));
      ASSERT_TRUE(eager.push_row(std::vector<KeyValue>{{key("k"), Value::int64(i)}, {key("p"), Value::null()}}));
    }
    const std::uint16_t p = *lazy.slot_of(key("p"));
    EXPECT_EQ(lazy.column(p)->row_count(), 0u) << "the absent property's column was not touched";
    std::vector<KeyValue> props;
    std::vector<InternedKey> keys;
    // Row 2 exists in the store but lies past the end of the empty "p" column, so these reads must
    // test the column's own length and not just the store's row count.
    lazy.row_properties_into(2, props);
    lazy.row_keys_into(2, keys);
    EXPECT_EQ(props, (std::vector<KeyValue>{{key("k"), Value::int64(2)}}));
    EXPECT_EQ(keys, std::vector<InternedKey>{key("k")});
    EXPECT_FALSE(lazy.get_cow(1, key("p")));
    EXPECT_FALSE(lazy.contains_value(1, key("p")));
    EXPECT_EQ(lazy.column(p)->count_present(0, 3), 0u);
    EXPECT_EQ(write_packed_with_codec(lazy, interner_, true).value(), write_packed_with_codec(eager, interner_, true).value())
        << "a short column saves as the nulls it stands for";

    // This is row 3, and "p" still has no rows: three nulls are filled in first, then the value,
    // which gives the length of 4 checked next.
    ASSERT_TRUE(lazy.push_row(std::vector<KeyValue>{{key("k"), Value::int64(3)}, {key("p"), c.value}}));
    EXPECT_EQ(lazy.column(p)->row_count(), 4u);
    EXPECT_FALSE(lazy.get_cow(2, key("p")));
    EXPECT_EQ(lazy.get_cow(3, key("p")), c.value) << "the value lands on its own row after the nulls it missed";
    // Two more rows without "p" leave its column at 4 while the store has 6. The set on row 5 must
    // therefore pad row 4 before it can store its value.
    ASSERT_TRUE(lazy.push_row(std::vector<KeyValue>{{key("k"), Value::int64(4)}}));
    ASSERT_TRUE(lazy.push_row(std::vector<KeyValue>{{key("k"), Value::int64(5)}}));
    ASSERT_TRUE(lazy.set(5, key("p"), c.value).value());
    EXPECT_EQ(lazy.get_cow(5, key("p")), c.value) << "a set past the column's end is stored";
    EXPECT_FALSE(lazy.get_cow(4, key("p")));
    // By now "p" has grown to 6 rows. The truncation has to cut it together with the store, and
    // the value in row 3, the last row kept, must survive.
    lazy.truncate_rows(4);
    EXPECT_EQ(lazy.row_count(), 4u);
    EXPECT_EQ(lazy.get_cow(3, key("p")), c.value);
    EXPECT_EQ(lazy.column(p)->row_count(), 4u);
  }
}

TEST_F(ColumnStoreTest, AReadAtARememberedSlotGivesWhatALookupGives) {
  ColumnStore store = make({"age", "name"});
  ASSERT_TRUE(store.push_row(std::vector<KeyValue>{{key("age"), Value::int64(30)}, {key("name"), Value::string("a")}}));
  const std::uint16_t age = *store.slot_of(key("age"));
  const std::uint16_t name = *store.slot_of(key("name"));
  // The slot is a hint and the key decides. A caller may keep a slot from an earlier lookup and
  // still get the right value when that slot belongs to another key or lies outside the schema.
  struct Case {
    std::uint16_t slot;
    const char* key;
    std::optional<Value> value;
  };
  const Case cases[] = {{age, "age", Value::int64(30)},
                        {name, "age", Value::int64(30)},  // a slot of another key is looked up again
                        {999, "name", Value::string("a")},  // past the schema
                        {age, "absent", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(store.get_cow_at(0, c.slot, key(c.key)), c.value);
    EXPECT_EQ(store.get_cow_at(1, c.slot, key(c.key)), std::nullopt) << "a row past the end";
  }
}

TEST_F(ColumnStoreTest, SetTypesANewColumnFromItsDeclaredTypeOrValue) {
  struct Case {
    const char* property;
    std::optional<std::string_view> declared;
    Value value;
    ColumnKind kind;
  };
  // A declared type with a column kind of its own decides even for a null value (p5). Under
  // "mixed", or with no declaration, the value picks the kind (p4), and a null with no declaration
  // leaves Mixed (p3).
  const Case cases[] = {{"p1", "BOOLEAN", Value::boolean(true), ColumnKind::Bool},
                        {"p2", "text", Value::string("s"), ColumnKind::Str},
                        {"p3", std::nullopt, Value::null(), ColumnKind::Mixed},
                        {"p4", "mixed", Value::int64(1), ColumnKind::Int64},
                        {"p5", "datetime", Value::null(), ColumnKind::Date}};
  ColumnStore store = make({});
  // One empty row is needed first because set writes to existing rows and does not append. Its
  // result holds a bool: true when the cell was stored, false when the row is past the end, as
  // with row 1 below.
  ASSERT_TRUE(store.push_row({}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.property);
    ASSERT_TRUE(store.set(0, key(c.property), c.value, c.declared).value());
    EXPECT_EQ(kind_of(store, c.property), c.kind);
  }
  EXPECT_FALSE(store.set(1, key("p1"), Value::boolean(false)).value()) << "row past the end";
  EXPECT_FALSE(store.set_title(0, Value::string("t"))) << "no title column and no base";
}

TEST_F(ColumnStoreTest, ClonesAreIsolated) {
  ColumnStore store = make({"age"}, {{"age", "int64"}});
  store.push_title(Value::string("a"));
  ASSERT_TRUE(store.push_row(std::vector<KeyValue>{{key("age"), Value::int64(1)}}));
  ColumnStore copy = store.clone();
  EXPECT_NE(copy.spill_token(), store.spill_token());
  // The copy is changed in three places that could be shared with the source: a cell, a title and,
  // through the new property, the schema. Each is then read back from the source.
  ASSERT_TRUE(copy.set(0, key("age"), Value::int64(2)).value());
  ASSERT_TRUE(copy.set_title(0, Value::string("b")));
  ASSERT_TRUE(copy.push_row(std::vector<KeyValue>{{key("new"), Value::int64(3)}}));
  EXPECT_EQ(store.get_cow(0, key("age")), Value::int64(1));
  EXPECT_EQ(store.title_column()->get(0), Value::string("a"));
  EXPECT_EQ(store.row_count(), 1u);
  EXPECT_FALSE(store.schema()->slot_of(key("new")));
  EXPECT_EQ(copy.get_cow(0, key("age")), Value::int64(2));
}

TEST_F(ColumnStoreTest, NewColumnsLeaveEveryOtherHolderOfTheSchemaAlone) {
  ColumnStore store = make({"age"});
  // Holding this pointer makes the schema shared, so the set of "a" below has to give the store a
  // schema of its own before adding the key.
  const std::shared_ptr<const TypeSchema> handed_in = store.schema();
  ASSERT_TRUE(store.push_row(std::vector<KeyValue>{{key("age"), Value::int64(1)}}));
  ASSERT_TRUE(store.set(0, key("a"), Value::int64(2)).value());
  EXPECT_EQ(handed_in->size(), 1u) << "a schema handed in is copied, never changed";
  const std::shared_ptr<const TypeSchema> kept = store.schema();  // as an undo entry keeps it
  ColumnStore copy = store.clone();
  // Here the schema {age, a} has three holders: kept, store and copy. Each set extends a private
  // copy, so store ends with {age, a, b}, copy with {age, a, c}, and kept stays at two keys.
  ASSERT_TRUE(store.set(0, key("b"), Value::int64(3)).value());
  ASSERT_TRUE(copy.set(0, key("c"), Value::int64(4)).value());
  EXPECT_EQ(kept->size(), 2u);
  EXPECT_EQ(store.schema()->size(), 3u);
  EXPECT_FALSE(store.schema()->slot_of(key("c")));
  EXPECT_EQ(copy.schema()->size(), 3u);
  EXPECT_FALSE(copy.schema()->slot_of(key("b")));
  // A raw pointer is taken on purpose: another shared_ptr would count as a holder and force the
  // copy that this step expects not to happen.
  const TypeSchema* own = store.schema().get();
  ASSERT_TRUE(store.set(0, key("d"), Value::int64(5)).value());
  EXPECT_EQ(store.schema().get(), own) << "a schema the store holds alone grows in place";
}

TEST_F(ColumnStoreTest, RefusesTheKeyBeyondTheSlotLimit) {
  TypeSchema schema;
  // Keys are built straight from numbers, without an interner. Key k takes slot k, so the loop
  // uses up slots 0 to 65535, the whole range of a 16-bit slot.
  for (std::uint64_t k = 0; k < TypeSchema::kMaxKeys; ++k) ASSERT_TRUE(schema.add_key(InternedKey{k}));
  const auto refused = schema.add_key(InternedKey{TypeSchema::kMaxKeys});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Invalid argument: a node type holds at most 65536 properties; property key 65536 cannot be added");
  EXPECT_EQ(schema.add_key(InternedKey{5}).value(), 5u) << "an existing key keeps its slot";
}

TEST_F(ColumnStoreTest, RemovedRowsReadAsAbsent) {
  ColumnStore store = make({"age"});
  ASSERT_TRUE(store.push_row(std::vector<KeyValue>{{key("age"), Value::int64(1)}}));
  store.set_row_removed(0, true);
  // The vector starts with a leftover entry to show that row_properties_into clears its output
  // even when the row has nothing to give.
  std::vector<KeyValue> props = {{key("x"), Value::int64(9)}};
  store.row_properties_into(0, props);
  EXPECT_TRUE(props.empty());
  EXPECT_FALSE(store.get_cow(0, key("age")));
  EXPECT_FALSE(store.contains_value(0, key("age")));
  store.row_properties_into(5, props);
  EXPECT_TRUE(props.empty());
}

// Reads of many rows skip the flags while no row is removed, so the count must follow every
// change of a flag: a repeated mark, a restore, a truncation and a copy.
TEST_F(ColumnStoreTest, KnowsWhetherSomeRowIsRemoved) {
  ColumnStore store = make({"age"});
  for (std::int64_t i = 0; i < 4; ++i) ASSERT_TRUE(store.push_row(std::vector<KeyValue>{{key("age"), Value::int64(i)}}));
  EXPECT_FALSE(store.has_removed_rows());
  store.set_row_removed(1, true);
  store.set_row_removed(1, true);
  EXPECT_TRUE(store.has_removed_rows());
  store.set_row_removed(1, false);
  EXPECT_FALSE(store.has_removed_rows()) << "a row marked twice and restored once is live";
  store.set_row_removed(0, false);
  // The store has rows 0 to 3, so row 9 has no flag to set and must not be counted.
  store.set_row_removed(9, true);
  EXPECT_FALSE(store.has_removed_rows()) << "restoring a live row or marking a missing one changes nothing";
  store.set_row_removed(2, true);
  store.set_row_removed(3, true);
  // Rows 2 and 3 are marked at this point. Cutting to 3 rows drops row 3 along with its mark, so
  // the count must fall from two to one and not to zero.
  store.truncate_rows(3);
  EXPECT_TRUE(store.has_removed_rows()) << "row 2 stays removed";
  // The clone is taken while row 2 is still marked. The later cut to 2 rows removes that mark from
  // the source and has to leave the copy's flags and count alone.
  const ColumnStore copy = store.clone();
  store.truncate_rows(2);
  EXPECT_FALSE(store.has_removed_rows());
  EXPECT_TRUE(copy.has_removed_rows());
  EXPECT_TRUE(copy.is_removed(2));
}

// An overlay over a mapped base of 3 rows with ids, titles and a string property "name".
class OverlayTest : public ColumnStoreTest {
 protected:
  // The meta ties the arrays in the file to their roles. A null byte of 0 means the value is
  // present, and the col_map entry sends the key "name" to entry 0 of str_cols.
  OverlayTest() {
    io::ColumnTypeMeta meta;
    meta.row_count = 3;
    meta.id_data = file_.add(std::vector<std::int64_t>{10, 11, 12});
    meta.id_nulls = file_.add(std::vector<std::uint8_t>{0, 0, 0});
    const auto titles = file_.add_strings({"t0", "t1", "t2"});
    meta.title_data = titles.data;
    meta.title_offsets = titles.offsets;
    meta.title_nulls = titles.nulls;
    meta.str_cols.push_back(file_.add_strings({"a", "b", "c"}));
    meta.col_map = {{key("name").value, "string", 0}};
    base_ = *mapped::MmapColumnStore::open(file_.map(dir_), meta, "T");
  }
  // Members are destroyed in reverse order, so the directory goes after file_ and after the
  // fixture's hold on the mapped base.
  TempDir dir_;
  testing::ColumnFileFixture file_;
  std::shared_ptr<const mapped::MmapColumnStore> base_;
};

TEST_F(OverlayTest, NullOverBaseIsAnOverrideUntilAValueReturns) {
  ColumnStore store = ColumnStore::overlay(base_);
  EXPECT_EQ(store.get_cow(2, key("name")), Value::string("c"));
  // Storing a null is not enough here, because a missing cell in the overlay falls through to the
  // base and would read "c" again. The override marks the null as deliberate, while row 1 still
  // falls through to "b".
  ASSERT_TRUE(store.set(2, key("name"), Value::null()).value());
  EXPECT_EQ(kind_of(store, "name"), ColumnKind::Mixed);
  EXPECT_TRUE(store.is_null_override(2, key("name")));
  EXPECT_FALSE(store.get_cow(2, key("name")));
  EXPECT_EQ(store.str_field(2, key("name")), StrField(StrMissing{}));
  EXPECT_EQ(store.get_cow(1, key("name")), Value::string("b"));
  ASSERT_TRUE(store.set(2, key("name"), Value::string("d")).value());
  EXPECT_FALSE(store.has_null_overrides());
  EXPECT_EQ(store.get_cow(2, key("name")), Value::string("d"));

  ColumnStore heap = make({"name"});
  ASSERT_TRUE(heap.push_row({}));
  ASSERT_TRUE(heap.set(0, key("name"), Value::null()).value());
  EXPECT_FALSE(heap.has_null_overrides()) << "nothing beneath a heap store to hide";
}

TEST_F(OverlayTest, NodeViewsTakeTheTitleColumnBeforeTheBaseAndTheBaseIdBeforeTheIdColumn) {
  ColumnStore store = ColumnStore::overlay(base_);
  ASSERT_TRUE(store.set_title(1, Value::string("new")));
  store.push_id(Value::int64(99));  // an id column whose row 0 disagrees with the base
  // The node keeps null for its own id and title, so the views ask the store. Both views share
  // this node, and the row passed to each view decides what it reads.
  const NodeData columnar{Value::null(), Value::null(), key("T"), PropertyStorage(PropertyStorage::Columnar{0})};
  const NodeView row0(columnar, &store, 0);
  const NodeView row1(columnar, &store, 1);
  EXPECT_EQ(*row1.title(), Value::string("new"));
  EXPECT_EQ(*row0.title(), Value::string("t0")) << "the title column holds the base's titles";
  EXPECT_EQ(*row0.id(), Value::int64(10));
  EXPECT_EQ(*row1.id(), Value::int64(11));
  EXPECT_EQ(*row1.get_field_ref("name").value(), Value::string("b"));

  // Values held by the node itself come before anything in the store, so neither the title "new"
  // nor the base's id 11 shows through for row 1.
  const NodeData stored{Value::string("own"), Value::string("mine"), key("T"), PropertyStorage(PropertyStorage::Columnar{1})};
  const NodeView own(stored, &store, 1);
  EXPECT_TRUE(own.id().is_borrowed());
  EXPECT_EQ(*own.id(), Value::string("own"));
  EXPECT_EQ(*own.title(), Value::string("mine"));
}

TEST_F(OverlayTest, SetTitleBuildsATitleColumnFromTheBase) {
  ColumnStore store = ColumnStore::overlay(base_);
  ASSERT_TRUE(store.set_title(1, Value::int64(5)));
  EXPECT_EQ(store.title_column()->get(0), Value::string("t0"));
  EXPECT_EQ(store.title_column()->get(1), Value::int64(5));
}

TEST_F(OverlayTest, MaterialisesIntoAnEquivalentHeapStore) {
  ColumnStore store = ColumnStore::overlay(base_);
  // One change hides a base value and the next adds a column the base lacks. The heap store must
  // carry over both, as well as the cells, ids and titles that were never touched.
  ASSERT_TRUE(store.set(2, key("name"), Value::null()).value());
  ASSERT_TRUE(store.set(0, key("age"), Value::int64(4)).value());
  const auto token = store.spill_token();
  ASSERT_TRUE(store.materialize_for_append({}, interner_));
  EXPECT_FALSE(store.base());
  EXPECT_FALSE(store.has_null_overrides());
  EXPECT_NE(store.spill_token(), token);
  ASSERT_EQ(store.row_count(), 3u);
  EXPECT_EQ(store.get_cow(0, key("name")), Value::string("a"));
  EXPECT_EQ(store.get_cow(1, key("name")), Value::string("b"));
  EXPECT_FALSE(store.get_cow(2, key("name")));
  EXPECT_EQ(store.get_cow(0, key("age")), Value::int64(4));
  for (std::uint32_t r = 0; r < 3; ++r) EXPECT_EQ(store.id_column()->get(r), Value::int64(10 + r));
  EXPECT_EQ(store.title_column()->get(2), Value::string("t2"));

  // A store without a base has nothing to copy in, so the call succeeds and leaves it as it was,
  // including its spill token.
  ColumnStore heap = make({"x"});
  const auto heap_token = heap.spill_token();
  ASSERT_TRUE(heap.materialize_for_append({}, interner_));
  EXPECT_EQ(heap.spill_token(), heap_token);
}

}  // namespace
}  // namespace ombrel::graph::storage::column_store
