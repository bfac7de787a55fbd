/*
 * Stores, for each type name, a map from id value to a u32 node in one binary file, and answers
 * lookups from it. The writer turns each type into a plan, orders the plans by interned key, then
 * emits a header, a directory of fixed-size entries and the payloads in that same order. The
 * loader maps the file and checks that these parts join without gap or overlap before it builds an
 * index over it. Integer payloads are searched in place in the mapping, while general payloads are
 * decoded into maps kept in a cache that a mutex guards. Writer and loader must change together,
 * since the loader refuses a layout the writer does not produce.
 */
#include "ombrel/graph/storage/disk/id_index_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/codec/value_codec.hpp"
#include "ombrel/graph/io/portable_container.hpp"
#include "ombrel/graph/storage/detail/le_bytes.hpp"
#include "ombrel/graph/storage/id_index_store.hpp"

namespace ombrel::graph::storage::disk {

namespace {

using datatypes::Kind;
using datatypes::codec::ValueIdMap;
using detail::append_le;
using detail::read_le;

constexpr std::string_view kIdIndexMagic = "OMBIIDXR";
// The header is 8 bytes of magic, a u32 version, a u32 type count, and two u64 offsets: the
// directory and the first payload.
constexpr std::uint64_t kHeaderBytes = 32;
// An entry is a u64 key, a variant byte with 7 zero bytes after it, then u64 id count, payload
// offset, payload length and a zero u64.
constexpr std::uint64_t kEntryBytes = 48;
// The loader refuses a general payload above 2 GiB before decoding it.
constexpr std::uint64_t kGeneralLimit = 0x80000000ULL;

// The integer an integral float stands for, saturated to the Int64 range; none for a
// fraction, NaN or an infinity.
std::optional<std::int64_t> integral(double x) {
  // For an infinity the subtraction gives NaN, and NaN differs from 0.0, so this one test turns
  // away fractions, NaN and infinities alike.
  if (x - std::trunc(x) != 0.0) return std::nullopt;
  // The bound is 2^63, which a double holds exactly, unlike the Int64 maximum. Casting a value
  // outside the Int64 range is undefined, so both ends are handled before the cast.
  if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (x < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

bool in_u32(std::int64_t v) { return v >= 0 && v <= std::int64_t{UINT32_MAX}; }

// The u32 key an id stands for in an integer block.
std::optional<std::uint32_t> integer_key(const Value& id) {
  // A unique id is already a u32; the other kinds must fit one. Float64 7.0 gives 7, while Int64
  // -1, Float64 7.5 and ids of other kinds give none.
  std::optional<std::int64_t> v;
  if (id.is(Kind::UniqueId)) return id.as_unique_id();
  if (id.is(Kind::Int64)) v = id.as_int64();
  if (id.is(Kind::Float64)) v = integral(id.as_float64());
  if (!v.has_value() || !in_u32(*v)) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint32_t> find_in(const IdIndexBase::GeneralMap& map, const Value& key) {
  const auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

// The exact id, then the look-alikes of another numeric kind.
std::optional<std::uint32_t> general_lookup(const IdIndexBase::GeneralMap& map, const Value& id) {
  // The exact match goes first, so when a map holds both Int64 5 and unique id 5, each finds its
  // own node. Float64 5.0 then tries Int64 5 before unique id 5. The fallbacks never try a Float64
  // key.
  if (auto exact = find_in(map, id)) return exact;
  if (id.is(Kind::UniqueId)) return find_in(map, Value::int64(id.as_unique_id()));
  if (id.is(Kind::Int64)) {
    const std::int64_t v = id.as_int64();
    return in_u32(v) ? find_in(map, Value::unique_id(static_cast<std::uint32_t>(v))) : std::nullopt;
  }
  if (!id.is(Kind::Float64)) return std::nullopt;
  const auto c = integral(id.as_float64());
  if (!c.has_value()) return std::nullopt;
  if (auto as_int = find_in(map, Value::int64(*c))) return as_int;
  return in_u32(*c) ? find_in(map, Value::unique_id(static_cast<std::uint32_t>(*c))) : std::nullopt;
}

// One type to write and its encoded block.
struct Plan {
  // The interned key of the type name; the directory stores it in place of the name and is sorted
  // by it.
  std::uint64_t key = 0;
  TypeIdIndex index;
  std::vector<std::uint8_t> payload;
  std::uint64_t count = 0;
  std::uint8_t variant = IdIndexBase::kInteger;
};

// Writes two columns, all keys and then all nodes, so that a search touches only keys until it has
// its answer. The pairs {7:1, 3:0} become the u32 values 3, 7, 0, 1 in 16 bytes. The sort is
// required: the loader rejects keys that do not strictly ascend.
void encode_integer(Plan& plan, const TypeIdIndex::IntegerMap& map) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs(map.begin(), map.end());
  std::sort(pairs.begin(), pairs.end());
  plan.payload.reserve(pairs.size() * 8);
  for (const auto& [key, node] : pairs) append_le(plan.payload, key);
  for (const auto& [key, node] : pairs) append_le(plan.payload, node);
  plan.count = pairs.size();
  plan.variant = IdIndexBase::kInteger;
}

std::expected<void, std::string> encode_general(Plan& plan, const TypeIdIndex::GeneralMap& map) {
  auto bytes = datatypes::codec::encode_bounded<ValueIdMap>(map);
  if (!bytes) return std::unexpected(fmt::format("id_indices General-variant codec failed: {}", bytes.error().message()));
  plan.payload = std::move(*bytes);
  plan.count = map.size();
  plan.variant = IdIndexBase::kGeneral;
  return {};
}

std::expected<std::vector<Plan>, std::string> plan_types(const IdIndexStore& store, const StringInterner& interner) {
  std::vector<Plan> plans;
  for (auto& [name, index] : store.gather_for_write()) {
    const InternedKey key = InternedKey::from_name(name);
    // The file holds only the key, so the name must come back from the interner at load. An empty
    // index that fails this is dropped, as it carries no ids; one with ids stops the write.
    if (interner.try_resolve(key) != name) {
      if (index.size() == 0) continue;
      return std::unexpected(fmt::format(
          "id index for type '{}' holds {} ids but the type name is not in the graph's interner; refusing to write "
          "an id_indices.bin that cannot be read back",
          name, index.size()));
    }
    plans.push_back(Plan{key.value, std::move(index), {}, 0, IdIndexBase::kInteger});
  }
  // The loader demands strictly increasing keys, which also rules out duplicates.
  std::stable_sort(plans.begin(), plans.end(), [](const Plan& a, const Plan& b) { return a.key < b.key; });
  for (Plan& plan : plans) {
    if (const auto* integer = plan.index.integer_map()) {
      encode_integer(plan, *integer);
    } else if (auto encoded = encode_general(plan, *plan.index.general_map()); !encoded) {
      return std::unexpected(std::move(encoded.error()));
    }
  }
  return plans;
}

std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

IoError invalid_id_index(std::string_view reason) { return invalid_data("invalid id_indices.bin: ", reason); }

IoError pre_014_format_error() {
  return io::io_error(io::IoKind::InvalidData, io::pre_014_refusal("id_indices.bin v1"));
}

// --- the writer

std::expected<void, std::string> write_id_indices_bin(const std::filesystem::path& dir, const IdIndexStore& store,
                                                      const StringInterner& interner) {
  auto plans = plan_types(store, interner);
  if (!plans) return std::unexpected(std::move(plans.error()));
  // Payloads start right after the directory: with two types, at 32 + 2 * 48 = 128.
  const std::uint64_t data_start = kHeaderBytes + kEntryBytes * plans->size();
  std::uint64_t total = data_start;
  for (const Plan& plan : *plans) total += plan.payload.size();
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(total));
  detail::append_bytes(out, {reinterpret_cast<const std::uint8_t*>(kIdIndexMagic.data()), kIdIndexMagic.size()});
  append_le<std::uint32_t>(out, 2);
  append_le(out, static_cast<std::uint32_t>(plans->size()));
  append_le(out, kHeaderBytes);
  append_le(out, data_start);
  // Counts up payload lengths in plan order, so each entry's offset is right only while the
  // payloads are appended in that same order below.
  std::uint64_t offset = data_start;
  for (const Plan& plan : *plans) {
    append_le(out, plan.key);
    append_le(out, plan.variant);
    // These three zero fields take 7 bytes, which puts the id count at byte 16 of the entry, where
    // the loader reads it.
    append_le<std::uint8_t>(out, 0);
    append_le<std::uint16_t>(out, 0);
    append_le<std::uint32_t>(out, 0);
    append_le(out, plan.count);
    append_le(out, offset);
    append_le<std::uint64_t>(out, plan.payload.size());
    append_le<std::uint64_t>(out, 0);
    offset += plan.payload.size();
  }
  for (const Plan& plan : *plans) detail::append_bytes(out, plan.payload);
  if (auto written = write_whole_file(dir / kIdIndexFile, out); !written) {
    return std::unexpected(fmt::format("Failed to write id_indices.bin: {}", written.error().message()));
  }
  return {};
}

// --- the loader

std::expected<std::shared_ptr<const IdIndexBase>, IoError> IdIndexBase::load_from(const std::filesystem::path& dir,
                                                                                   const StringInterner& interner) {
  auto mapping = ReadOnlyMapping::open(dir / kIdIndexFile, kHeaderBytes);
  if (!mapping) return std::unexpected(std::move(mapping.error()));
  // A null mapping or a different magic yields a null index without an error; once the magic
  // matches, every defect found is an error.
  if (*mapping == nullptr) return nullptr;
  const std::span<const std::uint8_t> bytes = (*mapping)->bytes();
  const std::uint64_t size = bytes.size();
  if (text_of(bytes.first(8)) != kIdIndexMagic) return nullptr;
  const auto version = read_le<std::uint32_t>(bytes.data() + 8);
  if (version == 1) return std::unexpected(pre_014_format_error());
  if (version != 2) return std::unexpected(invalid_id_index("unsupported raw index version"));
  // Read as a u32 but widened, so that 48 * count cannot overflow in the range checks.
  const std::uint64_t count = read_le<std::uint32_t>(bytes.data() + 12);
  const auto directory_offset = read_le<std::uint64_t>(bytes.data() + 16);
  const auto data_start = read_le<std::uint64_t>(bytes.data() + 24);
  // Compared by subtraction because the sum itself could wrap round and pass the later size check.
  if (directory_offset > UINT64_MAX - kEntryBytes * count) {
    return std::unexpected(invalid_id_index("directory range overflow"));
  }
  const std::uint64_t directory_end = directory_offset + kEntryBytes * count;
  // Pins the directory between the header and the first payload, and inside the file, so the loop
  // can read every entry without a further bounds check.
  if (directory_end > size || directory_offset != kHeaderBytes || data_start != directory_end) {
    return std::unexpected(invalid_id_index("invalid directory/data boundary"));
  }
  Directory directory;
  GeneralCache cache;
  // Where the next payload must begin: the end of the one before it.
  std::uint64_t expected = data_start;
  std::optional<std::uint64_t> previous;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* raw = bytes.data() + kHeaderBytes + kEntryBytes * i;
    const auto key = read_le<std::uint64_t>(raw);
    const std::uint8_t variant = raw[8];
    const auto ids = read_le<std::uint64_t>(raw + 16);
    const auto offset = read_le<std::uint64_t>(raw + 24);
    const auto len = read_le<std::uint64_t>(raw + 32);
    if (previous.has_value() && key <= *previous) {
      return std::unexpected(invalid_id_index("directory keys are not strictly increasing"));
    }
    if (variant > kGeneral) return std::unexpected(invalid_id_index("directory contains an unknown variant"));
    // Keeps the later narrowing to u32 lossless and the product 8 * ids free of overflow.
    if (ids > UINT32_MAX) return std::unexpected(invalid_id_index("entry count exceeds u32"));
    if (offset > UINT64_MAX - len) return std::unexpected(invalid_id_index("payload range overflow"));
    if (offset != expected || offset + len > size) {
      return std::unexpected(invalid_id_index("payloads overlap, contain gaps, or exceed the file"));
    }
    const auto payload = bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(len));
    if (variant == kGeneral && len > kGeneralLimit) {
      return std::unexpected(invalid_id_index("general payload exceeds decode limit"));
    }
    if (variant == kInteger) {
      if (len != 8 * ids) return std::unexpected(invalid_id_index("integer payload has invalid size"));
      // The binary search relies on this order, so it is proved once here, at the cost of reading
      // every key during the load.
      for (std::uint64_t k = 1; k < ids; ++k) {
        if (read_le<std::uint32_t>(payload.data() + 4 * k) <= read_le<std::uint32_t>(payload.data() + 4 * (k - 1))) {
          return std::unexpected(invalid_id_index("integer keys are not strictly increasing"));
        }
      }
    }
    // Advanced before the name is resolved, so that an entry skipped below still counts towards
    // the coverage of the file.
    expected = offset + len;
    previous = key;
    const auto name = interner.try_resolve(InternedKey{key});
    if (!name.has_value()) {
      // An unknown type without ids can be ignored, but ids that no name can reach make the file
      // invalid.
      if (ids == 0) continue;
      return std::unexpected(invalid_id_index("directory contains an unresolved type key"));
    }
    if (variant == kGeneral) {
      auto map = datatypes::codec::decode_exact<ValueIdMap>(payload);
      if (!map) return std::unexpected(invalid_id_index("general payload Postcard is malformed"));
      // Repeated keys collapse in the map, so a size below the stored count reveals them.
      if (map->size() != ids) return std::unexpected(invalid_id_index("general payload has duplicate or missing keys"));
      cache.insert_or_assign(std::string(*name), std::make_shared<const GeneralMap>(std::move(*map)));
    }
    if (!directory.emplace(std::string(*name), Entry{offset, len, static_cast<std::uint32_t>(ids), variant}).second) {
      return std::unexpected(invalid_id_index("duplicate resolved type name"));
    }
  }
  // Trailing bytes are refused too. With no types, the file must be exactly the 32-byte header.
  if (expected != size) return std::unexpected(invalid_id_index("payload directory does not cover the file exactly"));
  return std::make_shared<const IdIndexBase>(std::move(*mapping), std::move(directory), std::move(cache));
}

// --- lookups

const IdIndexBase::Entry* IdIndexBase::entry(std::string_view type) const {
  const auto found = directory_.find(type);
  return found == directory_.end() ? nullptr : &found->second;
}

std::optional<std::span<const std::uint8_t>> IdIndexBase::payload(const Entry& entry) const {
  const auto bytes = mapping_->bytes();
  // Written with a subtraction so that a large offset plus length cannot wrap round.
  if (entry.offset > bytes.size() || entry.len > bytes.size() - entry.offset) return std::nullopt;
  return bytes.subspan(static_cast<std::size_t>(entry.offset), static_cast<std::size_t>(entry.len));
}

std::optional<std::uint32_t> IdIndexBase::search_integer(const Entry& entry, std::uint32_t key) const {
  // A count of zero must leave here, because the code after the loop reads the key at `low`
  // unconditionally.
  if (entry.len != 8 * std::uint64_t{entry.count} || entry.count == 0) return std::nullopt;
  const auto block = payload(entry);
  if (!block.has_value()) return std::nullopt;
  const std::uint8_t* keys = block->data();
  const std::uint8_t* nodes = keys + 4 * std::size_t{entry.count};
  const auto key_at = [keys](std::size_t i) { return read_le<std::uint32_t>(keys + 4 * i); };
  // A lower bound without branches on the comparisons; the keys are strictly ascending, so
  // the only equal key is the one a halving search would stop at. Each step asks for both keys
  // the next step may read, so that their misses overlap this step's wait instead of following it.
  // Once the range left spans a few cache lines, it asks for its nodes too: the node's miss then
  // overlaps the last steps instead of following them.
  constexpr std::size_t kNodePrefetchRange = 64;
  // Keys before `low` are all less than `key`, and its lower bound lies in the `len` keys from
  // `low` or just after them. For keys 3, 7, 9, 12 and key 9: 7 < 9 moves `low` to 2, then 9 < 9
  // fails, and `low` stays at 2 with one key left.
  std::size_t low = 0;
  std::size_t len = entry.count;
  while (len > 1) {
    const std::size_t half = len / 2;
    const std::size_t next_half = (len - half) / 2;
    __builtin_prefetch(keys + 4 * (low + next_half));
    __builtin_prefetch(keys + 4 * (low + half + next_half));
    low = key_at(low + half - 1) < key ? low + half : low;
    len -= half;
    // At most 64 nodes span 256 bytes, so the start, middle and end of the range are requested
    // rather than every line.
    if (len <= kNodePrefetchRange) {
      __builtin_prefetch(nodes + 4 * low);
      __builtin_prefetch(nodes + 4 * (low + len / 2));
      __builtin_prefetch(nodes + 4 * (low + len - 1));
    }
  }
  // The loop stops with one key uncompared. If it is still smaller, `low` moves past it, possibly
  // to `count`, hence the bound test before the next read. Searching 13 in 3, 7, 9, 12 ends this
  // way.
  if (key_at(low) < key) ++low;
  if (low >= entry.count || key_at(low) != key) return std::nullopt;
  return read_le<std::uint32_t>(nodes + 4 * low);
}

std::optional<std::uint32_t> IdIndexBase::lookup(std::string_view type, const Value& id) const {
  const Entry* found = entry(type);
  if (found == nullptr) return std::nullopt;
  if (found->variant == kInteger) {
    // An integer block does not record the kind of an id, so unique id 7, Int64 7 and Float64 7.0
    // all reach the same node.
    const auto key = integer_key(id);
    return key.has_value() ? search_integer(*found, *key) : std::nullopt;
  }
  const auto map = general_map(type, *found);
  return map == nullptr ? std::nullopt : general_lookup(*map, id);
}

// Unlike lookup, tries no other numeric kind: keys of an integer block count as unique ids, so
// Int64 7 finds nothing there.
std::optional<std::uint32_t> IdIndexBase::lookup_exact(std::string_view type, const Value& id) const {
  const Entry* found = entry(type);
  if (found == nullptr) return std::nullopt;
  if (found->variant == kInteger) {
    return id.is(Kind::UniqueId) ? search_integer(*found, id.as_unique_id()) : std::nullopt;
  }
  const auto map = general_map(type, *found);
  return map == nullptr ? std::nullopt : find_in(*map, id);
}

std::shared_ptr<const IdIndexBase::GeneralMap> IdIndexBase::general_map(std::string_view type,
                                                                         const Entry& entry) const {
  {
    // The shared lock ends with this scope. Holding it while asking for the unique lock below
    // would deadlock, and decoding outside both locks lets other readers go on.
    std::shared_lock lock(cache_mutex_);
    const auto found = general_cache_.find(type);
    if (found != general_cache_.end()) return found->second;
  }
  const auto block = payload(entry);
  if (!block.has_value()) return nullptr;
  auto decoded = datatypes::codec::decode_exact<ValueIdMap>(*block);
  // A failed decode gives null, which lookups report as an absent id.
  if (!decoded || decoded->size() != entry.count) return nullptr;
  auto map = std::make_shared<const GeneralMap>(std::move(*decoded));
  std::unique_lock lock(cache_mutex_);
  // Two threads may decode the same block at once; the later one replaces the cached map. Both
  // maps come from the same bytes, and shared ownership keeps the replaced one alive for its
  // holder.
  general_cache_.insert_or_assign(std::string(type), map);
  return map;
}

std::optional<TypeIdIndex> IdIndexBase::materialize(std::string_view type) const {
  const Entry* found = entry(type);
  if (found == nullptr) return std::nullopt;
  if (found->variant == kGeneral) {
    const auto map = general_map(type, *found);
    if (map == nullptr) return std::nullopt;
    return TypeIdIndex::from_general(*map);
  }
  const auto block = payload(*found);
  // Checked before the loop because it reads both columns by count alone. A count of zero passes
  // and gives an empty index.
  if (found->len != 8 * std::uint64_t{found->count} || !block.has_value()) return std::nullopt;
  TypeIdIndex::IntegerMap map;
  map.reserve(found->count);
  for (std::size_t i = 0; i < found->count; ++i) {
    // The node column starts after `count` keys: with 3 ids, the second has its key at byte 4 and
    // its node at byte 16.
    map.emplace(read_le<std::uint32_t>(block->data() + 4 * i),
                read_le<std::uint32_t>(block->data() + 4 * (found->count + i)));
  }
  return TypeIdIndex::from_integer(std::move(map));
}

}  // namespace ombrel::graph::storage::disk
