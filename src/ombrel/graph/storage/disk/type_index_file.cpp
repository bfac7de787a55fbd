/*
 * Writes a graph's type index to type_indices.bin and loads it back as a mapped base. The writer
 * first makes one plan per type, which settles its key and an ascending node list, and sorts the
 * plans by key. It then builds header, directory and payloads in memory and writes them in one go,
 * so a refusal leaves the file untouched. The loader checks the same layout entry by entry before
 * it builds entries that refer to the mapping by offset. A change to the layout has to be made on
 * both sides.
 */
#include "ombrel/graph/storage/disk/type_index_file.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/storage/detail/le_bytes.hpp"

namespace ombrel::graph::storage::disk {

namespace {

using detail::append_le;
using detail::read_le;

constexpr std::string_view kTypeIndexMagic = "OMBTIDXR";
constexpr std::uint32_t kVersion = 1;
// The magic is at byte 0, the version at 8, the type count at 12, the node total at 16 and the
// data offset at 24. The loader uses these positions as plain numbers.
constexpr std::uint64_t kTypeHeaderBytes = 32;
constexpr std::uint64_t kTypeEntryBytes = 24;
// Equals 4 * 0xFFFFFFFF, the largest payload whose node count still fits the 32-bit count of a
// BaseEntry.
constexpr std::uint64_t kMaxPayloadBytes = 0x3FFFFFFFCULL;
constexpr std::size_t kInsertionSortLimit = 20;

struct TypeIndexPlan {
  std::uint64_t key = 0;
  // A view, so the text it points at must outlive the plan.
  std::string_view name;
  TypeNodesRef nodes;
  std::vector<std::uint32_t> sorted;  // filled only when the list was out of order
  bool use_sorted = false;

  std::size_t size() const { return use_sorted ? sorted.size() : nodes.size(); }
};

bool strictly_ascending(const TypeNodesRef& nodes) {
  // Without this flag a list starting with node 0 would fail against the initial `previous` of 0.
  // An empty list passes, while equal neighbours such as 3, 3 do not and so reach the duplicate
  // check in plan_types.
  bool first = true;
  std::uint32_t previous = 0;
  for (const std::uint32_t node : nodes) {
    if (!first && node <= previous) return false;
    previous = node;
    first = false;
  }
  return true;
}

// Both branches keep plans with equal keys in their incoming order, so the limit affects speed and
// not the result.
void sort_by_key(std::vector<TypeIndexPlan>& plans) {
  const auto by_key = [](const TypeIndexPlan& a, const TypeIndexPlan& b) { return a.key < b.key; };
  if (plans.size() > kInsertionSortLimit) {
    std::stable_sort(plans.begin(), plans.end(), by_key);
    return;
  }
  for (std::size_t i = 1; i < plans.size(); ++i) {
    for (std::size_t j = i; j > 0 && by_key(plans[j], plans[j - 1]); --j) std::swap(plans[j], plans[j - 1]);
  }
}

void append_nodes(std::vector<std::uint8_t>& out, const TypeIndexPlan& plan) {
  if (plan.use_sorted) {
    for (const std::uint32_t node : plan.sorted) append_le(out, node);
    return;
  }
  // A list in base form already holds its nodes as the bytes the file needs, so they are copied
  // without decoding. Lists that needed sorting have been handled above.
  if (const auto* base = std::get_if<TypeNodesRef::Base>(&plan.nodes.form())) {
    detail::append_bytes(out, base->bytes);
    return;
  }
  for (const std::uint32_t node : plan.nodes) append_le(out, node);
}

std::expected<std::vector<TypeIndexPlan>, std::string> plan_types(const TypeIndexStore& store, const StringInterner& interner) {
  std::vector<TypeIndexPlan> plans;
  for (const auto& [name, nodes] : store.iter()) {
    const InternedKey key = InternedKey::from_name(name);
    // The loader finds names only through the interner, so the key must resolve to this very name
    // and not merely to some name.
    if (interner.try_resolve(key) != name) {
      // An unknown name without nodes loses nothing by being dropped. An empty list under a known
      // name still gets an entry, of length 0.
      if (nodes.empty()) continue;
      return std::unexpected(fmt::format(
          "type index for type '{}' holds {} nodes but the type name is not in the graph's interner; refusing to "
          "write a type_indices.bin that cannot be read back",
          name, nodes.size()));
    }
    TypeIndexPlan plan{key.value, name, nodes, {}, false};
    if (!strictly_ascending(nodes)) {
      // Nodes 7, 2, 5 become 2, 5, 7 and are written from this copy; 4, 1, 4 becomes 1, 4, 4,
      // where the equal neighbours lead to a refusal naming node 4.
      plan.sorted = nodes.to_vec();
      std::sort(plan.sorted.begin(), plan.sorted.end());
      const auto twice = std::adjacent_find(plan.sorted.begin(), plan.sorted.end());
      if (twice != plan.sorted.end()) {
        return std::unexpected(fmt::format(
            "type index for type '{}' lists node {} twice; refusing to write a type_indices.bin that cannot be read "
            "back",
            name, *twice));
      }
      plan.use_sorted = true;
    }
    plans.push_back(std::move(plan));
  }
  sort_by_key(plans);
  return plans;
}

}  // namespace

IoError invalid_type_index(std::string_view reason) { return invalid_data("invalid type_indices.bin: ", reason); }

std::expected<void, std::string> write_type_indices_bin(const std::filesystem::path& dir, const TypeIndexStore& store,
                                                        const StringInterner& interner) {
  auto plans = plan_types(store, interner);
  if (!plans) return std::unexpected(std::move(plans.error()));
  std::uint64_t total = 0;
  for (const TypeIndexPlan& plan : *plans) total += plan.size();
  // Two types with 3 and 2 nodes put the data at 32 + 24 * 2 = 80. Their entries then hold offset
  // 80 with length 12 and offset 92 with length 8, in a file of 100 bytes.
  const std::uint64_t data_offset = kTypeHeaderBytes + kTypeEntryBytes * plans->size();
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(data_offset + 4 * total));
  detail::append_bytes(out, {reinterpret_cast<const std::uint8_t*>(kTypeIndexMagic.data()), kTypeIndexMagic.size()});
  append_le(out, kVersion);
  append_le(out, static_cast<std::uint32_t>(plans->size()));
  append_le(out, total);
  append_le(out, data_offset);
  std::uint64_t offset = data_offset;
  for (const TypeIndexPlan& plan : *plans) {
    const std::uint64_t length = 4 * std::uint64_t{plan.size()};
    append_le(out, plan.key);
    append_le(out, offset);
    append_le(out, length);
    offset += length;
  }
  // Must follow the order of the directory loop above, since the offsets written there assume it.
  for (const TypeIndexPlan& plan : *plans) append_nodes(out, plan);
  if (auto written = write_whole_file(dir / kTypeIndexFile, out); !written) {
    return std::unexpected(fmt::format("Failed to write type_indices.bin: {}", written.error().message()));
  }
  return {};
}

