/*
 * Rebuilds a column store from its packed bytes. A bounds-checked cursor cuts the bytes into
 * records that borrow from them, and each record goes straight to a PackedStoreReader, which
 * decodes it into the store it is filling. The reader works in three stages: creation makes the
 * empty schema columns, reading fills or adds columns, and finishing pads short property columns,
 * installs an extended schema and sets the row state. Keys and property columns must grow
 * together, since a key's slot is its column's index. Errors of other kinds are turned into
 * InvalidData on the way out.
 */
#include <limits>

#include <fmt/format.h>

#include "ombrel/graph/storage/column_store/packed_codec.hpp"
#include "ombrel/graph/storage/column_store/packed_columns.hpp"
#include "ombrel/graph/storage/detail/le_bytes.hpp"
#include "ombrel/graph/storage/detail/utf8_scan.hpp"
#include "ombrel/graph/storage/string_interner.hpp"

namespace ombrel::graph::storage::column_store {
namespace {

using io::IoKind;
using packed_codec::Bytes;
using packed_codec::SpillDir;

// A header count above this is refused before any record is read; a count of exactly 1000000 is
// still accepted.
constexpr std::uint32_t kMaxColumns = 1000000;

IoError invalid(std::string message) { return io::io_error(IoKind::InvalidData, std::move(message)); }

// Reads the little-endian fields of a packed store front to back; a read past the end fails
// with how many bytes the payload lacks.
class Cursor {
 public:
  explicit Cursor(Bytes bytes) : bytes_(bytes) {}

  std::size_t position() const { return position_; }
  std::size_t size() const { return bytes_.size(); }

  // Hands out a view of the next n bytes without copying them, and leaves the position unchanged
  // on failure. The bound is checked by subtraction because position_ never exceeds the size,
  // whereas position_ + n could wrap for a huge n. With 10 bytes, position 8 and n = 4, the error
  // reports 2 missing bytes.
  std::expected<Bytes, IoError> take(std::size_t n) {
    if (n > bytes_.size() - position_) {
      const std::size_t short_by = n - (bytes_.size() - position_);
      return std::unexpected(
          io::io_error(IoKind::UnexpectedEof, fmt::format("the payload ends {} bytes short of its next field", short_by)));
    }
    const Bytes out = bytes_.subspan(position_, n);
    position_ += n;
    return out;
  }
  template <class T>
  std::expected<T, IoError> read() {
    auto bytes = take(sizeof(T));
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return storage::detail::read_le<T>(bytes->data());
  }
  // A u16 length and that many bytes of UTF-8; `fault` frames the UTF-8 error's text.
  std::expected<std::string_view, IoError> short_text(std::string_view fault) {
    auto length = read<std::uint16_t>();
    if (!length) return std::unexpected(std::move(length.error()));
    auto bytes = take(*length);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (auto error = storage::detail::utf8_fault(*bytes)) {
      return std::unexpected(invalid(fmt::format("{}{}", fault, *error)));
    }
    // The text still points into the packed bytes, so it is valid only as long as they are.
    return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }

