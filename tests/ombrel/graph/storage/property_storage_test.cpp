/*
 * Checks a property storage that is one of two kinds: a map of its own, or a columnar row number.
 * The kind decides what the other calls do: map() is null for a columnar storage, and
 * columnar_row() is empty for one that owns a map. Copies and moves carry the kind along. Encoding
 * depends on scopes opened around the call, and decoding gives back the map kind.
 */
#include "ombrel/graph/storage/property_storage.hpp"

#include <gtest/gtest.h>

#include "ombrel/graph/storage/interner_slots.hpp"
#include "ombrel/graph/storage/string_interner.hpp"

namespace ombrel::graph::storage {
namespace {

namespace codec = datatypes::codec;
// A key comes from the name alone, with no interner, so these can be constants. The encoding test
// still has to intern "a" itself, because writing a key needs its name back.
const InternedKey kA = InternedKey::from_name("a");
const InternedKey kB = InternedKey::from_name("b");

TEST(PropertyStorage, MapOperations) {
  PropertyStorage storage;
  storage.insert_if_absent(kA, Value::int64(1));
  storage.insert_if_absent(kA, Value::int64(2));
  EXPECT_EQ(storage.map()->at(kA), Value::int64(1));

  // The two ways in treat a repeated key differently: insert_if_absent kept the first value, 1,
  // while replace_all lets the later entry win and ends with 2.
  storage.replace_all({{kA, Value::int64(1)}, {kA, Value::int64(2)}});
  ASSERT_EQ(storage.map()->size(), 1u);
  EXPECT_EQ(storage.map()->at(kA), Value::int64(2));

  EXPECT_FALSE(storage.remove(kB));
  PropertyStorage copy = storage;
  EXPECT_EQ(copy.remove(kA), Value::int64(2));
  EXPECT_TRUE(storage.map()->contains(kA)) << "a copy is independent of its source";

  storage.replace_all({});
  EXPECT_TRUE(storage.map()->empty());
}

TEST(PropertyStorage, ColumnarIgnoresMapOperations) {
  PropertyStorage storage(PropertyStorage::Columnar{7});
  storage.insert_if_absent(kA, Value::int64(1));
  storage.replace_all({{kA, Value::int64(1)}});
  // There is no map to take the key from, so the result is empty even though the key was passed to
  // both calls above.
  EXPECT_FALSE(storage.remove(kA));
  EXPECT_EQ(storage.map(), nullptr);
  EXPECT_EQ(storage.columnar_row(), 7u);
}

TEST(PropertyStorage, CopiesAndMovesKeepTheKindRowAndEntries) {
  const PropertyStorage last_row(PropertyStorage::Columnar{UINT32_MAX});
  const PropertyStorage own(PropertyMap{{kA, Value::int64(1)}, {kB, Value::string("a text long enough for the heap")}});

  PropertyStorage copied = last_row;
  EXPECT_EQ(copied.columnar_row(), UINT32_MAX);
  copied = own;  // columnar to own map
  ASSERT_NE(copied.map(), nullptr);
  EXPECT_EQ(*copied.map(), *own.map());
  EXPECT_NE(copied.map(), own.map()) << "a copy holds a map of its own";

  PropertyStorage moved = std::move(copied);
  EXPECT_EQ(*moved.map(), *own.map());
  moved = PropertyStorage(PropertyStorage::Columnar{0});  // own map to columnar
  EXPECT_EQ(moved.columnar_row(), 0u);
  EXPECT_EQ(moved.map(), nullptr);

  PropertyStorage fresh;
  EXPECT_FALSE(fresh.columnar_row());
  ASSERT_NE(fresh.map(), nullptr);
  EXPECT_TRUE(fresh.map()->empty());
  fresh = fresh;  // self-assignment keeps the storage
  fresh.insert_if_absent(kA, Value::int64(3));
  EXPECT_EQ(fresh.map()->at(kA), Value::int64(3));
}

TEST(PropertyStorage, EncodesNamesAndStripsColumnarOrStrippedNodes) {
  StringInterner interner;
  ASSERT_TRUE(interner.get_or_intern("a"));
  PropertyStorage storage(PropertyMap{{kA, Value::int64(5)}});
  // Has to be open before a map is encoded, since keys are written as names looked up in this
  // interner.
  SerializeInternerScope names(interner);

  codec::Writer columnar;
  ASSERT_TRUE(encode_properties(columnar, PropertyStorage(PropertyStorage::Columnar{1})));
  // The single zero byte is the entry count of an empty map, so a reader sees a node without
  // properties.
  EXPECT_EQ(columnar.take(), std::vector<std::uint8_t>{0});
  {
    StripPropertiesScope strip;
    codec::Writer stripped;
    ASSERT_TRUE(encode_properties(stripped, storage));
    EXPECT_EQ(stripped.take(), std::vector<std::uint8_t>{0});
  }
  codec::Writer full;
  ASSERT_TRUE(encode_properties(full, storage));
  const auto bytes = full.take();
  codec::Reader in(bytes);
  const auto decoded = decode_properties(in);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->map()->at(kA), Value::int64(5));
}

TEST(PropertyStorage, DecodingKeepsTheLaterDuplicate) {
  codec::Writer out;
  // The wire form written by hand: a count of 2, then for each entry the name, the index of the
  // value's variant and the value. A map could not produce this input, since it holds a key once.
  out.length(2);
  for (std::int64_t v : {1, 2}) {
    out.text("a");
    out.variant_index(1);
    out.i64(v);
  }
  const auto bytes = out.take();
  codec::Reader in(bytes);
  const auto decoded = decode_properties(in);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->map()->size(), 1u);
  EXPECT_EQ(decoded->map()->at(kA), Value::int64(2));
}

}  // namespace
}  // namespace ombrel::graph::storage
