/*
 * Checks the edge property store, which keeps changes in an overlay above a base read from two
 * files. A lookup takes the overlay entry if there is one, a deletion marker included, and
 * otherwise falls back to the base. save_to merges both into new files and empties the overlay,
 * and meta_for supplies the lengths that open_base needs to read them again. The last two tests
 * work on the encoded bytes directly.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "../temp_dir.hpp"
#include "ombrel/datatypes/codec/value_codec.hpp"
#include "ombrel/graph/storage/disk/edge_properties.hpp"

namespace ombrel::graph::storage::disk {
namespace {

namespace fs = std::filesystem;
using datatypes::Value;
using mapped::FileOp;
using mapped::ScopedFileFault;
using storage::testing::TempDir;

// The number tells the lists apart, so a test can see whose properties it got back.
EdgePropertyList props(std::int64_t n) { return {{InternedKey{7}, Value::int64(n)}, {InternedKey{9}, Value::string("x")}}; }

// A store over a saved base: edges 0 and 2 hold properties, edge 1 none, 3 edges in all.
EdgePropertyStore saved_base(const fs::path& dir) {
  EdgePropertyStore store;
  store.insert(0, props(10));
  store.insert(2, props(12));
  EXPECT_TRUE(store.save_to(dir, 3));
  const EdgePropertyStoreMeta meta = EdgePropertyStore::meta_for(dir);
  // There is one offset more than there are edges, 4 for 3, so each list has a start and an end.
  // Edge 1 has no properties and still takes its place in the count.
  EXPECT_EQ(meta.offsets_len, 4u);
  auto opened = EdgePropertyStore::open_base(dir, meta.offsets_len, meta.heap_len);
  EXPECT_TRUE(opened.has_value());
  return std::move(*opened);
}

TEST(EdgeProperties, OverlayMarkersHideTheBase) {
  TempDir dir;
  EdgePropertyStore store = saved_base(dir.path());
  EXPECT_EQ(store.get(0), props(10));
  EXPECT_EQ(store.get(1), std::nullopt);
  // Edge 0 exists in the base, so dropping the overlay entry would bring the old list back. The
  // marker has to stay, which is why the overlay size is 1.
  store.insert(0, {});
  EXPECT_EQ(store.get(0), std::nullopt) << "an empty list inside the base is a deleted marker";
  EXPECT_EQ(store.overlay_size(), 1u);
  store.insert(8, props(8));
  store.remove(8);
  EXPECT_EQ(store.overlay_size(), 1u) << "beyond the base the entry is deleted, no marker";
}

TEST(EdgeProperties, SavingOverItsOwnBaseKeepsEveryEdgeAlsoWhenARenameFails) {
  TempDir dir;
  // A leftover under this name must survive neither as a file nor as data: the successful save
  // below removes it.
  std::ofstream(dir / "edge_properties.bin.zst") << "old";
  EdgePropertyStore store = saved_base(dir.path());
  store.insert(1, props(11));
  store.remove(2);
  // The first pass fails on the first rename, the second after one rename has gone through, when
  // the files on disk are partly replaced. The open store must keep answering from its old base
  // and overlay in both.
  for (const int successes : {0, 1}) {
    const ScopedFileFault fault(FileOp::Rename, successes);
    ASSERT_FALSE(store.save_to(dir.path(), 3).has_value());
    EXPECT_EQ(store.get(0), props(10)) << "reads survive a failed rename " << successes;
    EXPECT_EQ(store.get(1), props(11));
    EXPECT_EQ(store.get(2), std::nullopt);
  }
  ASSERT_TRUE(store.save_to(dir.path(), 3));
  EXPECT_EQ(store.overlay_size(), 0u) << "the saved files now carry everything";
  EXPECT_EQ(store.get(0), props(10));
  EXPECT_EQ(store.get(1), props(11));
  EXPECT_EQ(store.get(2), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "edge_properties.bin.zst"));
  EXPECT_FALSE(fs::exists(dir / "edge_prop_offsets.bin.tmp"));
  // Three edges give four offsets of 8 bytes, 32 in total.
  EXPECT_EQ(fs::file_size(dir / "edge_prop_offsets.bin"), 8u * 4);
}

TEST(EdgeProperties, EmptyStoreSavesTwoEmptyFilesAndOpensWithoutBase) {
  TempDir dir;
  EdgePropertyStore store;
  ASSERT_TRUE(store.save_to(dir.path(), 5));
  // With no properties at all the offsets are left out, even though the store is saved for 5
  // edges.
  EXPECT_EQ(fs::file_size(dir / "edge_prop_offsets.bin"), 0u);
  EXPECT_EQ(EdgePropertyStore::meta_for(dir.path()), EdgePropertyStoreMeta{});
  const auto opened = EdgePropertyStore::open_base(dir.path(), 0, 0);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->base(), nullptr);
  EXPECT_FALSE(EdgePropertyStore::open_base(dir.path(), 9, 0).has_value()) << "a file too short is an error";
}

TEST(EdgeProperties, BlobsDecodeExactly) {
  // Builds a valid blob by hand: a pair count of 1, then key 7 and its encoded value.
  datatypes::codec::Writer out;
  out.length(1);
  out.u64(7);
  datatypes::codec::encode_value(out, Value::int64(3));
  std::vector<std::uint8_t> blob = out.take();
  ASSERT_TRUE(decode_props_checked(blob).has_value());
  blob.push_back(0);
  EXPECT_EQ(decode_props_checked(blob).error().message(), "payload has 1 trailing bytes");
  EXPECT_FALSE(decode_props_checked(std::vector<std::uint8_t>{5}).has_value()) << "five pairs promised, none given";
}

TEST(EdgeProperties, VarintsAndNodeReferenceProbe) {
  // Nine bytes carry 7 bits each, 63 together, and the tenth adds the last one. With 0x02 at the
  // end the value would need a 65th bit, so it is refused rather than cut off.
  const std::vector<std::uint8_t> max{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  std::span<const std::uint8_t> cursor(max);
  EXPECT_EQ(read_varint(cursor), ~std::uint64_t{0});
  std::vector<std::uint8_t> over = max;
  over.back() = 0x02;
  cursor = over;
  EXPECT_EQ(read_varint(cursor), std::nullopt);
  const auto probe = [](const Value& value) {
    datatypes::codec::Writer out;
    datatypes::codec::encode_value(out, value);
    // The span below only points into this vector, so the bytes need a name that outlives the
    // probe.
    const std::vector<std::uint8_t> bytes = out.take();
    std::span<const std::uint8_t> at(bytes);
    return probe_value_node_ref(at, 0);
  };
  EXPECT_EQ(probe(Value::list({Value::int64(1), Value::node_ref(7)})), NodeRefProbe::Contains);
  EXPECT_EQ(probe(Value::list({Value::int64(1), Value::string("a")})), NodeRefProbe::None);
  // A date stops the probe from deciding. It has to say so, because None would claim that the list
  // holds no node reference.
  EXPECT_EQ(probe(Value::list({Value::int64(1), Value::date_time(datatypes::Date{})})), NodeRefProbe::CannotTell);
  const std::vector<std::uint8_t> deep(140, 13);  // lists inside lists
  std::span<const std::uint8_t> at(deep);
  EXPECT_EQ(probe_value_node_ref(at, 0), NodeRefProbe::CannotTell);
}

}  // namespace
}  // namespace ombrel::graph::storage::disk
