/*
 * Builds and opens a property index bundle on disk and answers equality and prefix lookups from
 * its mapped files. A build sorts the entries, lays out offsets, ids and key text, writes the four
 * files and then goes through the same open path as a reader. Opening starts from the small meta
 * file: its counts decide the sizes the data files must have, and only then are those mapped and
 * checked entry by entry. Lookups rely on that check: they do a binary search and then scan
 * forward over the sorted entries, without testing offsets or order again.
 */
#include "ombrel/graph/storage/disk/property_index.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/fs/read_file.hpp"
#include "ombrel/datatypes/codec/utf8.hpp"
#include "ombrel/graph/storage/detail/le_bytes.hpp"
#include "ombrel/graph/storage/detail/io_failures.hpp"

namespace ombrel::graph::storage::disk {

namespace {

namespace fs = std::filesystem;
using detail::append_le;
using detail::read_le;

// The length is given because the literal holds a zero byte: built from the pointer alone, the
// view would stop at seven characters and never equal the eight bytes read back.
constexpr std::string_view kPropertyIndexMagic{"OMPIDX2\0", 8};
// Magic 8, kind 1, zero padding 7, entry count 8, key bytes 8 and two name lengths of 4 each make
// 40; the names follow.
constexpr std::uint64_t kMetaHeader = 40;
constexpr std::uint64_t kMetaLimit = 1048576;
// Entry count, then key bytes, 8 bytes each.
constexpr std::uint64_t kLegacyMetaBytes = 16;

std::unexpected<IoError> invalid(std::string_view reason) { return std::unexpected(invalid_property_index(reason)); }
using detail::os_failure;

IoError from_code(std::error_code code) { return IoError{code, {}, std::nullopt}; }

using detail::bytes_of;

// The in-memory bytes of little-endian numbers (the host is little-endian).
template <class T>
std::span<const std::uint8_t> le_bytes(const std::vector<T>& values) {
  // The span points into `values`, so the vector must stay alive and unchanged until the bytes are
  // written.
  return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * sizeof(T)};
}

std::string_view text_of(const mapped::MmapBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.as_raw_bytes().data()), bytes.len()};
}

bool valid_utf8(std::string_view text) {
  return datatypes::codec::is_valid_utf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A file that is not there counts as removed, since a first build has no old meta file to delete.
std::expected<void, IoError> remove_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_failure(errno);
  return {};
}

// The meta file's bytes in write order.
std::expected<std::vector<std::uint8_t>, IoError> meta_bytes(IndexIdentity identity, std::uint64_t count,
                                                             std::uint64_t key_bytes) {
  const bool global = identity.kind == IndexIdentity::Kind::Global;
  // A global index has no type name, so whatever the caller left in node_type is dropped;
  // read_v2_meta refuses a global meta file that carries one.
  const std::string_view type = global ? std::string_view{} : identity.node_type;
  if (type.size() > UINT32_MAX) return invalid("node type name is too long");
  if (identity.property.size() > UINT32_MAX) return invalid("property name is too long");
  std::vector<std::uint8_t> out;
  out.reserve(kMetaHeader + type.size() + identity.property.size());
  detail::append_bytes(out, bytes_of(kPropertyIndexMagic));
  out.push_back(static_cast<std::uint8_t>(identity.kind));
  // Seven zeros bring the count to byte 16, where read_v2_meta looks for it; the reader refuses a
  // file in which one of them is not zero.
  out.resize(out.size() + 7, 0);
  append_le(out, count);
  append_le(out, key_bytes);
  // The names have no separator, so their lengths go first: type "Person" and property "name"
  // store 6 and 4, for a file of 40 + 6 + 4 = 50 bytes.
  append_le(out, static_cast<std::uint32_t>(type.size()));
  append_le(out, static_cast<std::uint32_t>(identity.property.size()));
  detail::append_bytes(out, bytes_of(type));
  detail::append_bytes(out, bytes_of(identity.property));
  return out;
}

