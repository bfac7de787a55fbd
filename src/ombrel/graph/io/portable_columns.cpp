#include "ombrel/graph/io/portable_columns.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/io/section_read_ahead.hpp"
#include "ombrel/graph/io/section_stream.hpp"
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

// The column names the sections register, kept in an interner of their own while they are
// read apart from the graph, and in the order met so that the graph's interner is given them
// in that order once the topology's names are in it.
class MetNames {
 public:
  std::expected<InternedKey, IoError> add(std::string_view name) {
    met_.emplace_back(name);
    const auto key = InternedKey::from_name(name);
    if (auto registered = interner_.try_register(key, name); !registered) {
      return std::unexpected(collision_io_error(std::move(registered.error())));
    }
    return key;
  }
  const storage::StringInterner& interner() const { return interner_; }
  // The names met since the last call.
  std::vector<std::string> take() { return std::exchange(met_, {}); }

 private:
  storage::StringInterner interner_;
  std::vector<std::string> met_;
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

// The declared columns of the section, after the payload's own in the schema.
std::expected<std::vector<InternedKey>, IoError> declared_keys(MetNames& names, const PortableColumnSection& section) {
  std::vector<InternedKey> keys;
  for (const auto& [declared, type] : section.columns) {
    auto key = names.add(declared);
    if (!key) return std::unexpected(std::move(key.error()));
    keys.push_back(*key);
  }
  return keys;
}

// What reading the column sections takes besides their bytes.
struct ColumnReading {
  ColumnReading(std::span<const PortableColumnSection> sections,
                std::span<const storage::column_store::DeclaredTypes> declared)
      : sections(sections), declared(declared) {}