std::expected<std::shared_ptr<const TypeIndexBase>, IoError> load_type_index_base(const std::filesystem::path& dir,
                                                                                  const StringInterner& interner) {
  auto mapping = ReadOnlyMapping::open(dir / kTypeIndexFile, kTypeHeaderBytes);
  if (!mapping) return std::unexpected(std::move(mapping.error()));
  if (*mapping == nullptr) return nullptr;
  const std::span<const std::uint8_t> bytes = (*mapping)->bytes();
  const std::uint64_t size = bytes.size();
  if (std::memcmp(bytes.data(), kTypeIndexMagic.data(), kTypeIndexMagic.size()) != 0) return nullptr;
  if (read_le<std::uint32_t>(bytes.data() + 8) != kVersion) {
    return std::unexpected(invalid_type_index("unsupported raw index version"));
  }
  const std::uint64_t count = read_le<std::uint32_t>(bytes.data() + 12);
  const auto header_total = read_le<std::uint64_t>(bytes.data() + 16);
  const auto data_offset = read_le<std::uint64_t>(bytes.data() + 24);
  // `count` was read as 32 bits, so this 64-bit sum cannot overflow. The test below keeps every
  // directory read in the loop within the file.
  const std::uint64_t directory_end = kTypeHeaderBytes + kTypeEntryBytes * count;
  if (size < directory_end || data_offset != directory_end) {
    return std::unexpected(
        io::io_error(io::IoKind::InvalidData, "type_indices.bin has an invalid directory/data boundary"));
  }
  TypeIndexBase::Entries entries;
  std::uint64_t expected = data_offset;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = bytes.data() + kTypeHeaderBytes + kTypeEntryBytes * i;
    const auto key = read_le<std::uint64_t>(entry);
    const auto offset = read_le<std::uint64_t>(entry + 8);
    const auto length = read_le<std::uint64_t>(entry + 16);
    // The test on `i` comes first because the bytes before entry 0 belong to the header.
    if (i > 0 && key <= read_le<std::uint64_t>(entry - kTypeEntryBytes)) {
      return std::unexpected(invalid_type_index("directory keys are not strictly increasing"));
    }
    if (length % 4 != 0) return std::unexpected(invalid_type_index("payload length is not divisible by four"));
    // Has to come before the next test, whose offset + length could otherwise wrap round to a
    // small number.
    if (offset > UINT64_MAX - length) return std::unexpected(invalid_type_index("payload range overflow"));
    // Each payload must start where the one before it ended, which rules out gaps and overlaps in
    // a single comparison.
    if (offset != expected || offset + length > size) {
      return std::unexpected(invalid_type_index("payloads overlap, contain gaps, or exceed the file"));
    }
    // Compares each node with the one before it, so payloads of no nodes or one node skip the
    // loop.
    for (std::uint64_t at = offset + 4; at < offset + length; at += 4) {
      if (read_le<std::uint32_t>(bytes.data() + at) <= read_le<std::uint32_t>(bytes.data() + at - 4)) {
        return std::unexpected(invalid_type_index("node indices are not strictly increasing"));
      }
    }
    if (total > UINT64_MAX - length / 4) return std::unexpected(invalid_type_index("entry count overflow"));
    total += length / 4;
    if (length > kMaxPayloadBytes) return std::unexpected(invalid_type_index("one type contains too many entries"));
    const auto name = interner.try_resolve(InternedKey{key});
    if (!name.has_value()) return std::unexpected(invalid_type_index("directory contains an unresolved type key"));
    // The keys differ by now, so this fails only when two of them resolve to the same name.
    if (!entries.emplace(std::string(*name), BaseEntry{offset, static_cast<std::uint32_t>(length / 4)}).second) {
      return std::unexpected(invalid_type_index("duplicate resolved type name"));
    }
    expected = offset + length;
  }
  // Catches bytes left over after the last payload. With no types the file must be exactly the
  // 32-byte header, with a total of 0.
  if (expected != size || total != header_total) {
    return std::unexpected(invalid_type_index("payload cardinality does not match the header"));
  }
  return std::make_shared<const TypeIndexBase>(*mapping, bytes, std::move(entries));
}

}  // namespace ombrel::graph::storage::disk