// Follows links, and takes a stat failure of any kind as absence.
bool present(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Every member a regular file, looked at without following a link.
std::expected<void, IoError> check_regular_members(const BundlePaths& paths) {
  for (const fs::path* path : {&paths.meta, &paths.keys, &paths.offsets, &paths.ids}) {
    struct stat info {};
    if (::lstat(path->c_str(), &info) != 0) return os_failure(errno);
    // lstat reports on a link itself, so a link is refused even when it points at a regular file.
    if (!S_ISREG(info.st_mode)) return invalid("v2 bundle member is not a regular file");
  }
  return {};
}

std::expected<std::string, IoError> read_index_file(const fs::path& path) {
  auto text = common::fs::read_file(path);
  if (!text) return std::unexpected(from_code(text.error()));
  return std::move(*text);
}

// Checks offsets, key text and entry order over the whole bundle.
std::expected<void, IoError> validate_entries(std::string_view keys, std::string_view offsets, std::string_view ids,
                                              std::uint64_t count, std::uint64_t key_bytes) {
  // The caller has already matched the view sizes to the counts: `offsets` holds count + 1 numbers
  // of 8 bytes and `ids` holds count numbers of 4, so the reads below stay inside them.
  const auto* offset_bytes = reinterpret_cast<const std::uint8_t*>(offsets.data());
  const auto* id_bytes = reinterpret_cast<const std::uint8_t*>(ids.data());
  // Every slice of ASCII bytes is UTF-8, so an all-ASCII keys file needs no per-key check.
  const bool ascii = std::all_of(keys.begin(), keys.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string_view previous_key;
  std::uint32_t previous_node = 0;
  std::uint64_t previous_offset = 0;
  // The pass with i == count checks only the closing offset, as no entry starts there. For keys
  // "annbob" and two entries the offsets are 0, 3, 6: passes 0 and 1 check a key each, pass 2 just
  // the 6.
  for (std::uint64_t i = 0; i <= count; ++i) {
    const auto o = read_le<std::uint64_t>(offset_bytes + 8 * i);
    if (o > key_bytes || o < previous_offset || (i == 0 && o != 0)) {
      return invalid("offsets are not monotonic or contained");
    }
    previous_offset = o;
    if (i == count) break;
    const auto p = read_le<std::uint64_t>(offset_bytes + 8 * (i + 1));
    // Tested before the cut, because p - o would wrap if p were smaller, and substr would quietly
    // shorten a range running past the end.
    if (p < o || p > key_bytes) return invalid("key range is outside keys file");
    const std::string_view key = keys.substr(static_cast<std::size_t>(o), static_cast<std::size_t>(p - o));
    // Keys are checked one by one: text that is valid as a whole could still have an offset that
    // splits a character.
    if (!ascii && !valid_utf8(key)) return invalid("key bytes contain invalid UTF-8");
    const auto node = read_le<std::uint32_t>(id_bytes + 4 * i);
    if (i > 0) {
      const int order = key.compare(previous_key);
      // Equal keys are allowed only with rising nodes, so a repeated pair is refused: ("ann", 1),
      // ("ann", 3) passes, ("ann", 3), ("ann", 3) does not. lower_bound and the lookups depend on
      // this order.
      if (order < 0 || (order == 0 && node <= previous_node)) return invalid("(key, id) pairs are not strictly sorted");
    }
    previous_key = key;
    previous_node = node;
  }
  // Text after the last entry would belong to no key. With no entries the single offset is 0, so
  // the keys length must be 0 too.
  if (previous_offset != key_bytes) return invalid("final offset does not equal keys length");
  return {};
}

// An entry's place in the sort: its first sixteen key bytes as two big-endian numbers (zero
// padded), so most comparisons settle without reading the key itself.
struct SortKey {
  // Key bytes 0 to 7, the first one most significant, so comparing the numbers gives the same
  // order as comparing the bytes.
  std::uint64_t head;
  // Key bytes 8 to 15; zero for a key of eight bytes or fewer.
  std::uint64_t next;
  std::uint32_t node;
  // Position in the unsorted entries, used to reach the full key when both words tie.
  std::uint32_t index;
};

std::uint64_t big_endian_word(std::string_view key, std::size_t from) {
  std::uint64_t word = 0;
  // When the key is shorter than `from`, the end lies before the start, the loop does not run and
  // the word stays 0.
  const std::size_t end = std::min<std::size_t>(key.size(), from + 8);
  // The unsigned cast keeps bytes from 0x80 up from spreading their sign over the higher bits.
  // "ab" gives 0x6162000000000000: 0x61 shifted by 56, 0x62 by 48.
  for (std::size_t i = from; i < end; ++i) word |= std::uint64_t{static_cast<std::uint8_t>(key[i])} << (56 - 8 * (i - from));
  return word;
}

// The entries in ascending (key bytes, node) order. Entries are whole pairs, so equal ones are
// identical and an unstable sort gives the stable order.
std::vector<SortKey> sorted_order(const IndexEntries& entries) {
  std::vector<SortKey> order;
  order.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& key = entries[i].first;
    order.push_back({big_endian_word(key, 0), big_endian_word(key, 8), entries[i].second, static_cast<std::uint32_t>(i)});
  }
  // Sorting these small records moves no strings; `entries` keeps its order, and the comparator
  // reaches into it by index.
  std::sort(order.begin(), order.end(), [&entries](const SortKey& a, const SortKey& b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.next != b.next) return a.next < b.next;
    // Equal words do not mean equal keys: zero padding makes "ab" and "ab" plus a zero byte look
    // alike, and longer keys may differ after byte 16.
    const std::string& ka = entries[a.index].first;
    const std::string& kb = entries[b.index].first;
    // Within sixteen bytes, equal padded words leave the shorter key a prefix of the other.
    const int order = ka.size() <= 16 && kb.size() <= 16 ? (ka.size() < kb.size() ? -1 : ka.size() > kb.size())
                                                         : ka.compare(kb);
    if (order != 0) return order < 0;
    // Equal keys go by node, the order validate_entries demands.
    return a.node < b.node;
  });
  return order;
}

}  // namespace