 private:
  Bytes bytes_;
  std::size_t position_ = 0;
};

// Reads the fields in the order write_packed_column lays them down. The returned record borrows
// all three parts from the cursor's bytes.
std::expected<PackedRecord, IoError> read_record(Cursor& in) {
  auto name = in.short_text("invalid column name: ");
  if (!name) return std::unexpected(std::move(name.error()));
  auto tag = in.short_text("invalid type tag: ");
  if (!tag) return std::unexpected(std::move(tag.error()));
  auto length = in.read<std::uint64_t>();
  if (!length) return std::unexpected(std::move(length.error()));
  // Rejects a length that would make the sum in the next check wrap around and so pass as a small
  // number.
  if (*length > std::numeric_limits<std::size_t>::max() - in.position()) {
    return std::unexpected(invalid("packed column offset overflow"));
  }
  if (in.position() + *length > in.size()) {
    return std::unexpected(invalid(fmt::format("packed column '{}' is truncated", *name)));
  }
  // The length is now known to fit the remaining bytes, so narrowing it to size_t loses nothing.
  auto payload = in.take(static_cast<std::size_t>(*length));
  if (!payload) return std::unexpected(std::move(payload.error()));
  return PackedRecord{*name, *tag, *payload};
}

// Leaves InvalidData errors as they are, so an error that passes through here twice, once in
// PackedStoreReader::read and again in load_packed_with_codec, gets the prefix only once. An
// UnexpectedEof from the cursor is rewrapped and keeps its text after the prefix.
IoError as_invalid_data(IoError error) {
  if (io::has_kind(error, IoKind::InvalidData)) return error;
  return invalid(fmt::format("invalid packed column store: {}", error.message()));
}

}  // namespace

// The reader takes over the schema pointer but keeps only the addresses of `declared`, `interner`
// and `spill_dir`, so those three must outlive it.
std::expected<PackedStoreReader, IoError> PackedStoreReader::create(std::shared_ptr<const TypeSchema> schema,
                                                                  const DeclaredTypes& declared,
                                                                  const StringInterner& interner, std::uint32_t rows,
                                                                  const SpillDir& spill_dir) {
  auto store = ColumnStore::create(std::move(schema), declared, interner);
  if (!store) return std::unexpected(invalid(fmt::format("invalid packed column store: {}", store.error().message())));
  return PackedStoreReader(std::move(*store), declared, interner, rows, spill_dir);
}

std::expected<void, IoError> PackedStoreReader::read(const PackedRecord& record) {
  auto read = read_record(record);
  if (!read) return std::unexpected(as_invalid_data(std::move(read.error())));
  return read;
}

// Dispatches on the record's name. The two overflow records are loaded as raw arrays without
// consulting their tag; every other record is decoded by its tag for rows_ rows. A later record of
// the same name replaces what an earlier one set.
std::expected<void, IoError> PackedStoreReader::read_record(const PackedRecord& record) {
  const SpillDir& spill_dir = *spill_dir_;
  // The element count is rounded down, and load_typed_vec then demands exactly count × 8 bytes, so
  // a ragged payload fails: 20 bytes give a count of 2, which expects 16.
  if (record.name == "__overflow_offsets__") {
    auto offsets = packed_codec::load_typed_vec<std::uint64_t>(record.payload, record.payload.size() / 8, spill_dir,
                                                               record.name, "off");
    if (!offsets) return std::unexpected(std::move(offsets.error()));
    store_.overflow_offsets_ = std::make_shared<const MmapOrVec<std::uint64_t>>(std::move(*offsets));
    return {};
  }
  if (record.name == "__overflow_data__") {
    auto data = packed_codec::load_bytes(record.payload, spill_dir, "dat");
    if (!data) return std::unexpected(std::move(data.error()));
    store_.overflow_data_ = std::make_shared<const MmapBytes>(std::move(*data));
    return {};
  }
  auto column = packed_codec::unpack_column(record.payload, record.tag, rows_, spill_dir, record.name);
  if (!column) return std::unexpected(std::move(column.error()));
  auto handle = std::make_shared<TypedColumn>(std::move(*column));
  if (record.name == "__id__") {
    store_.id_column_ = std::move(handle);
  } else if (record.name == "__title__") {
    store_.title_column_ = std::move(handle);
  } else {
    // The key is made from the name alone; the interner is not asked, and nothing is added to it
    // here.
    return place_property(InternedKey::from_name(record.name), std::move(handle));
  }
  return {};
}

// The schema is copied at most once, at the first key it lacks; later lookups go through schema()
// and see the copy, so a repeated new name finds the slot it was given before.
std::expected<std::uint16_t, IoError> PackedStoreReader::slot_for(InternedKey key) {
  if (const std::optional<std::uint16_t> slot = schema().slot_of(key)) return *slot;
  if (!extended_) extended_ = std::make_shared<TypeSchema>(*store_.schema_);
  auto added = extended_->add_key(key);
  if (!added) return std::unexpected(io::io_error(IoKind::Other, added.error().message()));
  return *added;
}

std::expected<void, IoError> PackedStoreReader::place_property(InternedKey key, ColumnHandle column) {
  auto& columns = store_.columns_;
  auto slot = slot_for(key);
  if (!slot) return std::unexpected(std::move(slot.error()));
  // A slot equal to the column count belongs to a key that was just added, so its column goes at
  // the end: with three columns, slot 3 is appended. A smaller slot already has a column, often
  // the empty one made at creation, which is replaced.
  if (*slot == columns.size()) {
    columns.push_back(std::move(column));
  } else if (*slot < columns.size()) {
    columns[*slot] = std::move(column);
  }
  return {};
}

// Consumes the reader, since the store is moved out of it. The extra keys must come before the
// padding loop, because their columns are created empty and get their rows there.
std::expected<ColumnStore, IoError> PackedStoreReader::finish(std::span<const InternedKey> more_keys) && {
  for (const InternedKey key : more_keys) {
    if (schema().slot_of(key)) continue;
    auto name = interner_->resolve(key);
    if (!name) return std::unexpected(invalid(fmt::format("invalid packed column store: {}", name.error().message())));
    auto slot = slot_for(key);
    if (!slot) return std::unexpected(as_invalid_data(std::move(slot.error())));
    // Declared types are looked up by property name, hence the resolve above; a property with no
    // declared type becomes a mixed column.
    const auto type = declared_->find(std::string(*name));
    store_.columns_.push_back(
        std::make_shared<TypedColumn>(TypedColumn::from_type_str(type == declared_->end() ? "mixed" : type->second)));
  }
  for (ColumnHandle& column : store_.columns_) {
    if (column->row_count() >= rows_) continue;
    TypedColumn& cells = TypedColumn::make_mut(column);
    cells.pad_to(rows_);
  }
  // Done only after the last slot_for call, since schema() reads the extended copy until then.
  // When nothing was added, the store keeps the schema it was created with.
  if (extended_) store_.schema_ = std::move(extended_);
  store_.row_count_ = rows_;
  // Reserving before assigning leaves spare capacity behind the flags: with 1000 rows there is
  // room for at least 5096, so the next 4096 appended flags cause no reallocation.
  store_.row_flags_.reserve(std::size_t{rows_} + packed_codec::kAppendRoomRows);
  store_.row_flags_.assign(rows_, 0);
  store_.removed_rows_ = 0;
  return std::move(store_);
}

namespace {

// Passes each record on before reading the next, so the first bad record ends the load and the
// partly filled store is dropped. A count of 0 is valid and gives a store whose schema columns are
// padded with nulls.
std::expected<ColumnStore, IoError> load_packed_inner(std::shared_ptr<const TypeSchema> schema,
                                                      const DeclaredTypes& declared, const StringInterner& interner,
                                                      Bytes bytes, std::uint32_t row_count,
                                                      const SpillDir& spill_dir) {
  auto reader = PackedStoreReader::create(std::move(schema), declared, interner, row_count, spill_dir);
  if (!reader) return std::unexpected(std::move(reader.error()));
  Cursor in(bytes);
  auto count = in.read<std::uint32_t>();
  if (!count) return std::unexpected(std::move(count.error()));
  if (*count > kMaxColumns) return std::unexpected(invalid("packed column store declares too many columns"));
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto record = read_record(in);
    if (!record) return std::unexpected(std::move(record.error()));
    if (auto read = reader->read(*record); !read) return std::unexpected(std::move(read.error()));
  }
  return std::move(*reader).finish();
}

}  // namespace

// Cursor errors reach this point with their own kinds, so the conversion here is what makes the
// InvalidData promise hold for a cut-off header too.
std::expected<ColumnStore, IoError> load_packed_with_codec(std::shared_ptr<const TypeSchema> schema,
                                                           const DeclaredTypes& declared,
                                                           const StringInterner& interner, Bytes bytes,
                                                           std::uint32_t row_count, const SpillDir& spill_dir) {
  auto store = load_packed_inner(std::move(schema), declared, interner, bytes, row_count, spill_dir);
  if (!store) return std::unexpected(as_invalid_data(std::move(store.error())));
  return store;
}

}  // namespace ombrel::graph::storage::column_store
