/*
 * Turns a graph's type metadata, type connectivity and secondary labels into binary payloads and
 * back. The encoders write a 16-byte header through start() and append records in sorted order, so
 * equal content gives equal bytes whatever order the containers iterate in; the snapshot writer
 * compares a new generation with the current one and gains from that. The decoders test the header
 * first, answering none or false for a foreign one, then check lengths before they read records.
 * Connectivity records hold interner keys instead of names, so reading them back needs a graph
 * whose interner already knows those names.
 */
#include "ombrel/graph/io/disk/metadata_sidecars.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/introspection/connectivity.hpp"
#include "ombrel/graph/storage/detail/le_bytes.hpp"
#include "ombrel/graph/storage/detail/utf8_scan.hpp"
#include "ombrel/graph/io/detail/invalid_data.hpp"

namespace ombrel::graph::io::disk {
namespace {

using storage::InternedKey;
using storage::detail::append_le;

// The explicit length 8 keeps the trailing NUL: built from the literal alone, the view would stop
// at 7 bytes and the version would no longer land at offset 8.
constexpr std::string_view kNodeTypeMagic{"OMBNTM1\0", 8};
constexpr std::string_view kConnTypeMagic{"OMBCTM1\0", 8};
constexpr std::string_view kConnectivityMagic{"OMBTCN1\0", 8};
constexpr std::string_view kLabelMagic{"OMBSLBL1", 8};
constexpr std::uint32_t kVersion = 1;
// 8 bytes of magic, 4 of version at offset 8 and 4 of count at offset 12; the records begin at
// offset 16.
constexpr std::size_t kHeader = 16;
// Only a reservation to spare early reallocations; larger payloads grow past it.
constexpr std::size_t kInitialCapacity = 64 * 1024;

using io::detail::invalid;

// Appends the form that read_lp_string takes back: "ab" becomes 02 00 00 00 61 62. The length
// field has 32 bits, so the text must be shorter than 4 GiB.
void put_text(Buffer& out, std::string_view text) {
  append_le<std::uint32_t>(out, static_cast<std::uint32_t>(text.size()));
  storage::detail::append_bytes(out, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The count goes into the header before a record exists, so the caller must append exactly that
// many records; the decoders loop on this number and have no end marker.
Buffer start(std::string_view magic, std::size_t count, std::size_t capacity = kInitialCapacity) {
  Buffer out;
  out.reserve(capacity);
  storage::detail::append_bytes(out, {reinterpret_cast<const std::uint8_t*>(magic.data()), magic.size()});
  append_le<std::uint32_t>(out, kVersion);
  append_le<std::uint32_t>(out, static_cast<std::uint32_t>(count));
  return out;
}

// True when the content starts with `magic` and version 1 (and holds the count).
bool has_header(ByteSpan bytes, std::string_view magic) {
  // The size test comes first because the comparison and the version read below touch the leading
  // 12 bytes, and header_count later reads up to byte 16.
  return bytes.size() >= kHeader && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0 &&
         storage::detail::read_le<std::uint32_t>(bytes.data() + 8) == kVersion;
}

// Call only after has_header succeeded, since the size is not checked here.
std::uint32_t header_count(ByteSpan bytes) { return storage::detail::read_le<std::uint32_t>(bytes.data() + 12); }

// Returns views into the strings of the set, so the set must outlive the result and stay
// unmodified while it is used.
template <class Set>
std::vector<std::string_view> sorted(const Set& names) {
  std::vector<std::string_view> out(names.begin(), names.end());
  std::sort(out.begin(), out.end());
  return out;
}

// Sorts pointers to the entries, which avoids copying the mapped values. The map must not change
// while the pointers are in use.
template <class Map>
std::vector<typename Map::const_pointer> sorted_entries(const Map& map) {
  std::vector<typename Map::const_pointer> out;
  out.reserve(map.size());
  for (const auto& entry : map) out.push_back(&entry);
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->first < b->first; });
  return out;
}

// A u32 count of texts, then the texts, into `out`.
template <class Insert>
std::expected<void, IoError> read_names(ByteSpan bytes, std::size_t& cursor, Insert insert) {
  // The count comes from the file and nothing is reserved from it: an inflated count simply fails
  // at the first text that runs past the end.
  auto count = read_u32(bytes, cursor);
  if (!count) return std::unexpected(std::move(count.error()));
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto name = read_lp_string(bytes, cursor);
    if (!name) return std::unexpected(std::move(name.error()));
    insert(std::move(*name));
  }
  return {};
}

// A u32 count of (name, type name) pairs into `out`.
std::expected<void, IoError> read_pairs(ByteSpan bytes, std::size_t& cursor, std::map<std::string, std::string>& out) {
  auto count = read_u32(bytes, cursor);
  if (!count) return std::unexpected(std::move(count.error()));
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto name = read_lp_string(bytes, cursor);
    if (!name) return std::unexpected(std::move(name.error()));
    auto type = read_lp_string(bytes, cursor);
    if (!type) return std::unexpected(std::move(type.error()));
    // A name that occurs twice keeps its last type.
    out.insert_or_assign(std::move(*name), std::move(*type));
  }
  return {};
}

}  // namespace