IoError invalid_property_index(std::string_view reason) { return invalid_data("invalid property index: ", reason); }

std::expected<V2Meta, IoError> read_v2_meta(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return os_failure(errno);
  // Checked before the read, so that an oversized file is refused without being loaded into
  // memory.
  if (static_cast<std::uint64_t>(info.st_size) > kMetaLimit) return invalid("v2 metadata exceeds the size limit");
  auto text = read_index_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  const std::string_view bytes = *text;
  // The size test comes first: it keeps the fixed-position reads below inside the 40 header bytes.
  if (bytes.size() < kMetaHeader || bytes.substr(0, 8) != kPropertyIndexMagic) return invalid("v2 metadata header is invalid");
  const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::uint8_t kind = raw[8];
  if (kind > 1 || std::any_of(raw + 9, raw + 16, [](std::uint8_t b) { return b != 0; })) {
    return invalid("v2 metadata kind or reserved bytes are invalid");
  }
  // Widened to 64 bits so that the sum with the header size cannot wrap, even with both lengths at
  // the 32-bit maximum.
  const std::uint64_t type_len = read_le<std::uint32_t>(raw + 32);
  const std::uint64_t property_len = read_le<std::uint32_t>(raw + 36);
  // An exact match, so trailing bytes are refused as well as a cut-off name.
  if (bytes.size() != kMetaHeader + type_len + property_len) {
    return invalid("v2 metadata identity length is inconsistent");
  }
  const std::string_view type = bytes.substr(kMetaHeader, type_len);
  const std::string_view property = bytes.substr(kMetaHeader + type_len);
  if (!valid_utf8(type)) return invalid("node type identity is not UTF-8");
  if (!valid_utf8(property)) return invalid("property identity is not UTF-8");
  // Kind 1 is global and must have no type name; kind 0 must have one. Both need a property name.
  if (property.empty() || type.empty() != (kind == 1)) return invalid("v2 metadata identity is invalid");
  return V2Meta{std::string(type), std::string(property), read_le<std::uint64_t>(raw + 16),
                read_le<std::uint64_t>(raw + 24), kind};
}

