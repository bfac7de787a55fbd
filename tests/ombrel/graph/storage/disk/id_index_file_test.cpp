/*
 * Tests the id index file from both sides: stores are written with write_id_indices_bin and loaded
 * back through IdIndexBase, and files assembled byte by byte show what the loader accepts, ignores
 * or refuses. The first fixture owns a directory and an interner; the loader resolves the type
 * keys of a file through that interner, so a type must be interned before its ids can be read. The
 * second fixture lays an IdIndexStore over a loaded base and follows lookups, writes, drops and
 * saves through both layers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "../temp_dir.hpp"
#include "ombrel/datatypes/codec/value_codec.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/storage/disk/id_index_file.hpp"
#include "ombrel/graph/storage/id_index_store.hpp"
#include "raw_file.hpp"

namespace ombrel::graph::storage::disk {
namespace {

using storage::testing::TempDir;
using testing::RawBytes;
using testing::read_bytes;
using testing::write_bytes;

// The key comes from the name alone, without the interner, so a file can carry the key of a name
// such as "Nobody" that interner_ does not hold.
std::uint64_t key_of(std::string_view name) { return InternedKey::from_name(name).value; }

// One directory entry of a hand-made file; the offset defaults to the running one.
struct RawEntry {
  std::uint64_t key;
  std::uint8_t variant;
  std::uint64_t count;
  std::vector<std::uint8_t> payload;
  std::optional<std::uint64_t> offset = std::nullopt;
};

// The defaults make a header that loads. A test overrides one field to fail one check while the
// rest of the header stays valid.
struct RawHeader {
  std::uint32_t version = 2;
  std::optional<std::uint64_t> data_start = std::nullopt;
};

// Writes a 32-byte header (8 + 4 + 4 + 8 + 8), one 48-byte directory entry per type (8 + 1 + 7 +
// four times 8), then the payloads with no gaps. Offsets count from the start of the file: with
// two entries the first payload begins at 32 + 96 = 128, and if it takes 8 bytes the second begins
// at 136.
std::vector<std::uint8_t> raw_file(const std::vector<RawEntry>& entries, RawHeader header = {}) {
  const std::uint64_t start = 32 + 48 * entries.size();
  RawBytes out;
  out.text("OMBIIDXR").u32(header.version).u32(static_cast<std::uint32_t>(entries.size())).u64(32);
  out.u64(header.data_start.value_or(start));
  std::uint64_t offset = start;
  for (const RawEntry& e : entries) {
    out.u64(e.key).u8(e.variant).zeros(7).u64(e.count).u64(e.offset.value_or(offset)).u64(e.payload.size()).u64(0);
    // The running offset grows by the real payload size even where an entry overrides its own
    // offset, so one wrong offset does not disturb the entries after it.
    offset += e.payload.size();
  }
  for (const RawEntry& e : entries) out.raw(e.payload);
  return out.bytes();
}

// The keys form one block and the nodes a second one, not interleaved pairs: keys {5, 5} with
// nodes {0, 1} become the u32 values 5, 5, 0, 1. That is 8 bytes per entry, the size the loader
// expects for an integer payload.
std::vector<std::uint8_t> integer_payload(std::vector<std::uint32_t> keys, std::vector<std::uint32_t> nodes) {
  RawBytes out;
  for (const auto k : keys) out.u32(k);
  for (const auto n : nodes) out.u32(n);
  return out.bytes();
}

// A general payload: the codec's count, then each value and node, written by hand so that
// keys may repeat.
std::vector<std::uint8_t> general_payload(std::uint64_t count, const std::vector<std::pair<Value, std::uint32_t>>& pairs) {
  datatypes::codec::Writer out;
  out.length(count);
  for (const auto& [id, node] : pairs) {
    datatypes::codec::encode_value(out, id);
    out.u32(node);
  }
  return out.take();
}

class IdIndexFile : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Track", "Album", "Artist"}) ASSERT_TRUE(interner_.get_or_intern(name));
  }
  // Replaces the file in dir_ on each call. The result has three outcomes to tell apart: an error
  // for a refused file, a null pointer for a file that is no base at all, and otherwise the loaded
  // base.
  std::expected<std::shared_ptr<const IdIndexBase>, IoError> load_raw(const std::vector<std::uint8_t>& bytes) {
    write_bytes(dir_ / kIdIndexFile, bytes);
    return IdIndexBase::load_from(dir_.path(), interner_);
  }
  std::shared_ptr<const IdIndexBase> write_and_load(const IdIndexStore& store) { return write_and_load(store, dir_); }
  std::shared_ptr<const IdIndexBase> write_and_load(const IdIndexStore& store, const TempDir& dir) {
    const auto written = write_id_indices_bin(dir.path(), store, interner_);
    EXPECT_TRUE(written.has_value()) << (written ? "" : written.error());
    auto base = IdIndexBase::load_from(dir.path(), interner_);
    EXPECT_TRUE(base.has_value() && *base != nullptr);
    // A failed load has been recorded by the EXPECT above and comes back as null. EXPECT does not
    // stop the test, so a caller that goes on to use the base should check it first.
    return base.value_or(nullptr);
  }

  TempDir dir_;
  StringInterner interner_;
};

TEST_F(IdIndexFile, RoundTripsEveryTypeWithSortedIntegerKeys) {
  IdIndexStore store;
  std::vector<schema::IdPair> track_ids;
  // The ids arrive unsorted and each node is its id plus one (900 gives 901, 3 gives 4), so a key
  // that lost its node during sorting would show up in the comparison below.
  for (const std::uint32_t id : {900u, 7u, 42u, 3u}) track_ids.emplace_back(Value::unique_id(id), id + 1);
  store.install("Track", TypeIdIndex::from_pairs(std::move(track_ids)));
  // A string and a negative integer cannot be stored as u32 keys, so this type is expected in the
  // general variant.
  store.entry_or_default("Album").insert(Value::string("a-1"), 10);
  store.entry_or_default("Album").insert(Value::int64(-4), 11);
  store.entry_or_default("Artist");  // an empty index
  const auto base = write_and_load(store);
  ASSERT_NE(base, nullptr);
  for (const char* type : {"Track", "Album", "Artist"}) {
    auto pairs = base->materialize(type)->pairs();
    auto expected = store.type_pairs(type).value();
    // The two sides may list their pairs in different orders. Nodes are unique within each type
    // here, so sorting by node gives both the same order.
    const auto by_node = [](const auto& a, const auto& b) { return a.second < b.second; };
    std::sort(pairs.begin(), pairs.end(), by_node);
    std::sort(expected.begin(), expected.end(), by_node);
    EXPECT_EQ(pairs, expected) << type;
  }
  const IdIndexBase::Entry& track = *base->entry("Track");
  ASSERT_EQ(track.variant, IdIndexBase::kInteger);
  const auto file = read_bytes(dir_ / kIdIndexFile);
  std::vector<std::uint32_t> keys(4);
  // The entry's offset counts from the start of the file. Four keys of 4 bytes make 16 bytes, and
  // the node block after them is not read.
  std::memcpy(keys.data(), file.data() + track.offset, 16);
  EXPECT_EQ(keys, (std::vector<std::uint32_t>{3, 7, 42, 900}));
  EXPECT_EQ(base->lookup("Track", Value::unique_id(42)), 43u);
  EXPECT_EQ(base->entry("Album")->variant, IdIndexBase::kGeneral);
  EXPECT_EQ(base->lookup("Album", Value::string("a-1")), 10u);
}

// An empty store still writes a valid file, which loads as a base with an empty directory and not
// as the null pointer a missing file gives.
TEST_F(IdIndexFile, AnEmptyStoreIsAHeaderAlone) {
  const auto base = write_and_load(IdIndexStore());
  EXPECT_EQ(std::filesystem::file_size(dir_ / kIdIndexFile), 32u);
  ASSERT_NE(base, nullptr);
  EXPECT_TRUE(base->directory().empty());
}

// These inputs are not errors: the load succeeds and yields a null pointer, so a caller can treat
// the index as absent. The refusals in the next test are for files that have the right magic and a
// whole header.
TEST_F(IdIndexFile, ForeignOrShortFilesAreNoBase) {
  EXPECT_EQ(*IdIndexBase::load_from(dir_.path(), interner_), nullptr) << "no file";
  auto header = raw_file({});
  header.pop_back();
  EXPECT_EQ(*load_raw(header), nullptr) << "31 bytes";
  auto legacy = raw_file({});
  std::memcpy(legacy.data(), "OMBIIDX1", 8);
  EXPECT_EQ(*load_raw(legacy), nullptr) << "the legacy magic";
}

// Each file breaks one rule and leaves the ones checked before it intact, so the exact message
// also pins which check answers first.
TEST_F(IdIndexFile, DamagedFilesAreRefusedWithTheirReason) {
  const std::uint64_t track = key_of("Track");
  const std::uint64_t album = key_of("Album");
  const auto one = integer_payload({1}, {0});
  // A header with no entries ends at byte 32. The 33rd byte belongs to no payload.
  auto with_tail = raw_file({});
  with_tail.push_back(0);
  struct Case {
    const char* reason;
    std::vector<std::uint8_t> file;
  };
  // Some numbers behind the cases: with one entry the data starts at 80, so a data start of 81
  // fails the boundary and an offset of 84 leaves a gap. 0x100000000 is one more than a u32 holds.
  // A count of 2 needs 16 bytes of integer payload, while `one` has 8.
  const std::vector<Case> cases = {
      {"unsupported raw index version", raw_file({}, {3, std::nullopt})},
      {"invalid directory/data boundary", raw_file({{track, 0, 1, one}}, {2, 32 + 48 + 1})},
      {"payload directory does not cover the file exactly", with_tail},
      {"directory keys are not strictly increasing", raw_file({{track, 0, 1, one}, {track, 0, 1, one}})},
      {"directory contains an unknown variant", raw_file({{track, 2, 1, one}})},
      {"entry count exceeds u32", raw_file({{track, 0, 0x100000000ULL, one}})},
      {"payloads overlap, contain gaps, or exceed the file", raw_file({{track, 0, 1, one, 32 + 48 + 4}})},
      {"integer payload has invalid size", raw_file({{track, 0, 2, one}})},
      {"integer keys are not strictly increasing", raw_file({{track, 0, 2, integer_payload({5, 5}, {0, 1})}})},
      {"directory contains an unresolved type key", raw_file({{key_of("Nobody"), 0, 1, one}})},
      {"general payload Postcard is malformed", raw_file({{album, 1, 1, {0x01, 0xFF}}})},
      {"general payload has duplicate or missing keys",
       raw_file({{album, 1, 2, general_payload(2, {{Value::int64(9), 0}, {Value::int64(9), 1}})}})},
  };
  for (const Case& c : cases) {
    const auto loaded = load_raw(c.file);
    ASSERT_FALSE(loaded.has_value()) << c.reason;
    EXPECT_EQ(loaded.error().message(), std::string("invalid id_indices.bin: ") + c.reason);
    EXPECT_TRUE(io::has_kind(loaded.error(), io::IoKind::InvalidData)) << c.reason;
  }
}

// Version 1 gets a message of its own instead of the general one for unsupported versions, but the
// error kind is the same.
TEST_F(IdIndexFile, VersionOneIsTheRetiredFormat) {
  const auto loaded = load_raw(raw_file({}, {1, std::nullopt}));
  ASSERT_FALSE(loaded.has_value());
  EXPECT_NE(loaded.error().message().find("id_indices.bin v1"), std::string::npos) << loaded.error().message();
  EXPECT_NE(loaded.error().message().find("0.13.4"), std::string::npos);
  EXPECT_TRUE(io::has_kind(loaded.error(), io::IoKind::InvalidData));
}

// An unresolved key is refused only when its entry holds ids. With a count of zero nothing would
// be lost, so the entry is left out of the directory and the other types load.
TEST_F(IdIndexFile, AnUnknownTypeWithoutIdsIsSkipped) {
  std::vector<RawEntry> entries = {{key_of("Nobody"), 0, 0, {}}, {key_of("Track"), 0, 1, integer_payload({3}, {8})}};
  // The directory must be ordered by key value, which does not follow the order of the names.
  std::sort(entries.begin(), entries.end(), [](const RawEntry& a, const RawEntry& b) { return a.key < b.key; });
  const auto loaded = load_raw(raw_file(entries));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ((*loaded)->directory().size(), 1u);
  EXPECT_EQ((*loaded)->lookup("Track", Value::unique_id(3)), 8u);
}

TEST_F(IdIndexFile, LookupsLetNumericKindsStandForOneAnother) {
  std::vector<RawEntry> entries = {
      {key_of("Track"), 0, 1, integer_payload({3}, {30})},
      {key_of("Album"), 1, 1, general_payload(1, {{Value::int64(7), 70}})},
      {key_of("Artist"), 1, 2, general_payload(2, {{Value::unique_id(7), 71}, {Value::string("x"), 72}})},
  };
  std::sort(entries.begin(), entries.end(), [](const RawEntry& a, const RawEntry& b) { return a.key < b.key; });
  const auto loaded = load_raw(raw_file(entries));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  ASSERT_NE(*loaded, nullptr);
  const IdIndexBase& base = **loaded;
  struct Case {
    const char* type;
    Value id;
    std::optional<std::uint32_t> node;
  };
  // A probe matches by numeric value: 3.0 finds the id 3, while 3.5, -1 and 4294967296 (2^32)
  // equal no u32 key. A string never stands for a number, so "3" finds nothing. The general
  // variant behaves alike whether 7 was stored as an int64 or as a unique id.
  const std::vector<Case> cases = {
      {"Track", Value::unique_id(3), 30},         {"Track", Value::int64(3), 30},
      {"Track", Value::float64(3.0), 30},         {"Track", Value::float64(3.5), std::nullopt},
      {"Track", Value::int64(-1), std::nullopt},  {"Track", Value::int64(4294967296), std::nullopt},
      {"Track", Value::string("3"), std::nullopt}, {"Album", Value::int64(7), 70},
      {"Album", Value::unique_id(7), 70},         {"Album", Value::float64(7.0), 70},
      {"Artist", Value::int64(7), 71},            {"Artist", Value::float64(7.0), 71},
      {"Artist", Value::string("x"), 72},         {"Nobody", Value::int64(7), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(base.lookup(c.type, c.id), c.node) << c.type << " " << datatypes::debug_string(c.id);
  // The exact lookup does not convert between kinds, so 3.0 misses the key that the ordinary
  // lookup finds.
  EXPECT_EQ(base.lookup_exact("Track", Value::float64(3.0)), std::nullopt);
  EXPECT_EQ(base.lookup_exact("Track", Value::unique_id(3)), 30u);
}

TEST_F(IdIndexFile, ATypeTheInternerLacksIsRefusedOnlyWithIds) {
  IdIndexStore store;
  store.entry_or_default("Ghost");
  store.entry_or_default("Track").insert(Value::unique_id(1), 0);
  // An empty index under an unknown name does not stop the write. The loaded base is a temporary
  // released with this statement, so it does not hold the file during the second write.
  ASSERT_TRUE(write_and_load(store)->entry("Track"));
  // The earlier file has to go first, or the final check could not tell a refused write from a
  // leftover.
  std::filesystem::remove(dir_ / kIdIndexFile);
  store.entry_or_default("Ghost").insert(Value::string("g"), 5);
  const auto refused = write_id_indices_bin(dir_.path(), store, interner_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "id index for type 'Ghost' holds 1 ids but the type name is not in the graph's interner; refusing to "
            "write an id_indices.bin that cannot be read back");
  EXPECT_FALSE(std::filesystem::exists(dir_ / kIdIndexFile)) << "nothing is written";
}

// store_ starts with no entries of its own over a base holding Track 3 -> 30. That base maps the
// file in dir_, so tests that save use saved_. Members of this class are destroyed before those of
// IdIndexFile, so store_ goes before dir_ does.
class IdIndexStoreOverBase : public IdIndexFile {
 protected:
  void SetUp() override {
    IdIndexFile::SetUp();
    IdIndexStore source;
    source.entry_or_default("Track").insert(Value::unique_id(3), 30);
    store_ = IdIndexStore::from_base(write_and_load(source));
  }
  IdIndexStore store_;
  TempDir saved_;
};

TEST_F(IdIndexStoreOverBase, TheFileALoadedBaseMapsIsNotRewrittenInPlace) {
  const auto refused = write_id_indices_bin(dir_.path(), store_, interner_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Failed to write id_indices.bin: the file is mapped by a loaded index and cannot be rewritten in place");
  EXPECT_EQ(store_.lookup("Track", Value::unique_id(3)), 30u) << "the base still reads its file";
}

TEST_F(IdIndexStoreOverBase, ADroppedBaseTypeComesBackEmpty) {
  EXPECT_TRUE(store_.contains_key("Track"));
  EXPECT_EQ(store_.lookup("Track", Value::float64(3.0)), 30u);
  // The exact lookup finds no node for 3.0 but still reports the length, 1, of the type's index in
  // the base.
  EXPECT_EQ(store_.lookup_exact_with_len("Track", Value::float64(3.0)), std::pair(std::optional<std::uint32_t>(), std::size_t{1}));
  EXPECT_EQ(store_.remove("Track"), std::nullopt) << "the overlay had no entry";
  EXPECT_FALSE(store_.contains_key("Track"));
  EXPECT_EQ(store_.lookup("Track", Value::unique_id(3)), std::nullopt);
  // Removal hides the base's block for good: a new entry for the type starts empty instead of
  // being filled from the base again.
  EXPECT_EQ(store_.entry_or_default("Track").len(), 0u) << "the dropped block is not copied back";
  EXPECT_TRUE(store_.contains_key("Track"));
}

TEST_F(IdIndexStoreOverBase, WritesCopyTheBaseBlockOnceAndSavesKeepIt) {
  // The first mutable access copies the base's block into the overlay, so 3 -> 30 survives beside
  // the new 4 -> 40. The second access must return the same object, since another copy would lose
  // the insert.
  TypeEntry& first = store_.entry_or_default("Track");
  first.insert(Value::unique_id(4), 40);
  EXPECT_EQ(&store_.entry_or_default("Track"), &first);
  EXPECT_EQ(store_.lookup("Track", Value::unique_id(3)), 30u);
  const IdIndexStore copy(store_);
  EXPECT_EQ(copy.base(), store_.base()) << "copies share the base";
  EXPECT_EQ(write_and_load(copy, saved_)->materialize("Track")->size(), 2u);
}

TEST_F(IdIndexStoreOverBase, EvictingFromABaseOnlyTypeDropsIt) {
  // No entries are listed, yet the type is dropped, because it exists only in the base and the
  // overlay holds nothing to evict from.
  store_.evict_entries("Track", {});
  EXPECT_FALSE(store_.contains_key("Track"));
  const auto saved = write_and_load(store_, saved_);
  EXPECT_EQ(saved->entry("Track"), nullptr) << "a dropped type is not saved";
}

}  // namespace
}  // namespace ombrel::graph::storage::disk