std::expected<std::uint32_t, IoError> read_u32(ByteSpan bytes, std::size_t& cursor) {
  // The cursor is compared with the size first because the subtraction is unsigned and would wrap
  // for a cursor past the end. With 10 bytes and the cursor at 8, 2 remain and the read fails
  // without moving the cursor.
  if (cursor > bytes.size() || bytes.size() - cursor < 4) return std::unexpected(invalid("metadata sidecar truncated"));
  const auto value = storage::detail::read_le<std::uint32_t>(bytes.data() + cursor);
  cursor += 4;
  return value;
}

std::expected<std::string, IoError> read_lp_string(ByteSpan bytes, std::size_t& cursor) {
  auto length = read_u32(bytes, cursor);
  if (!length) return std::unexpected(std::move(length.error()));
  // read_u32 succeeded, so the cursor is at most the size and this subtraction cannot wrap. On
  // failure here the cursor stays just after the length, not at its start.
  if (bytes.size() - cursor < *length) return std::unexpected(invalid("metadata sidecar string truncated"));
  const ByteSpan text = bytes.subspan(cursor, *length);
  // Checked before the cursor moves and before a string is built, so callers receive only valid
  // UTF-8.
  if (auto fault = storage::detail::utf8_fault(text)) return std::unexpected(invalid(std::move(*fault)));
  cursor += *length;
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// Each record is the type name, a u32 property count and that many pairs of property name and type
// name, which decode_node_type_metadata reads back through read_pairs.
Buffer encode_node_type_metadata(const NodeTypeMetadata& metadata) {
  Buffer out = start(kNodeTypeMagic, metadata.size());
  for (const auto* entry : sorted_entries(metadata)) {
    put_text(out, entry->first);
    append_le<std::uint32_t>(out, static_cast<std::uint32_t>(entry->second.size()));
    for (const auto& [property, type] : entry->second) {  // a std::map: ascending by name
      put_text(out, property);
      put_text(out, type);
    }
  }
  return out;
}

std::expected<void, std::string> write_node_type_metadata_bin(const std::filesystem::path& dir,
                                                              const NodeTypeMetadata& metadata) {
  if (metadata.empty()) return {};
  return write_compressed(dir, "node_type_metadata.bin.zst", "node_type_metadata", encode_node_type_metadata(metadata));
}

// Distinguishes foreign content, which gives none, from content with the right header that breaks
// off or holds bad UTF-8, which gives an error. Bytes after the last counted record are not looked
// at, and a repeated type name keeps its last record.
std::expected<std::optional<NodeTypeMetadata>, IoError> decode_node_type_metadata(ByteSpan bytes) {
  if (!has_header(bytes, kNodeTypeMagic)) return std::nullopt;
  NodeTypeMetadata out;
  std::size_t cursor = kHeader;
  for (std::uint32_t i = 0, n = header_count(bytes); i < n; ++i) {
    auto type = read_lp_string(bytes, cursor);
    if (!type) return std::unexpected(std::move(type.error()));
    dir_graph::PropertyTypes props;
    if (auto read = read_pairs(bytes, cursor, props); !read) return std::unexpected(std::move(read.error()));
    out.insert_or_assign(std::move(*type), std::move(props));
  }
  return out;
}

Buffer encode_connection_type_metadata(const ConnectionTypeMetadata& metadata) {
  Buffer out = start(kConnTypeMagic, metadata.size());
  for (const auto* entry : sorted_entries(metadata)) {
    const schema::ConnectionTypeInfo& info = entry->second;
    put_text(out, entry->first);
    // Sources come before targets here and in decode_connection_type_metadata. Both lists have the
    // same shape, so changing the order on one side would swap them without an error.
    for (const auto* set : {&info.source_types, &info.target_types}) {
      append_le<std::uint32_t>(out, static_cast<std::uint32_t>(set->size()));
      for (const std::string_view name : sorted(*set)) put_text(out, name);
    }
    append_le<std::uint32_t>(out, static_cast<std::uint32_t>(info.property_types.size()));
    // No sorting is needed: property_types is a std::map, as read_pairs requires, and iterates in
    // ascending order.
    for (const auto& [property, type] : info.property_types) {
      put_text(out, property);
      put_text(out, type);
    }
  }
  return out;
}

std::expected<void, std::string> write_connection_type_metadata_bin(const std::filesystem::path& dir,
                                                                    const ConnectionTypeMetadata& metadata) {
  if (metadata.empty()) return {};
  return write_compressed(dir, "connection_type_metadata.bin.zst", "connection_type_metadata",
                          encode_connection_type_metadata(metadata));
}

std::expected<std::optional<ConnectionTypeMetadata>, IoError> decode_connection_type_metadata(ByteSpan bytes) {
  if (!has_header(bytes, kConnTypeMagic)) return std::nullopt;
  ConnectionTypeMetadata out;
  std::size_t cursor = kHeader;
  for (std::uint32_t i = 0, n = header_count(bytes); i < n; ++i) {
    auto name = read_lp_string(bytes, cursor);
    if (!name) return std::unexpected(std::move(name.error()));
    schema::ConnectionTypeInfo info;
    // Same order as the encoder: source types, target types, then the property pairs.
    for (auto* set : {&info.source_types, &info.target_types}) {
      auto read = read_names(bytes, cursor, [&](std::string type) { set->insert(std::move(type)); });
      if (!read) return std::unexpected(std::move(read.error()));
    }
    if (auto read = read_pairs(bytes, cursor, info.property_types); !read) return std::unexpected(std::move(read.error()));
    out.insert_or_assign(std::move(*name), std::move(info));
  }
  return out;
}

std::expected<void, std::string> write_type_connectivity_bin(const std::filesystem::path& dir,
                                                             const dir_graph::DirGraph& graph) {
  // The triples are sorted below before they are written, so that the file does not depend on the
  // order they were gathered in.
  auto triples = dir_graph::get_type_connectivity(graph);
  if (!triples || triples->empty()) return {};
  introspection::sort_connectivity_triples(*triples);
  // The records have a fixed size of 32 bytes, so the capacity is exact: 3 triples need 16 + 96 =
  // 112 bytes.
  Buffer out = start(kConnectivityMagic, triples->size(), kHeader + 32 * triples->size());
  // Registering needs an interner that may change, and the graph is const here. The copy exists to
  // detect two names with one key, since the file stores keys alone.
  storage::StringInterner names = graph.interner;
  for (const auto& triple : *triples) {
    // The fields lie at offsets 0, 8 and 16 of the record and the triple's count at 24;
    // read_type_connectivity_bin addresses them by these positions.
    for (const std::string_view name : {std::string_view(triple.src), std::string_view(triple.conn),
                                        std::string_view(triple.tgt)}) {
      const InternedKey key = InternedKey::from_name(name);
      if (auto registered = names.try_register(key, name); !registered) return std::unexpected(registered.error().message());
      append_le<std::uint64_t>(out, key.value);
    }
    append_le<std::uint64_t>(out, triple.count);
  }
  return write_compressed(dir, "type_connectivity.bin.zst", "type_connectivity", out);
}

std::expected<std::optional<std::vector<schema::ConnectivityTriple>>, IoError> read_type_connectivity_bin(
    const std::filesystem::path& dir, const dir_graph::DirGraph& graph) {
  const auto path = dir / "type_connectivity.bin.zst";
  if (!path_exists(path)) return std::nullopt;
  auto bytes = read_decompressed(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!has_header(*bytes, kConnectivityMagic)) return std::nullopt;
  // Widened to 64 bits so that 32 * n below cannot overflow: the largest 32-bit count gives a
  // product under 2^37.
  const std::uint64_t n = header_count(*bytes);
  // One test covers the whole record area, so the loop can read without further bounds checks.
  if (bytes->size() < kHeader + 32 * n) return std::unexpected(invalid("type_connectivity.bin.zst is truncated"));
  std::vector<schema::ConnectivityTriple> out;
  // With no names no key could resolve, so the result is a present but empty list, unlike the none
  // returned for a missing or foreign file.
  if (graph.interner.size() == 0) return out;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint8_t* record = bytes->data() + kHeader + 32 * i;
    const auto name = [&](int field) {
      return graph.interner.try_resolve(InternedKey{storage::detail::read_le<std::uint64_t>(record + 8 * field)});
    };
    const auto src = name(0), conn = name(1), tgt = name(2);
    // A triple with an unknown key is dropped without an error, so the result may be shorter than
    // the header's count.
    if (!src || !conn || !tgt) continue;
    out.push_back({std::string(*src), std::string(*conn), std::string(*tgt),
                   storage::detail::read_le<std::uint64_t>(record + 24)});
  }
  return out;
}

