#include "ombrel/graph/io/portable_columns.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/storage/column_store/packed_codec.hpp"
#include "ombrel/graph/storage/column_store/packed_columns.hpp"
#include "ombrel/graph/storage/detail/le_bytes.hpp"
#include "ombrel/graph/storage/detail/utf8_scan.hpp"

namespace ombrel::graph::io {
namespace {

using dir_graph::DirGraph;
using storage::InternedKey;

constexpr std::uint32_t kMaxColumns = 1000000;
constexpr std::string_view kReserved[] = {"__id__", "__title__", "__overflow_offsets__", "__overflow_data__"};

IoError eof() { return io_error(IoKind::UnexpectedEof, "failed to fill whole buffer"); }

// The spill root of one load: minted up front and recorded with the graph, created (one
// exclusive mkdir, mode 0700) only when a section is large enough to spill.
class SpillRoot {
 public:
  explicit SpillRoot(DirGraph& graph) : graph_(graph), path_(mint_spill_dir(kPortablePrefix)) {
    graph_.spill_dirs->add(path_);
  }

  std::expected<std::filesystem::path, IoError> created() {
    if (created_) return path_;
    bool first = true;
    auto made = create_exclusive_dir([&] {
      if (!std::exchange(first, false)) {
        path_ = mint_spill_dir(kPortablePrefix);
        graph_.spill_dirs->add(path_);
      }
      return path_;
    });
    if (!made) return std::unexpected(std::move(made.error()));
    created_ = true;
    return path_;
  }

