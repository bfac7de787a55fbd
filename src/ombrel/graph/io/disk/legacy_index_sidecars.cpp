/*
 * Parses two older binary index formats from decompressed bytes into maps from type name to node
 * lists or id indexes. Both readers answer in three ways: no value when the bytes are not in a
 * form they take, an error when the header matches but the contents break a rule, and the map
 * otherwise. Sizes and offsets are checked before the reads that rely on them, and type keys
 * become names through the interner, which must already be filled. The directory loader treats no
 * value and an error alike, as a missing index.
 */
#include "ombrel/graph/io/disk/legacy_index_sidecars.hpp"

#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "ombrel/graph/storage/detail/le_bytes.hpp"
#include "ombrel/graph/io/detail/invalid_data.hpp"

namespace ombrel::graph::io::disk {
namespace {

using storage::InternedKey;
using storage::detail::read_le;

constexpr std::string_view kTypeMagic = "OMBTIDX1";
constexpr std::string_view kIdMagic = "OMBIIDX1";
constexpr std::uint64_t kGeneralLimit = 2147483648ULL;

using io::detail::invalid;

bool starts_with(ByteSpan bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

// Adds (a + b) into `out`; false on overflow.
bool add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

}  // namespace

// The layout is a 24-byte header, t type keys, t + 1 offsets and n node ids. Offsets count nodes,
// not bytes: with offsets 0, 3, 5 and n = 5, the first type owns nodes 0 to 2 of the array and the
// second owns 3 and 4.
std::expected<std::optional<TypeLists>, IoError> read_type_indices_bin(ByteSpan bytes,
                                                                       const storage::StringInterner& interner) {
  if (bytes.size() < 24 || !starts_with(bytes, kTypeMagic)) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  if (read_le<std::uint32_t>(p + 8) != 1) return std::unexpected(invalid("unsupported type_indices.bin.zst version"));
  const std::uint64_t t = read_le<std::uint32_t>(p + 12);
  const std::uint64_t n = read_le<std::uint64_t>(p + 16);
  // Keeps 4 * n below from wrapping: for n = 2^62 the product would be 2^64, which is 0 in 64
  // bits.
  if (n >= (std::uint64_t{1} << 62)) return std::unexpected(invalid("type index node array size overflow"));
  std::uint64_t total = 0;
  // The 32 is the header plus the one extra offset, and each type adds 8 bytes of key and 8 of
  // offset. For t = 2 and n = 5 that gives 32 + 32 + 20 = 84 bytes.
  if (!add(32 + 16 * t, 4 * n, total)) return std::unexpected(invalid("type index total size overflow"));
  if (bytes.size() != total) return std::unexpected(invalid("type_indices.bin.zst size does not match header"));
  const std::uint8_t* keys = p + 24;
  const std::uint8_t* offsets = keys + 8 * t;
  const std::uint8_t* nodes = offsets + 8 * (t + 1);
  const auto offset = [&](std::uint64_t i) { return read_le<std::uint64_t>(offsets + 8 * i); };
  if (offset(0) != 0) return std::unexpected(invalid("type index offsets must start at zero"));
  TypeLists out;
  std::uint64_t e = 0;
  for (std::uint64_t i = 0; i < t; ++i) {
    const std::uint64_t key = read_le<std::uint64_t>(keys + 8 * i);
    if (i > 0 && key <= read_le<std::uint64_t>(keys + 8 * (i - 1))) {
      return std::unexpected(invalid("type index keys are not strictly increasing"));
    }
    const std::uint64_t begin = offset(i), end = offset(i + 1);
    // `e` is the end of the previous list, so the lists follow each other without gap or overlap.
    // Holding `end` to at most n bounds both the reservation and the reads of node ids below.
    if (begin != e || end < e || end > n) return std::unexpected(invalid("type index offsets are not monotonic or contained"));
    const auto name = interner.try_resolve(InternedKey{key});
    if (!name) return std::unexpected(invalid("type index contains an unresolved type key"));
    std::vector<std::uint32_t> list;
    list.reserve(end - begin);
    for (std::uint64_t k = begin; k < end; ++k) {
      const auto node = read_le<std::uint32_t>(nodes + 4 * k);
      if (!list.empty() && node <= list.back()) {
        return std::unexpected(invalid("type index node ids are not strictly increasing"));
      }
      list.push_back(node);
    }
    if (!out.emplace(std::string(*name), std::move(list)).second) {
      return std::unexpected(invalid("type index contains duplicate type names"));
    }
    e = end;
  }
  // Every node id has to belong to some list. With no types `e` stays 0, so n must be 0 as well.
  if (e != n) return std::unexpected(invalid("type index final offset disagrees with node count"));
  return out;
}

std::expected<std::optional<TypeIdIndexes>, IoError> read_id_indices_bin(ByteSpan bytes,
                                                                         const storage::StringInterner& interner) {
  if (bytes.size() < 16 || !starts_with(bytes, kIdMagic)) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  const std::uint64_t size = bytes.size();
  if (read_le<std::uint32_t>(p + 8) != 1) return std::unexpected(invalid("unsupported id_indices.bin.zst version"));
  const std::uint64_t t = read_le<std::uint32_t>(p + 12);
  // Each block takes at least its 24-byte header, so an impossible count is refused before the
  // loop: 64 bytes leave room for at most 2 blocks.
  if (t > (size - 16) / 24) return std::unexpected(invalid("id_indices.bin.zst directory count is truncated"));
  TypeIdIndexes out;
  std::uint64_t at = 16;
  std::uint64_t previous = 0;
  for (std::uint64_t block = 0; block < t; ++block) {
    // `at` never passes `size`, because a block's end is checked before `at` moves to it, so this
    // subtraction cannot wrap.
    if (size - at < 24) return std::unexpected(invalid("id_indices.bin.zst truncated at block header"));
    const std::uint64_t key = read_le<std::uint64_t>(p + at);
    // The first block is exempt, so a key of 0 is allowed there.
    if (block > 0 && key <= previous) return std::unexpected(invalid("id index type keys are not strictly increasing"));
    previous = key;
    const auto name = interner.try_resolve(InternedKey{key});
    if (!name) return std::unexpected(invalid("id index contains an unresolved type key"));
    const std::uint8_t kind = p[at + 8];
    const std::uint64_t count = read_le<std::uint64_t>(p + at + 16);
    const std::uint64_t start = at + 24;
    if (kind == 0) {
      if (count >= (std::uint64_t{1} << 62)) return std::unexpected(invalid("id index integer key size overflow"));
      if (4 * count >= (std::uint64_t{1} << 63)) return std::unexpected(invalid("id index integer block size overflow"));
      std::uint64_t end = 0;
      // An entry takes 8 bytes, 4 for its id and 4 for its node. `end` holds the block's length
      // first and its absolute end after the addition: with start = 40 and count = 3 it goes from
      // 24 to 64.
      if (__builtin_mul_overflow(count, 8, &end) || !add(start, end, end)) {
        return std::unexpected(invalid("id index integer block offset overflow"));
      }
      // Comes before the reservation, so `count` can ask for no more entries than the file has
      // bytes for.
      if (end > size) return std::unexpected(invalid("id_indices Integer block truncated"));
      std::vector<schema::IdPair> pairs;
      pairs.reserve(count);
      for (std::uint64_t k = 0; k < count; ++k) {
        const auto id = read_le<std::uint32_t>(p + start + 4 * k);
        if (k > 0 && id <= read_le<std::uint32_t>(p + start + 4 * (k - 1))) {
          return std::unexpected(invalid("id index integer keys are not strictly increasing"));
        }
        // The ids stand together first and the nodes follow in the same order, so with start = 40
        // and count = 3 the ids begin at 40 and the nodes at 52.
        pairs.emplace_back(schema::Value::unique_id(id), read_le<std::uint32_t>(p + start + 4 * count + 4 * k));
      }
      if (!out.emplace(std::string(*name), schema::TypeIdIndex::from_pairs(std::move(pairs))).second) {
        return std::unexpected(invalid("id index contains duplicate type names"));
      }
      at = end;
    } else if (kind == 1) {
      // The 24-byte header and the 8-byte blob length have to fit, which also keeps size - start -
      // 8 below from wrapping.
      if (size - at < 32) return std::unexpected(invalid("id_indices General block missing blob length"));
      const std::uint64_t blob = read_le<std::uint64_t>(p + start);
      if (blob > kGeneralLimit) return std::unexpected(invalid("general id index exceeds decode limit"));
      if (blob > size - start - 8) return std::unexpected(invalid("id_indices General blob truncated"));
      // One General block gives up the whole file: the integer indexes gathered so far are dropped
      // and later blocks are not looked at. The blob itself is not decoded, only its length is
      // checked.
      return std::nullopt;
    } else {
      return std::unexpected(invalid(fmt::format("id_indices unknown variant tag {}", kind)));
    }
  }
  // The blocks have to fill the file exactly, so bytes left after the last one are an error.
  if (at != size) return std::unexpected(invalid("id_indices.bin.zst has trailing bytes"));
  return out;
}

}  // namespace ombrel::graph::io::disk