// Each record is the label name, a u32 node count and the node numbers in ascending order. The
// records follow the order of the names, not of the keys.
std::expected<std::optional<Buffer>, std::string> encode_secondary_label_index(const dir_graph::DirGraph& graph) {
  if (!graph.has_secondary_labels || graph.secondary_labels.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Borrows the names from the interner and the node lists from the graph; both stay in place
  // until the payload is built.
  std::map<std::string_view, const std::vector<std::uint32_t>*> labels;
  for (const auto& [key, nodes] : graph.secondary_labels) {
    const auto name = graph.interner.try_resolve(key);
    if (!name) return std::unexpected(fmt::format("secondary label {} has no name in the interner", key.value));
    // The lengths and counts are narrowed to 32 bits further down; this test keeps those casts
    // from losing bits.
    if (name->size() > kMax || nodes.size() > kMax) {
      return std::unexpected(fmt::format("secondary label '{}' is too large to encode", *name));
    }
    labels.emplace(*name, &nodes);
  }
  if (labels.size() > kMax) return std::unexpected(std::string("too many secondary labels to encode"));
  Buffer out = start(kLabelMagic, labels.size());
  for (const auto& [name, nodes] : labels) {
    put_text(out, name);
    // Sorts a copy, as the graph is const. Repeated nodes are written as they are; the decoder
    // removes them.
    std::vector<std::uint32_t> ordered = *nodes;
    std::sort(ordered.begin(), ordered.end());
    append_le<std::uint32_t>(out, static_cast<std::uint32_t>(ordered.size()));
    for (const std::uint32_t node : ordered) append_le<std::uint32_t>(out, node);
  }
  return out;
}

std::expected<void, std::string> write_secondary_labels_bin(const std::filesystem::path& dir,
                                                            const dir_graph::DirGraph& graph) {
  auto payload = encode_secondary_label_index(graph);
  if (!payload) return std::unexpected(std::move(payload.error()));
  // None means that the graph uses no label, which is a success without a file.
  if (!*payload) return {};
  return write_compressed(dir, "secondary_labels.bin.zst", "secondary_labels", **payload);
}

// Works in two phases: it parses the whole payload into a local map, then filters that map against
// the live nodes and installs it. A parse error therefore leaves the graph's existing labels in
// place, though names read before it are already registered in the interner.
std::expected<bool, IoError> decode_secondary_label_index(ByteSpan payload, dir_graph::DirGraph& graph) {
  if (!has_header(payload, kLabelMagic)) return false;
  decltype(graph.secondary_labels) labels;
  std::size_t p = kHeader;
  // p starts at 16, within the checked header, and advances only after a length test, so the
  // difference never wraps.
  const auto left = [&] { return payload.size() - p; };
  for (std::uint32_t i = 0, n = header_count(payload); i < n; ++i) {
    if (left() < 4) return std::unexpected(invalid("secondary_labels payload truncated (name len)"));
    const auto name_len = storage::detail::read_le<std::uint32_t>(payload.data() + p);
    p += 4;
    // Covers the name and the count behind it in one test. The 64-bit sum matters: in 32 bits a
    // length of 4294967295 plus 4 would wrap to 3 and pass.
    if (left() < std::uint64_t{name_len} + 4) {
      return std::unexpected(invalid("secondary_labels payload truncated (name bytes)"));
    }
    const ByteSpan name_bytes = payload.subspan(p, name_len);
    if (auto fault = storage::detail::utf8_fault(name_bytes)) return std::unexpected(invalid(std::move(*fault)));
    p += name_len;
    const auto count = storage::detail::read_le<std::uint32_t>(payload.data() + p);
    p += 4;
    // Divides the remaining bytes instead of multiplying the count, which avoids overflow. With 10
    // bytes left, 10 / 4 is 2, so a count of 3 is refused before the vector is allocated.
    if (left() / 4 < count) return std::unexpected(invalid("secondary_labels payload truncated (node list)"));
    const std::string_view name(reinterpret_cast<const char*>(name_bytes.data()), name_bytes.size());
    // The payload carries names and the graph is keyed by interned keys, so the key is derived
    // again and the name registered to make it resolvable.
    const InternedKey key = InternedKey::from_name(name);
    if (auto registered = graph.interner.try_register(key, name); !registered) {
      return std::unexpected(collision_io_error(std::move(registered.error())));
    }
    std::vector<std::uint32_t> nodes(count);
    // The data pointer of an empty vector may be null, which memcpy does not accept even for zero
    // bytes.
    if (count != 0) std::memcpy(nodes.data(), payload.data() + p, 4 * std::size_t{count});
    p += 4 * std::size_t{count};
    labels.insert_or_assign(key, std::move(nodes));
  }
  {
    // The guard spans the block, so it is held during each node_type_of call and released before
    // the labels are installed.
    const auto guard = graph.backend.begin_query();
    for (auto it = labels.begin(); it != labels.end();) {
      auto& nodes = it->second;
      // A node without a type in the backend counts as gone. The list 5, 3, 3, 9 with 9 gone ends
      // as 3, 5.
      std::erase_if(nodes, [&](std::uint32_t node) { return !graph.backend.node_type_of(node).has_value(); });
      std::sort(nodes.begin(), nodes.end());
      // std::unique drops only adjacent repeats, hence the sort just before.
      nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
      // erase already yields the next entry, which is why the loop header does not advance the
      // iterator.
      it = nodes.empty() ? labels.erase(it) : std::next(it);
    }
  }
  // When no label keeps a node, the graph's previous labels and flag stay as they were, and the
  // result is still true because the format was recognised.
  if (!labels.empty()) {
    graph.secondary_labels = std::move(labels);
    graph.has_secondary_labels = true;
  }
  return true;
}

}  // namespace ombrel::graph::io::disk
