/*
 * Checks how names become 64-bit keys, how an interner maps keys back to names, and how keys
 * travel through the codec. A key is a hash of its name, so two names could meet under one key;
 * registering, validating and decoding each refuse that instead of replacing the first name. The
 * codec calls take no interner argument: a scope object puts one in a slot for as long as the
 * scope lives, and the encoder and decoder look there.
 */
#include "ombrel/graph/storage/string_interner.hpp"

#include <gtest/gtest.h>

#include "ombrel/datatypes/codec/reader.hpp"
#include "ombrel/datatypes/codec/writer.hpp"
#include "ombrel/graph/dir_graph/connectivity_triple.hpp"
#include "ombrel/graph/storage/interner_slots.hpp"

namespace ombrel::graph::storage {
namespace {

namespace codec = datatypes::codec;

TEST(InternedKey, MatchesFnv1aVectors) {
  struct Case {
    const char* name;
    std::uint64_t key;
  };
  // Known FNV-1a results pin the hash. Another hash or byte order would change the key of each
  // name, including keys computed apart from any interner.
  const Case cases[] = {{"", 0xcbf29ce484222325ULL},
                        {"a", 0xaf63dc4c8601ec8cULL},
                        {"foobar", 0x85944171f73967e8ULL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InternedKey::from_name(c.name).value, c.key);
  }
  // Names are hashed as they are, with no case folding.
  EXPECT_NE(InternedKey::from_name("Name"), InternedKey::from_name("name"));
  EXPECT_EQ(debug_text(InternedKey{42}), "InternedKey(42)");
}

TEST(StringInterner, RegistersOnceAndRefusesASecondNameUnderOneKey) {
  StringInterner interner;
  const InternedKey key = InternedKey::from_name("title");
  ASSERT_TRUE(interner.try_register(key, "title"));
  // Registering the same pair again succeeds and adds nothing, so callers need not check first.
  ASSERT_TRUE(interner.try_register(key, "title"));
  EXPECT_EQ(interner.size(), 1u);

  // Real colliding names are hard to find, so the test passes a name that does not belong to the
  // key. try_register compares it with the stored name and does not recompute the hash.
  const auto refused = interner.try_register(key, "forged");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (InternerCollision{key.value, "title", "forged"}));
  EXPECT_EQ(refused.error().message(),
            "InternedKey hash collision at " + std::to_string(key.value) + ": 'forged' conflicts with 'title'");
  EXPECT_EQ(interner.try_resolve(key), "title");
}

TEST(StringInterner, ResolveOfAnUnknownKeyNamesTheEntryCount) {
  StringInterner interner;
  ASSERT_TRUE(interner.get_or_intern("a"));
  ASSERT_TRUE(interner.get_or_intern("b"));
  EXPECT_FALSE(interner.try_resolve(InternedKey{7}));
  const auto missing = interner.resolve(InternedKey{7});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("InternedKey 7 not found in StringInterner (2 entries)"), std::string::npos);
  EXPECT_EQ(interner.resolve(InternedKey::from_name("a")).value(), "a");
}

TEST(StringInterner, ValidateNamesReportsCollisionsAndRegistersNothing) {
  StringInterner interner;
  const InternedKey taken = InternedKey::from_name("x");
  // Plants a wrong name under the key of "y", so that validating the real "y" below runs into a
  // collision.
  ASSERT_TRUE(interner.try_register(InternedKey::from_name("y"), "not-y"));

  const std::string_view same[] = {"x", "x"};
  const auto keys = interner.validate_names(same);
  ASSERT_TRUE(keys);
  // One key comes back for each name given, in order and with repeats kept. The same name twice is
  // no collision.
  EXPECT_EQ(*keys, (std::vector<InternedKey>{taken, taken}));

  const std::string_view with_registered[] = {"x", "y"};
  const auto clash = interner.validate_names(with_registered);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(), (InternerCollision{InternedKey::from_name("y").value, "not-y", "y"}));
  // "x" passed before "y" failed, yet the one entry is still the planted one: validation only
  // looks.
  EXPECT_EQ(interner.size(), 1u);
}