// A well-formed bundle of another type or property passes the other checks, so this comparison is
// what keeps it from answering for the wrong index.
std::expected<void, IoError> validate_meta_identity(const V2Meta& meta, IndexIdentity identity) {
  const bool global = identity.kind == IndexIdentity::Kind::Global;
  const std::string_view type = global ? std::string_view{} : identity.node_type;
  if (meta.kind != static_cast<std::uint8_t>(identity.kind) || meta.node_type != type ||
      meta.property != identity.property) {
    return invalid("v2 metadata identity does not match the requested index");
  }
  return {};
}

// For example, ("bob", 7), ("ann", 3), ("ann", 1) become keys "annannbob", offsets 0, 3, 6, 9 and
// ids 1, 3, 7. The pairs must be distinct, since the reopening at the end refuses a repeated one.
std::expected<PropertyIndex, IoError> PropertyIndex::build_at(const BundlePaths& paths, IndexEntries entries,
                                                              IndexIdentity identity) {
  const std::vector<SortKey> order = sorted_order(entries);
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> ids;
  offsets.reserve(entries.size() + 1);
  ids.reserve(entries.size());
  std::uint64_t running = 0;
  for (const SortKey& at : order) {
    const std::string& key = entries[at.index].first;
    offsets.push_back(running);
    // Tested by subtraction, as the sum itself would already have wrapped.
    if (running > UINT64_MAX - key.size()) return invalid("key byte count overflow");
    running += key.size();
    ids.push_back(at.node);
  }
  // The closing offset gives the last key its end; without entries it is the only offset, 0.
  offsets.push_back(running);
  std::string keys;
  keys.reserve(static_cast<std::size_t>(running));
  // The text must follow the same order as the offsets, or they would cut it in the wrong places.
  for (const SortKey& at : order) keys += entries[at.index].first;
  // Made before the disk is touched, so a name that is too long leaves an existing bundle as it
  // was.
  auto meta = meta_bytes(identity, entries.size(), running);
  if (!meta) return std::unexpected(std::move(meta.error()));
  // With the old meta file still in place, a build that stopped halfway could leave old counts
  // beside new data.
  if (auto removed = remove_if_present(paths.meta); !removed) return std::unexpected(std::move(removed.error()));
  const std::pair<const fs::path*, std::span<const std::uint8_t>> files[] = {
      {&paths.keys, bytes_of(keys)}, {&paths.offsets, le_bytes(offsets)}, {&paths.ids, le_bytes(ids)},
      {&paths.meta, *meta}};
  for (const auto& [path, bytes] : files) {
    if (auto written = write_whole_file(*path, bytes); !written) return std::unexpected(std::move(written.error()));
  }
  // Reading the files back puts them through the full validation and gives an index over the
  // mapped files, not over the vectors built here.
  auto opened = open_at(paths, identity);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // An empty result means a member vanished after it was written; right after a build that is an
  // error, not a plain absence.
  if (!opened->has_value()) return invalid("freshly written property index files disappeared");
  return std::move(**opened);
}

