#include "ombrel/graph/io/portable_columns.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/io/section_read_ahead.hpp"
#include "ombrel/graph/io/section_stream.hpp"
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
// Column payloads are read whole before they are decoded: the read-ahead holds up to 16 MiB,
// so that the next columns are decompressed while one is decoded.
constexpr std::size_t kColumnPiecesAhead = 64;
constexpr std::string_view kReserved[] = {"__id__", "__title__", "__overflow_offsets__", "__overflow_data__"};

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

// The records of one packed store as its section's stream gives them, each held until the
// next is read: a u32 column count, then per column a u16 name length, the name, a u16 kind
// length, the kind, a u64 payload length and the payload, all little-endian.
class StreamedRecords {
 public:
  explicit StreamedRecords(PayloadSource& stream) : stream_(stream) {}

  std::expected<std::uint32_t, IoError> count() {
    auto count = le<std::uint32_t>();
    if (!count) return count;
    if (*count > kMaxColumns) return std::unexpected(io_error(IoKind::InvalidData, "packed column store declares too many columns"));
    return count;
  }

  std::expected<storage::column_store::PackedRecord, IoError> next() {
    if (auto name = short_text(name_, "invalid column name: "); !name) return std::unexpected(std::move(name.error()));
    if (auto tag = short_text(tag_, "invalid type tag: "); !tag) return std::unexpected(std::move(tag.error()));
    auto length = le<std::uint64_t>();
    if (!length) return std::unexpected(std::move(length.error()));
    const auto truncated = [&] {
      return std::unexpected(io_error(IoKind::InvalidData, fmt::format("packed column '{}' is truncated", name_)));
    };
    if (*length > UINT64_MAX - position_) {
      return std::unexpected(io_error(IoKind::InvalidData, "packed column offset overflow"));
    }
    if (*length > stream_.most_left()) return truncated();
    if (auto filled = fill_payload(static_cast<std::size_t>(*length)); !filled) {
      if (has_kind(filled.error(), IoKind::UnexpectedEof)) return truncated();
      return std::unexpected(std::move(filled.error()));
    }
    return storage::column_store::PackedRecord{name_, tag_, std::span(payload_).first(static_cast<std::size_t>(*length))};
  }

 private:
  static constexpr std::size_t kPayloadStep = 1 << 20;

  std::expected<void, IoError> exact(std::span<std::uint8_t> out) {
    position_ += out.size();
    return stream_.read_exact(out);
  }

  template <class T>
  std::expected<T, IoError> le() {
    std::array<std::uint8_t, sizeof(T)> bytes{};
    if (auto read = exact(bytes); !read) return std::unexpected(std::move(read.error()));
    return storage::detail::read_le<T>(bytes.data());
  }

