/*
 * Checks the readers of two older binary index layouts, one mapping type keys to node lists and
 * one mapping type keys to id lookups. The writers build byte images in memory, both well-formed
 * and damaged, and each reader gets them with an interner that turns stored keys back into names.
 * An answer has two layers: an error for a recognised file that breaks a rule, and an empty
 * optional for content the reader leaves alone. The fixture supplies two interned names in
 * ascending key order, which both layouts demand.
 */
#include "ombrel/graph/io/disk/legacy_index_sidecars.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/storage/detail/le_bytes.hpp"

namespace ombrel::graph::io::disk {
namespace {

using storage::InternedKey;
using storage::detail::append_le;
using Nodes = std::vector<std::uint32_t>;

// Test-only writers of the two legacy layouts.
Buffer type_file(const std::vector<std::uint64_t>& keys, const std::vector<std::uint64_t>& offsets,
                 const std::vector<std::uint32_t>& nodes, std::uint32_t version = 1,
                 std::optional<std::uint64_t> declared_nodes = std::nullopt) {
  // The header takes 24 bytes: magic, version, key count and node count. Offsets are written as
  // given, so a well-formed file passes one more offset than keys, and key i owns
  // nodes[offsets[i], offsets[i + 1]).
  Buffer out{'O', 'M', 'B', 'T', 'I', 'D', 'X', '1'};
  append_le<std::uint32_t>(out, version);
  append_le<std::uint32_t>(out, static_cast<std::uint32_t>(keys.size()));
  append_le<std::uint64_t>(out, declared_nodes.value_or(nodes.size()));
  for (const auto k : keys) append_le<std::uint64_t>(out, k);
  for (const auto o : offsets) append_le<std::uint64_t>(out, o);
  for (const auto n : nodes) append_le<std::uint32_t>(out, n);
  return out;
}

struct IdBlock {
  std::uint64_t key;
  // 0 is Integer and 1 is General; id_file writes a block of any other kind as a bare head with no
  // body.
  std::uint8_t kind;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ids;  // Integer: (id, node)
  std::uint64_t blob = 0;                                   // General: payload length
};

Buffer id_file(const std::vector<IdBlock>& blocks, std::optional<std::uint32_t> count = std::nullopt) {
  Buffer out{'O', 'M', 'B', 'I', 'I', 'D', 'X', '1'};
  append_le<std::uint32_t>(out, 1);
  append_le<std::uint32_t>(out, count.value_or(static_cast<std::uint32_t>(blocks.size())));
  for (const auto& b : blocks) {
    append_le<std::uint64_t>(out, b.key);
    out.push_back(b.kind);
    // Filler between the kind and the id count. A non-zero value shows that the reader steps over
    // these bytes without demanding zeros.
    for (int i = 0; i < 7; ++i) out.push_back(0xAA);
    append_le<std::uint64_t>(out, b.kind == 0 ? b.ids.size() : 0);
    if (b.kind == 0) {
      for (const auto& [id, node] : b.ids) append_le<std::uint32_t>(out, id);
      for (const auto& [id, node] : b.ids) append_le<std::uint32_t>(out, node);
    } else if (b.kind == 1) {
      append_le<std::uint64_t>(out, b.blob);
      if (b.blob < 1024) out.resize(out.size() + b.blob);  // a huge declared length keeps no payload
    }
  }
  return out;
}

class LegacyIndexes : public ::testing::Test {
 protected:
  LegacyIndexes() {
    for (const char* name : {"A", "B"}) EXPECT_TRUE(interner.get_or_intern(name));
    a = InternedKey::from_name("A").value;
    b = InternedKey::from_name("B").value;
    // Keys are hashes of the names, so "A" may well have the larger one. The names are looked up
    // again after the swap, which keeps `first` with `a` and `second` with `b` whichever way the
    // order fell.
    if (a > b) std::swap(a, b);
    first = std::string(*interner.try_resolve(InternedKey{a}));
    second = std::string(*interner.try_resolve(InternedKey{b}));
  }
  storage::StringInterner interner;
  std::uint64_t a = 0, b = 0;  // ascending
  std::string first, second;
};

TEST_F(LegacyIndexes, TypeIndexReadsListsIncludingEmptyOnes) {
  // Offsets {0, 2, 2} give the first key nodes[0, 2) = {1, 5} and the second key nodes[2, 2), an
  // empty list that still gets its entry.
  const auto lists = read_type_indices_bin(type_file({a, b}, {0, 2, 2}, {1, 5}), interner);
  ASSERT_TRUE(lists) << lists.error().message();
  EXPECT_EQ(lists->value(), (TypeLists{{first, Nodes{1, 5}}, {second, Nodes{}}}));
  EXPECT_EQ(read_type_indices_bin(type_file({}, {0}, {}), interner).value()->size(), 0u);
  const auto shared = read_type_indices_bin(type_file({a, b}, {0, 1, 2}, {5, 5}), interner);
  EXPECT_EQ(shared.value()->at(second), Nodes{5}) << "a node may appear under two types";
}

TEST_F(LegacyIndexes, TypeIndexRefusals) {
  Buffer longer = type_file({a}, {0, 1}, {1});
  longer.push_back(0);
  // In the overflow case 2^62 nodes of 4 bytes would need 2^64 bytes, which wraps to zero in 64
  // bits. Offsets {0, 2, 1} fall back, while {0, 3} run past the two nodes present.
  const std::vector<std::pair<Buffer, std::string>> cases = {
      {type_file({}, {0}, {}, 2), "unsupported type_indices.bin.zst version"},
      {type_file({}, {0}, {}, 1, std::uint64_t{1} << 62), "type index node array size overflow"},
      {longer, "type_indices.bin.zst size does not match header"},
      {type_file({}, {1}, {}), "type index offsets must start at zero"},
      {type_file({b, a}, {0, 1, 2}, {1, 2}), "type index keys are not strictly increasing"},
      {type_file({a, b}, {0, 2, 1}, {1, 2}), "type index offsets are not monotonic or contained"},
      {type_file({a}, {0, 3}, {1, 2}), "type index offsets are not monotonic or contained"},
      {type_file({a + 1}, {0, 1}, {1}), "type index contains an unresolved type key"},
      {type_file({a}, {0, 2}, {5, 5}), "type index node ids are not strictly increasing"},
      {type_file({}, {0}, {7}), "type index final offset disagrees with node count"},
  };
  for (const auto& [bytes, message] : cases) {
    const auto read = read_type_indices_bin(bytes, interner);
    ASSERT_FALSE(read) << message;
    EXPECT_EQ(read.error().message(), message);
    EXPECT_TRUE(has_kind(read.error(), IoKind::InvalidData));
  }
  // 24 header bytes, one 8-byte offset and one 4-byte node. The size agrees with the header, so
  // the last case is refused for its final offset and not for its length.
  EXPECT_EQ(type_file({}, {0}, {7}).size(), 36u);
}

TEST_F(LegacyIndexes, OtherContentAnswersNone) {
  // Differs from the type index magic in the last byte only and is longer than the 24-byte header,
  // so the magic alone decides.
  Buffer raw{'O', 'M', 'B', 'T', 'I', 'D', 'X', 'R'};
  raw.resize(40);
  EXPECT_FALSE(read_type_indices_bin(raw, interner).value());
  EXPECT_FALSE(read_type_indices_bin(Buffer(23, 0), interner).value());
  EXPECT_FALSE(read_id_indices_bin(raw, interner).value());
  // Here the magic matches, so a key that cannot be resolved is an error and not an empty answer.
  EXPECT_FALSE(read_type_indices_bin(type_file({a}, {0, 1}, {1}), storage::StringInterner{}).has_value())
      << "an empty interner resolves nothing";
}

TEST_F(LegacyIndexes, IdIndexReadsIntegerBlocks) {
  const auto read = read_id_indices_bin(id_file({{a, 0, {{3, 10}, {9, 11}}}, {b, 0, {}}}), interner);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->at(first).get(schema::Value::unique_id(9)), 11u);
  EXPECT_EQ((*read)->at(second).size(), 0u);
  // The General block stands once before and once after the Integer block, because its position
  // must not matter.
  for (const auto& blocks : {std::vector<IdBlock>{{a, 1, {}, 4}, {b, 0, {{1, 1}}}},
                             std::vector<IdBlock>{{a, 0, {{1, 1}}}, {b, 1, {}, 0}}}) {
    const auto general = read_id_indices_bin(id_file(blocks), interner);
    ASSERT_TRUE(general) << general.error().message();
    EXPECT_FALSE(general->has_value()) << "a General block gives the whole file up";
  }
}

TEST_F(LegacyIndexes, IdIndexRefusals) {
  Buffer unversioned = id_file({});
  // Byte 8 is the low byte of the little-endian version, so version 1 becomes 2.
  unversioned[8] = 2;
  Buffer trailing = id_file({{a, 0, {{1, 1}}}});
  trailing.push_back(0);
  Buffer short_blob = id_file({{a, 1, {}, 8}});
  short_blob.resize(short_blob.size() - 1);
  Buffer cut_integers = id_file({{a, 0, {{1, 1}, {2, 2}}}});
  cut_integers.pop_back();
  // Kind 2 makes id_file stop after the block head. Byte 24 is the kind of the first block, after
  // 16 header bytes and the 8-byte key; setting it to 1 gives a General block with no length
  // behind it.
  Buffer no_blob_length = id_file({{a, 2, {}}});
  no_blob_length[24] = 1;
  // The block declaring 2147483649 bytes carries no payload, yet the expected message is the
  // decode limit, so the limit has to be checked before truncation.
  const std::vector<std::pair<Buffer, std::string>> cases = {
      {unversioned, "unsupported id_indices.bin.zst version"},
      {id_file({{a, 0, {}}}, 2), "id_indices.bin.zst directory count is truncated"},
      {id_file({{b, 0, {}}, {a, 0, {}}}), "id index type keys are not strictly increasing"},
      {id_file({{a + 1, 0, {}}}), "id index contains an unresolved type key"},
      {cut_integers, "id_indices Integer block truncated"},
      {id_file({{a, 0, {{5, 1}, {5, 2}}}}), "id index integer keys are not strictly increasing"},
      {no_blob_length, "id_indices General block missing blob length"},
      {id_file({{a, 1, {}, 2147483649ULL}}), "general id index exceeds decode limit"},
      {short_blob, "id_indices General blob truncated"},
      {id_file({{a, 7, {}}}), "id_indices unknown variant tag 7"},
      {trailing, "id_indices.bin.zst has trailing bytes"},
  };
  for (const auto& [bytes, message] : cases) {
    const auto read = read_id_indices_bin(bytes, interner);
    ASSERT_FALSE(read) << message;
    EXPECT_EQ(read.error().message(), message);
  }
}

}  // namespace
}  // namespace ombrel::graph::io::disk