std::expected<std::optional<PropertyIndex>, IoError> PropertyIndex::open_at(const BundlePaths& paths,
                                                                            std::optional<IndexIdentity> expected) {
  if (!present(paths.meta) || !present(paths.keys) || !present(paths.offsets) || !present(paths.ids)) return std::nullopt;
  std::uint64_t count = 0;
  std::uint64_t key_bytes = 0;
  if (expected.has_value()) {
    if (auto regular = check_regular_members(paths); !regular) return std::unexpected(std::move(regular.error()));
    auto meta = read_v2_meta(paths.meta);
    if (!meta) return std::unexpected(std::move(meta.error()));
    if (auto same = validate_meta_identity(*meta, *expected); !same) return std::unexpected(std::move(same.error()));
    count = meta->entry_count;
    key_bytes = meta->key_bytes;
  } else {
    auto meta = read_index_file(paths.meta);
    if (!meta) return std::unexpected(std::move(meta.error()));
    if (meta->size() != kLegacyMetaBytes) {
      return std::unexpected(io::io_error(io::IoKind::InvalidData, "meta file too small"));
    }
    count = read_le<std::uint64_t>(reinterpret_cast<const std::uint8_t*>(meta->data()));
    key_bytes = read_le<std::uint64_t>(reinterpret_cast<const std::uint8_t*>(meta->data()) + 8);
  }
  // The largest count let through is 2^61 - 2, for which (count + 1) * 8 is 2^64 - 8 and still
  // fits in 64 bits.
  if (count >= (std::uint64_t{1} << 61) - 1) return invalid("offset array size overflow");
  const std::uint64_t offset_len = (count + 1) * 8;
  const std::uint64_t id_len = count * 4;
  std::uint64_t sizes[3] = {};
  const fs::path* data_files[3] = {&paths.offsets, &paths.ids, &paths.keys};
  for (int i = 0; i < 3; ++i) {
    struct stat info {};
    if (::stat(data_files[i]->c_str(), &info) != 0) return os_failure(errno);
    sizes[i] = static_cast<std::uint64_t>(info.st_size);
  }
  // Three entries with 9 key bytes need 32 bytes of offsets, 12 of ids and 9 of keys. Version 2
  // wants exactly these sizes; a legacy file may be longer, and only the stated length is used.
  const bool sized = expected.has_value()
                         ? sizes[0] == offset_len && sizes[1] == id_len && sizes[2] == key_bytes
                         : sizes[0] >= offset_len && sizes[1] >= id_len && sizes[2] >= key_bytes;
  if (!sized) return invalid("one or more index files are truncated");
  // The mapped files are read once in full to check every entry before the index is handed out.
  auto keys = mapped::MmapBytes::load_mapped(paths.keys, static_cast<std::size_t>(key_bytes));
  if (!keys) return std::unexpected(std::move(keys.error()));
  auto offsets = mapped::MmapBytes::load_mapped(paths.offsets, static_cast<std::size_t>(offset_len));
  if (!offsets) return std::unexpected(std::move(offsets.error()));
  auto ids = mapped::MmapBytes::load_mapped(paths.ids, static_cast<std::size_t>(id_len));
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (auto valid = validate_entries(text_of(*keys), text_of(*offsets), text_of(*ids), count, key_bytes); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  // The constructor is private and called only here, so an index cannot be made without passing
  // validate_entries.
  return PropertyIndex(std::move(*keys), std::move(*offsets), std::move(*ids), count);
}

// `i` must be below len(); it is not checked. The view points into the mapped keys, so it must not
// outlive the index.
std::string_view PropertyIndex::key_at(std::uint64_t i) const {
  const std::uint8_t* offsets = offsets_.as_raw_bytes().data();
  const auto from = read_le<std::uint64_t>(offsets + 8 * i);
  const auto to = read_le<std::uint64_t>(offsets + 8 * (i + 1));
  return {reinterpret_cast<const char*>(keys_.as_raw_bytes().data()) + from, static_cast<std::size_t>(to - from)};
}

// `i` must be below len(), as for key_at.
std::uint32_t PropertyIndex::node_at(std::uint64_t i) const {
  return read_le<std::uint32_t>(ids_.as_raw_bytes().data() + 4 * i);
}

std::uint64_t PropertyIndex::lower_bound(std::string_view probe) const {
  std::uint64_t low = 0;
  std::uint64_t high = count_;
  // Keys before `low` are less than the probe, keys from `high` on are not. With ann, ann, bob and
  // probe "b": middle 1 moves low to 2, middle 2 moves high to 2, and 2 is returned. If all keys
  // are less, the result is count_.
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (key_at(middle) < probe) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

std::vector<std::uint32_t> PropertyIndex::lookup_eq_str(std::string_view value) const {
  std::vector<std::uint32_t> nodes;
  // Equal keys lie next to each other in node order, so the scan can stop at the first different
  // key.
  for (std::uint64_t i = lower_bound(value); i < count_ && key_at(i) == value; ++i) nodes.push_back(node_at(i));
  return nodes;
}

std::vector<std::uint32_t> PropertyIndex::lookup_prefix_str(std::string_view prefix) const {
  std::vector<std::uint32_t> nodes;
  // A key starting with the prefix never sorts before the prefix itself, and such keys are
  // adjacent. An empty prefix matches every entry.
  for (std::uint64_t i = lower_bound(prefix); i < count_ && key_at(i).starts_with(prefix); ++i) {
    nodes.push_back(node_at(i));
  }
  return nodes;
}

}  // namespace ombrel::graph::storage::disk