  std::expected<void, IoError> short_text(std::string& text, std::string_view fault) {
    auto length = le<std::uint16_t>();
    if (!length) return std::unexpected(std::move(length.error()));
    text.resize(*length);
    const std::span bytes(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
    if (auto read = exact(bytes); !read) return read;
    if (auto error = storage::detail::utf8_fault(bytes)) {
      return std::unexpected(io_error(IoKind::InvalidData, fmt::format("{}{}", fault, *error)));
    }
    return {};
  }

  // The payload into the buffer, which grows as the bytes come rather than for the length the
  // record declares.
  std::expected<void, IoError> fill_payload(std::size_t length) {
    for (std::size_t got = 0; got < length;) {
      const std::size_t step = std::min(length - got, std::max(got, kPayloadStep));
      if (payload_.size() < got + step) payload_.resize(got + step);
      if (auto read = exact(std::span(payload_).subspan(got, step)); !read) return read;
      got += step;
    }
    return {};
  }

  PayloadSource& stream_;
  std::string name_;
  std::string tag_;
  std::vector<std::uint8_t> payload_;
  std::uint64_t position_ = 0;  // payload bytes read
};

// Reads the payload to its end, so that a damaged end of the frame is refused; bytes past the
// last column are refused as the other sections refuse trailing bytes.
std::expected<void, IoError> drain(PayloadSource& stream, const PortableColumnSection& section, std::size_t i) {
  std::array<std::uint8_t, 4096> scratch{};
  std::uint64_t trailing = 0;
  for (;;) {
    auto got = stream.read(scratch);
    if (!got) return std::unexpected(std::move(got.error()));
    trailing += *got;
    if (*got < scratch.size()) break;
  }
  if (trailing == 0) return {};
  return std::unexpected(io_error(IoKind::InvalidData,
                                  fmt::format("column section {} for '{}': payload has {} trailing bytes", i,
                                              section.type_name, trailing)));
}

bool reserved_column(std::string_view name) { return std::ranges::find(kReserved, name) != std::end(kReserved); }

// Registers a column's name in the interner; its key.
std::expected<InternedKey, IoError> registered_key(DirGraph& graph, std::string_view name) {
  const auto key = InternedKey::from_name(name);
  if (auto registered = graph.interner.try_register(key, name); !registered) {
    return std::unexpected(collision_io_error(std::move(registered.error())));
  }
  return key;
}

// The declared columns of the section, after the payload's own in the schema.
std::expected<std::vector<InternedKey>, IoError> declared_keys(DirGraph& graph, const PortableColumnSection& section) {
  std::vector<InternedKey> keys;
  for (const auto& [declared, type] : section.columns) {
    auto key = registered_key(graph, declared);
    if (!key) return std::unexpected(std::move(key.error()));
    keys.push_back(*key);
  }
  return keys;
}

// The store a section's payload holds, read a column at a time; the spill folder is made when
// a column is large enough that its arrays may spill.
std::expected<storage::ColumnStore, IoError> streamed_store(DirGraph& graph, PayloadSource& stream,
                                                            const PortableColumnSection& section, std::size_t i,
                                                            SpillRoot& root) {
  storage::column_store::DeclaredTypes declared;
  if (const auto found = graph.node_type_metadata->find(section.type_name); found != graph.node_type_metadata->end()) {
    declared.insert(found->second.begin(), found->second.end());
  }
  std::optional<std::filesystem::path> spill_dir;
  StreamedRecords records(stream);
  auto count = records.count();
  if (!count) return std::unexpected(std::move(count.error()));
  auto reader = storage::column_store::PackedStoreReader::create(std::make_shared<const dir_graph::TypeSchema>(),
                                                                 declared, graph.interner, section.row_count, spill_dir);
  if (!reader) return std::unexpected(std::move(reader.error()));
  for (std::uint32_t column = 0; column < *count; ++column) {
    auto record = records.next();
    if (!record) return std::unexpected(std::move(record.error()));
    if (!reserved_column(record->name)) {
      if (auto key = registered_key(graph, record->name); !key) return std::unexpected(std::move(key.error()));
    }
    if (!spill_dir && record->payload.size() >= storage::column_store::packed_codec::kSpillThreshold) {
      auto dir = root.created();
      if (!dir) return std::unexpected(std::move(dir.error()));
      spill_dir = *dir / fmt::format("type_{}", i);
    }
    if (auto read = reader->read(*record); !read) return std::unexpected(std::move(read.error()));
  }
  if (auto rest = drain(stream, section, i); !rest) return std::unexpected(std::move(rest.error()));
  auto more = declared_keys(graph, section);
  if (!more) return std::unexpected(std::move(more.error()));
  return std::move(*reader).finish(*more);
}

// The store read while its section is decompressed ahead on another thread, a few columns'
// worth ahead of the column being read; read as it comes when no thread can be started.
std::expected<storage::ColumnStore, IoError> read_ahead_store(DirGraph& graph, SectionStream& stream,
                                                              const PortableColumnSection& section, std::size_t i,
                                                              SpillRoot& root) {
  std::optional<SectionReadAhead> ahead;
  try {
    ahead.emplace(stream, kColumnPiecesAhead);
  } catch (const std::system_error&) {
    return streamed_store(graph, stream, section, i, root);
  }
  auto store = streamed_store(graph, *ahead, section, i, root);
  ahead->stop();
  return store;
}

// `error` of the section's payload, naming the section unless it does already.
IoError named_column_error(IoError error, const PortableColumnSection& section, std::size_t i) {
  const std::string named = fmt::format("column section {} for '{}'", i, section.type_name);
  const std::string message = error.message();
  if (message.starts_with(named)) return error;
  return IoError{error.code, fmt::format("{}: {}", named, message), error.source};
}

std::expected<void, IoError> load_portable_column_section(DirGraph& graph, SectionCursor& cursor,
                                                          const PortableColumnSection& section, std::size_t i,
                                                          SpillRoot& root) {
  auto stream = cursor.open(section.compressed_size, "columns:" + section.type_name, kSectionLoadLimit);
  if (!stream) return std::unexpected(std::move(stream.error()));
  const auto nodes = graph.type_indices.get(section.type_name);
  const std::size_t count = nodes ? nodes->size() : 0;
  if (count != section.row_count) {
    return std::unexpected(stream->refusal(io_error(
        IoKind::InvalidData, fmt::format("column section {} for '{}' declares {} rows; topology has {}", i,
                                         section.type_name, section.row_count, count))));
  }
  auto store = read_ahead_store(graph, *stream, section, i, root);
  if (!store) return std::unexpected(stream->refusal(named_column_error(std::move(store.error()), section, i)));
  if (auto checked = stream->finish(); !checked) return checked;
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
        graph.backend.node_written(node);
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
