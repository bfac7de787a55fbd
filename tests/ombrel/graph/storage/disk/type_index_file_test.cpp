#include <gtest/gtest.h>

#include "../temp_dir.hpp"
#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/storage/disk/type_index_file.hpp"
#include "raw_file.hpp"

namespace ombrel::graph::storage::disk {
namespace {

using storage::testing::TempDir;
using testing::RawBytes;
using testing::write_bytes;

std::uint64_t key_of(std::string_view name) { return InternedKey::from_name(name).value; }

struct RawType {
  std::uint64_t key;
  std::vector<std::uint32_t> nodes;
};

// A hand-made file; `total` and `extra` bend the header total and the file's tail.
std::vector<std::uint8_t> raw_file(const std::vector<RawType>& types, std::optional<std::uint64_t> total = {},
                                   std::uint32_t version = 1) {
  std::uint64_t sum = 0;
  for (const RawType& t : types) sum += t.nodes.size();
  const std::uint64_t start = 32 + 24 * types.size();
  RawBytes out;
  out.text("OMBTIDXR").u32(version).u32(static_cast<std::uint32_t>(types.size())).u64(total.value_or(sum)).u64(start);
  std::uint64_t offset = start;
  for (const RawType& t : types) {
    out.u64(t.key).u64(offset).u64(4 * t.nodes.size());
    offset += 4 * t.nodes.size();
  }
  for (const RawType& t : types) {
    for (const std::uint32_t n : t.nodes) out.u32(n);
  }
  return out.bytes();
}

class TypeIndexFile : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Track", "Album"}) ASSERT_TRUE(interner_.get_or_intern(name));
  }
  std::expected<std::shared_ptr<const TypeIndexBase>, IoError> load_raw(const std::vector<std::uint8_t>& bytes) {
    write_bytes(dir_ / kTypeIndexFile, bytes);
    return load_type_index_base(dir_.path(), interner_);
  }
  TempDir dir_;
  StringInterner interner_;
};

TEST_F(TypeIndexFile, RoundTripsSortingAReusedIndexAppendedLast) {
  TypeIndexStore store;
  for (const std::uint32_t node : {4u, 9u, 2u}) store.push_to_type("Track", node);
  store.entry_or_default("Album");  // interned, no nodes
  store.entry_or_default("Ghost");  // not interned, no nodes: left out
  ASSERT_TRUE(write_type_indices_bin(dir_.path(), store, interner_));
  EXPECT_EQ(std::filesystem::file_size(dir_ / kTypeIndexFile), 32u + 2 * 24 + 3 * 4);
  const auto base = load_type_index_base(dir_.path(), interner_);
  ASSERT_TRUE(base.has_value() && *base != nullptr);
  const TypeIndexStore loaded = TypeIndexStore::from_base(*base);
  EXPECT_EQ(loaded.get("Track")->to_vec(), (std::vector<std::uint32_t>{2, 4, 9}));
  ASSERT_TRUE(loaded.get("Album").has_value());
  EXPECT_TRUE(loaded.get("Album")->empty());
  EXPECT_FALSE(loaded.contains_key("Ghost"));
  // A loaded base is written back byte for byte.
  TempDir again;
  ASSERT_TRUE(write_type_indices_bin(again.path(), loaded, interner_));
  EXPECT_EQ(testing::read_bytes(again / kTypeIndexFile), testing::read_bytes(dir_ / kTypeIndexFile));
}