  std::span<const PortableColumnSection> sections;
  std::span<const storage::column_store::DeclaredTypes> declared;  // each section's type's
  MetNames names;
};

// The store a section's payload holds, read a column at a time. Its columns stay on the heap,
// however large (the load's memory estimate counts them there), so that an open writes nothing
// to the temporary directory and needs none; a graph over its memory limit spills later, as any
// graph does.
std::expected<storage::ColumnStore, IoError> streamed_store(ColumnReading& reading, PayloadSource& stream,
                                                            std::size_t i) {
  const PortableColumnSection& section = reading.sections[i];
  const storage::column_store::packed_codec::SpillDir no_spill;  // borrowed by the reader
  StreamedRecords records(stream);
  auto count = records.count();
  if (!count) return std::unexpected(std::move(count.error()));
  auto reader = storage::column_store::PackedStoreReader::create(std::make_shared<const dir_graph::TypeSchema>(),
                                                                 reading.declared[i], reading.names.interner(),
                                                                 section.row_count, no_spill);
  if (!reader) return std::unexpected(std::move(reader.error()));
  for (std::uint32_t column = 0; column < *count; ++column) {
    auto record = records.next();
    if (!record) return std::unexpected(std::move(record.error()));
    if (!reserved_column(record->name)) {
      if (auto key = reading.names.add(record->name); !key) return std::unexpected(std::move(key.error()));
    }
    if (auto read = reader->read(*record); !read) return std::unexpected(std::move(read.error()));
  }
  if (auto rest = drain(stream, section, i); !rest) return std::unexpected(std::move(rest.error()));
  auto more = declared_keys(reading.names, section);
  if (!more) return std::unexpected(std::move(more.error()));
  return std::move(*reader).finish(*more);
}

// The store read while its section is decompressed ahead on another thread, a few columns'
// worth ahead of the column being read; read as it comes when no thread can be started.
std::expected<storage::ColumnStore, IoError> read_ahead_store(ColumnReading& reading, SectionStream& stream,
                                                              std::size_t i) {
  std::optional<SectionReadAhead> ahead;
  try {
    ahead.emplace(stream, kColumnPiecesAhead);
  } catch (const std::system_error&) {
    return streamed_store(reading, stream, i);
  }
  auto store = streamed_store(reading, *ahead, i);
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

// One column section as read apart from the graph: what it gave, and what ended its reading.
struct ReadColumnSection {
  std::optional<IoError> open_refusal;  // its bytes are not in the file
  std::optional<storage::ColumnStore> store;
  std::optional<IoError> read_refusal;  // its payload's, named for the section
  std::optional<IoError> end_refusal;   // its bytes' digest's, or reading them to their end
  std::vector<std::string> names;      // the column names it registered, in order
};

ReadColumnSection read_column_section(ColumnReading& reading, SectionCursor& cursor, std::size_t i) {
  const PortableColumnSection& section = reading.sections[i];
  ReadColumnSection read;
  auto stream = cursor.open(section.compressed_size, "columns:" + section.type_name, kSectionLoadLimit);
  if (!stream) {
    read.open_refusal = std::move(stream.error());
    return read;
  }
  auto store = read_ahead_store(reading, *stream, i);
  if (store) {
    read.store = std::move(*store);
  } else {
    read.read_refusal = named_column_error(std::move(store.error()), section, i);
  }
  if (auto checked = stream->finish(); !checked) read.end_refusal = std::move(checked.error());
  read.names = reading.names.take();
  return read;
}

}  // namespace

// The column sections of one load, read up to the first that fails.
struct ReadColumns {
  std::vector<ReadColumnSection> sections;
  SectionCursor cursor;  // past the last section read
};

namespace {

bool ended(const ReadColumnSection& section) {
  return section.open_refusal || section.read_refusal || section.end_refusal;
}

std::unique_ptr<ReadColumns> read_column_sections(SectionCursor cursor, std::span<const PortableColumnSection> sections,
                                                  std::span<const storage::column_store::DeclaredTypes> declared,
                                                  const std::atomic<bool>& stop) {
  ColumnReading reading{sections, declared};
  std::vector<ReadColumnSection> read;
  for (std::size_t i = 0; i < sections.size() && !stop.load(std::memory_order_relaxed); ++i) {
    read.push_back(read_column_section(reading, cursor, i));
    if (ended(read.back())) break;
  }
  return std::make_unique<ReadColumns>(std::move(read), cursor);
}

// A section's refusal from a check on the graph: the section's own digest refusal comes first,
// as the whole section is checked before anything it says is trusted.
IoError section_refusal(const ReadColumnSection& read, IoError error) {
  return read.end_refusal ? *read.end_refusal : std::move(error);
}

std::expected<void, IoError> install_column_section(DirGraph& graph, ReadColumnSection& read,
                                                    const PortableColumnSection& section, std::size_t i) {
  if (read.open_refusal) return std::unexpected(*read.open_refusal);
  const auto nodes = graph.type_indices.get(section.type_name);
  const std::size_t count = nodes ? nodes->size() : 0;
  if (count != section.row_count) {
    return std::unexpected(section_refusal(
        read, io_error(IoKind::InvalidData, fmt::format("column section {} for '{}' declares {} rows; topology has {}",
                                                        i, section.type_name, section.row_count, count))));
  }
  for (const std::string& name : read.names) {
    if (auto registered = graph.interner.try_register(InternedKey::from_name(name), name); !registered) {
      return std::unexpected(
          section_refusal(read, named_column_error(collision_io_error(std::move(registered.error())), section, i)));
    }
  }
  if (read.read_refusal) return std::unexpected(section_refusal(read, *read.read_refusal));
  if (read.end_refusal) return std::unexpected(*read.end_refusal);
  graph.backend.install_column_store(InternedKey::from_name(section.type_name),
                                     std::make_shared<storage::ColumnStore>(std::move(*read.store)));
  return {};
}

// The list's nodes in one span: the list's own when it lies in one part, else copied into
// `scratch`.
std::span<const std::uint32_t> contiguous(const storage::TypeNodesRef& nodes, std::vector<std::uint32_t>& scratch) {
  if (const auto* slice = std::get_if<storage::TypeNodesRef::Slice>(&nodes.form())) return slice->nodes;
  scratch = nodes.to_vec();
  return scratch;
}

// Row r of each store belongs to the node at position r of its type's list.
void bind_nodes_to_rows(DirGraph& graph) {
  std::vector<std::uint32_t> scratch;
  const storage::ColumnStoreMap stores = graph.backend.column_stores();
  for (const auto& [type_key, store] : stores) {
    const auto name = graph.interner.try_resolve(type_key);
    if (!name) continue;
    const bool serves_id_title = store->id_column() != nullptr || store->title_column() != nullptr || store->base();
    const auto nodes = graph.type_indices.get(*name);
    if (!nodes) continue;
    graph.backend.bind_columnar_rows(contiguous(*nodes, scratch), serves_id_title);
  }
}

}  // namespace

ColumnSectionsAhead::ColumnSectionsAhead(SectionCursor cursor, std::uint64_t topology_size,
                                         std::vector<PortableColumnSection> sections,
                                         const std::map<std::string, std::map<std::string, std::string>>& declared)
    : sections_(std::move(sections)) {
  for (const PortableColumnSection& section : sections_) {
    const auto found = declared.find(section.type_name);
    declared_.emplace_back();
    if (found != declared.end()) declared_.back().insert(found->second.begin(), found->second.end());
  }
  if (!cursor.skip(topology_size, "topology")) return;  // the topology's own read refuses the file
  try {
    thread_ = std::thread([this, cursor] {
      try {
        read_ = read_column_sections(cursor, sections_, declared_, stop_);
      } catch (...) {
        failure_ = std::current_exception();
      }
    });
  } catch (const std::system_error&) {  // read at install instead
  }
}

ColumnSectionsAhead::~ColumnSectionsAhead() {
  stop_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

std::expected<void, IoError> ColumnSectionsAhead::install(DirGraph& graph, SectionCursor& cursor) {
  if (thread_.joinable()) {
    thread_.join();
  } else {
    read_ = read_column_sections(cursor, sections_, declared_, stop_);
  }
  if (failure_) std::rethrow_exception(failure_);
  for (std::size_t i = 0; i < read_->sections.size(); ++i) {
    if (auto installed = install_column_section(graph, read_->sections[i], sections_[i], i); !installed) {
      return installed;
    }
  }
  cursor = read_->cursor;
  bind_nodes_to_rows(graph);
  return {};
}

}  // namespace ombrel::graph::io