TEST(StringInterner, CopiesAreIndependent) {
  StringInterner original;
  ASSERT_TRUE(original.get_or_intern("shared"));
  StringInterner copy = original;
  // Copying shares the map until one side adds a name; that side then moves to a map of its own.
  // The other must not see the addition.
  EXPECT_TRUE(copy.shares_map_with(original));
  ASSERT_TRUE(copy.get_or_intern("only-in-copy"));
  EXPECT_FALSE(copy.shares_map_with(original));
  EXPECT_FALSE(original.try_resolve(InternedKey::from_name("only-in-copy")));
  EXPECT_EQ(original.size(), 1u);
  EXPECT_EQ(copy.size(), 2u);
}

TEST(StringInterner, OrdersKeysByNameWithPrefixFirst) {
  StringInterner interner;
  std::vector<InternedKey> keys;
  for (const char* name : {"b", "a", "ab"}) keys.push_back(*interner.get_or_intern(name));
  // Keys compare as hashes, which says nothing about the alphabet, so the order has to come from
  // the names behind them.
  std::sort(keys.begin(), keys.end(), [&](InternedKey l, InternedKey r) { return interner.name_less(l, r); });
  std::vector<std::string_view> names;
  for (const InternedKey key : keys) names.push_back(*interner.try_resolve(key));
  EXPECT_EQ(names, (std::vector<std::string_view>{"a", "ab", "b"}));
}

TEST(InternerSlots, KeysEncodeAsNamesOnlyWithAnInterner) {
  const InternedKey key = InternedKey::from_name("age");
  codec::Writer unset;
  // With no scope open the encoder has no way back from hash to name, and it reports an error
  // instead of writing the bare number.
  const auto no_interner = encode_key(unset, key);
  ASSERT_FALSE(no_interner);
  EXPECT_NE(no_interner.error().message().find("BUG: SERIALIZE_INTERNER not set during InternedKey serialization"),
            std::string::npos);

  StringInterner interner;
  ASSERT_TRUE(interner.get_or_intern("age"));
  codec::Writer out;
  {
    SerializeInternerScope scope(interner);
    ASSERT_TRUE(encode_key(out, key));
    // Key 5 has no name here. The byte check below shows that a failed encode leaves nothing in
    // the output: it holds just the length 3 and the letters of "age".
    EXPECT_FALSE(encode_key(out, InternedKey{5}));
  }
  EXPECT_FALSE(encode_key(out, key)) << "the slot is emptied when the scope ends";
  const auto bytes = out.take();
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{3, 'a', 'g', 'e'}));

  // Decoding needs no interner, because the key is hashed again from the name that was read.
  codec::Reader bare(bytes);
  EXPECT_EQ(decode_key(bare).value(), key);
  StringInterner loaded;
  {
    // With a scope open, decoding also registers the name, so the loaded interner can resolve the
    // key afterwards.
    DeserializeInternerScope scope(loaded);
    codec::Reader in(bytes);
    EXPECT_EQ(decode_key(in).value(), key);
  }
  EXPECT_EQ(loaded.try_resolve(key), "age");
}

TEST(InternerSlots, DecodingACollidingNameFails) {
  StringInterner loaded;
  ASSERT_TRUE(loaded.try_register(InternedKey::from_name("age"), "other"));
  const std::vector<std::uint8_t> bytes = {3, 'a', 'g', 'e'};
  DeserializeInternerScope scope(loaded);
  codec::Reader in(bytes);
  // The bytes themselves are well formed. The failure comes from registering "age" under a key
  // that already stands for "other", and it reaches the caller as a decoding error.
  EXPECT_EQ(decode_key(in).error(), codec::WireError::kDeserialize);
}

TEST(StringInterner, ConnectivityRowsCarryTheNamesOfTheirKeys) {
  StringInterner names;
  const InternedKey artist = *names.get_or_intern("Artist");
  const InternedKey plays = *names.get_or_intern("PLAYS");
  const InternedKey track = *names.get_or_intern("Track");
  const auto row = dir_graph::connectivity_triple(names, artist, plays, track, 12);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(*row, (dir_graph::ConnectivityTriple{"Artist", "PLAYS", "Track", 12}));
  // One key without a name fails the whole row, so no row with a blank name comes out.
  const auto unknown = dir_graph::connectivity_triple(names, artist, InternedKey{5}, track, 1);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(),
            "Internal error at StringInterner::resolve: InternedKey 5 not found in StringInterner (3 entries)");
}

}  // namespace
}  // namespace ombrel::graph::storage