 private:
  DirGraph& graph_;
  std::filesystem::path path_;
  bool created_ = false;
};

// The names of the payload's property columns in payload order, duplicates kept, after the
// header checks of the packed form.
std::expected<std::vector<std::string>, IoError> packed_column_names(Bytes payload) {
  using storage::detail::read_le;
  if (payload.size() < 4) return std::unexpected(eof());
  const auto count = read_le<std::uint32_t>(payload.data());
  if (count > kMaxColumns) return std::unexpected(io_error(IoKind::InvalidData, "packed column store declares too many columns"));
  std::vector<std::string> names;
  std::uint64_t p = 4;
  const std::uint64_t end = payload.size();
  const auto left = [&] { return p >= end ? 0 : end - p; };
  for (std::uint32_t i = 0; i < count; ++i) {
    if (left() < 2) return std::unexpected(eof());
    const std::uint64_t name_len = read_le<std::uint16_t>(payload.data() + p);
    p += 2;
    if (left() < name_len) return std::unexpected(eof());
    if (auto fault = storage::detail::utf8_fault(payload.subspan(p, name_len))) {
      return std::unexpected(io_error(IoKind::InvalidData, fmt::format("invalid column name: {}", *fault)));
    }
    const std::string_view name(reinterpret_cast<const char*>(payload.data() + p), name_len);
    p += name_len;
    if (left() < 2) return std::unexpected(eof());
    const std::uint64_t kind_len = read_le<std::uint16_t>(payload.data() + p);
    p += 2 + kind_len;
    if (left() < 8) return std::unexpected(eof());
    const auto data_len = read_le<std::uint64_t>(payload.data() + p);
    p += 8;
    if (data_len > UINT64_MAX - p) return std::unexpected(io_error(IoKind::InvalidData, "packed column offset overflow"));
    p += data_len;
    if (p > end) {
      return std::unexpected(io_error(IoKind::InvalidData, fmt::format("packed column '{}' is truncated", name)));
    }
    if (std::ranges::find(kReserved, name) == std::end(kReserved)) names.emplace_back(name);
  }
  return names;
}

// The payload's column names, then the declared columns it lacks in byte order, each
// registered in the interner.
std::expected<dir_graph::TypeSchema, IoError> section_schema(DirGraph& graph, std::vector<std::string> names,
                                                             const PortableColumnSection& section) {
  for (const auto& [declared, type] : section.columns) {
    if (std::ranges::find(names, declared) == names.end()) names.push_back(declared);
  }
  std::vector<InternedKey> keys;
  keys.reserve(names.size());
  for (const auto& name : names) {
    const auto key = InternedKey::from_name(name);
    if (auto registered = graph.interner.try_register(key, name); !registered) {
      return std::unexpected(collision_io_error(std::move(registered.error())));
    }
    keys.push_back(key);
  }
  auto schema = dir_graph::TypeSchema::from_keys(keys);
  if (!schema) return std::unexpected(io_error(IoKind::InvalidData, schema.error().message()));
  return std::move(*schema);
}

std::expected<void, IoError> load_portable_column_section(DirGraph& graph, SectionCursor& cursor,
                                                          const PortableColumnSection& section, std::size_t i,
                                                          SpillRoot& root) {
  auto stored = cursor.take(section.compressed_size, "columns:" + section.type_name);
  if (!stored) return std::unexpected(std::move(stored.error()));
  auto payload = zstd_decompress(*stored);
  if (!payload) return std::unexpected(std::move(payload.error()));
  const auto nodes = graph.type_indices.get(section.type_name);
  const std::size_t count = nodes ? nodes->size() : 0;
  if (count != section.row_count) {
    return std::unexpected(io_error(IoKind::InvalidData,
                                    fmt::format("column section {} for '{}' declares {} rows; topology has {}", i,
                                                section.type_name, section.row_count, count)));
  }
  auto names = packed_column_names(*payload);
  if (!names) return std::unexpected(std::move(names.error()));
  auto schema = section_schema(graph, std::move(*names), section);
  if (!schema) return std::unexpected(std::move(schema.error()));

  storage::column_store::DeclaredTypes declared;
  if (const auto found = graph.node_type_metadata->find(section.type_name); found != graph.node_type_metadata->end()) {
    declared.insert(found->second.begin(), found->second.end());
  }
  std::optional<std::filesystem::path> spill_dir;
  if (payload->size() >= storage::column_store::packed_codec::kSpillThreshold) {
    auto dir = root.created();
    if (!dir) return std::unexpected(std::move(dir.error()));
    spill_dir = *dir / fmt::format("type_{}", i);
  }
  auto store = storage::column_store::load_packed_with_codec(
      std::make_shared<const dir_graph::TypeSchema>(std::move(*schema)), declared, graph.interner, *payload,
      section.row_count, spill_dir);
  if (!store) return std::unexpected(std::move(store.error()));
  graph.backend.install_column_store(InternedKey::from_name(section.type_name),
                                     std::make_shared<storage::ColumnStore>(std::move(*store)));
  return {};
}

// Row r of each store belongs to the node at position r of its type's list.
void bind_nodes_to_rows(DirGraph& graph) {
  const storage::ColumnStoreMap stores = graph.backend.column_stores();
  for (const auto& [type_key, store] : stores) {
    const auto name = graph.interner.try_resolve(type_key);
    if (!name) continue;
    const bool serves_id_title = store->id_column() != nullptr || store->title_column() != nullptr || store->base();
    const auto nodes = graph.type_indices.get(*name);
    if (!nodes) continue;
    std::uint32_t row = 0;
    for (const std::uint32_t node : *nodes) {
      if (auto* record = graph.backend.node_weight_mut(node)) {
        record->properties = storage::PropertyStorage(storage::PropertyStorage::Columnar{row});
        if (serves_id_title) {
          record->id = datatypes::Value::null();
          record->title = datatypes::Value::null();
        }
      }
      ++row;
    }
  }
}

}  // namespace

std::expected<void, IoError> load_portable_columns(DirGraph& graph, SectionCursor& cursor,
                                                   std::span<const PortableColumnSection> sections) {
  SpillRoot root(graph);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (auto loaded = load_portable_column_section(graph, cursor, sections[i], i, root); !loaded) return loaded;
  }
  bind_nodes_to_rows(graph);
  return {};
}

}  // namespace ombrel::graph::io