TEST_F(TypeIndexFile, TheFileALoadedBaseMapsIsNotRewrittenInPlace) {
  TypeIndexStore store;
  store.push_to_type("Track", 1);
  ASSERT_TRUE(write_type_indices_bin(dir_.path(), store, interner_));
  const TypeIndexStore loaded = TypeIndexStore::from_base(*load_type_index_base(dir_.path(), interner_));
  const auto refused = write_type_indices_bin(dir_.path(), loaded, interner_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Failed to write type_indices.bin: the file is mapped by a loaded index and cannot be rewritten in place");
  EXPECT_EQ(loaded.get("Track")->to_vec(), std::vector<std::uint32_t>{1});
}

TEST_F(TypeIndexFile, AnEmptyStoreIsAHeaderAlone) {
  ASSERT_TRUE(write_type_indices_bin(dir_.path(), TypeIndexStore(), interner_));
  EXPECT_EQ(std::filesystem::file_size(dir_ / kTypeIndexFile), 32u);
  const auto base = load_type_index_base(dir_.path(), interner_);
  ASSERT_TRUE(base.has_value() && *base != nullptr);
  EXPECT_TRUE((*base)->entries().empty());
}

TEST_F(TypeIndexFile, WritesThatCouldNotBeReadBackAreRefused) {
  struct Case {
    std::function<void(TypeIndexStore&)> fill;
    const char* message;
  };
  const std::vector<Case> cases = {
      {[](TypeIndexStore& s) { s.push_to_type("Ghost", 1); },
       "type index for type 'Ghost' holds 1 nodes but the type name is not in the graph's interner; refusing to "
       "write a type_indices.bin that cannot be read back"},
      {[](TypeIndexStore& s) { s.entry_or_default("Track") = {3, 5, 3}; },
       "type index for type 'Track' lists node 3 twice; refusing to write a type_indices.bin that cannot be read "
       "back"},
  };
  for (const Case& c : cases) {
    TypeIndexStore store;
    c.fill(store);
    const auto refused = write_type_indices_bin(dir_.path(), store, interner_);
    ASSERT_FALSE(refused.has_value()) << c.message;
    EXPECT_EQ(refused.error(), c.message);
    EXPECT_FALSE(std::filesystem::exists(dir_ / kTypeIndexFile)) << "the file is not touched";
  }
}

TEST_F(TypeIndexFile, ForeignOrShortFilesAreNoBase) {
  EXPECT_EQ(*load_type_index_base(dir_.path(), interner_), nullptr) << "no file";
  auto header = raw_file({});
  header.pop_back();
  EXPECT_EQ(*load_raw(header), nullptr) << "31 bytes";
  auto other = raw_file({});
  std::memcpy(other.data(), "OMBIIDXR", 8);
  EXPECT_EQ(*load_raw(other), nullptr) << "another magic";
}

TEST_F(TypeIndexFile, DamagedFilesAreRefusedWithTheirReason) {
  const std::uint64_t track = key_of("Track");
  const std::uint64_t album = key_of("Album");
  auto with_tail = raw_file({{track, {1}}});
  with_tail.push_back(0);
  auto short_directory = raw_file({{track, {1}}, {album, {}}});
  short_directory[24] += 1;  // data offset one byte off
  auto misaligned = raw_file({{track, {1, 2}}});
  misaligned[32 + 16] = 7;  // payload length 7
  auto gap = raw_file({{track, {1}}, {album, {2}}});
  gap[32 + 24 + 8] += 4;  // the second payload starts late
  struct Case {
    const char* reason;
    std::vector<std::uint8_t> file;
  };
  const std::vector<Case> cases = {
      {"unsupported raw index version", raw_file({}, std::nullopt, 2)},
      {"payload cardinality does not match the header", with_tail},
      {"payload cardinality does not match the header", raw_file({{track, {1, 2}}}, 3)},
      {"node indices are not strictly increasing", raw_file({{track, {5, 5}}})},
      {"directory keys are not strictly increasing", raw_file({{track, {1}}, {track, {2}}})},
      {"payload length is not divisible by four", misaligned},
      {"payloads overlap, contain gaps, or exceed the file", gap},
      {"directory contains an unresolved type key", raw_file({{key_of("Nobody"), {1}}})},
      {"directory contains an unresolved type key", raw_file({{key_of("Nobody"), {}}})},
  };
  for (const Case& c : cases) {
    const auto loaded = load_raw(c.file);
    ASSERT_FALSE(loaded.has_value()) << c.reason;
    EXPECT_EQ(loaded.error().message(), std::string("invalid type_indices.bin: ") + c.reason);
    EXPECT_TRUE(io::has_kind(loaded.error(), io::IoKind::InvalidData));
  }
  const auto boundary = load_raw(short_directory);
  ASSERT_FALSE(boundary.has_value());
  EXPECT_EQ(boundary.error().message(), "type_indices.bin has an invalid directory/data boundary");
}

}  // namespace
}  // namespace ombrel::graph::storage::disk
