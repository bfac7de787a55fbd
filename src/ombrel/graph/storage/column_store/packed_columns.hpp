#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ombrel/graph/storage/column_store/column_store.hpp"

// The packed byte form of one node type's column store: a u32 column count, then one record
// per column (u16 name length, name, u16 kind-tag length, kind tag, u64 payload length,
// payload), all little-endian. Property columns are named by their property names; the id,
// title and overflow columns by "__id__", "__title__", "__overflow_offsets__" and
// "__overflow_data__". The row count is not part of the form: the caller keeps it beside the
// bytes. Removed-row flags and null overrides are not stored (overrides are already applied).
namespace ombrel::graph::storage::column_store {

// The store's packed form. With `allow_delta`, an Int64 column whose zigzag varint deltas
// are smaller than its plain values is written as "int64d". A store over a mapped base is
// written as mixed columns of its effective cells. Fails when a property key has no name in
// the interner or a mixed column cannot be encoded.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError> write_packed_with_codec(
    const ColumnStore& store, const StringInterner& interner, bool allow_delta);

// Appends one column record for `column` under `name`.
[[nodiscard]] std::expected<void, IoError> write_packed_column(std::vector<std::uint8_t>& out, std::string_view name,
                                                               const TypedColumn& column, bool allow_delta);

// The store that `bytes` hold, with `row_count` rows, all present. Starts from one empty
// column per schema key (typed by `declared`); a property the schema lacks is added to a copy
// of the schema, which the store then holds (the caller's schema is not changed). Schema
// columns that the bytes do not hold read as null. Large arrays go to mapped spill files in
// `spill_dir` when one is given. Every failure is an InvalidData error; one not raised as
// such reads "invalid packed column store: {inner message}".
// One column record of a packed store, borrowed from the bytes that hold it.
struct PackedRecord {
  std::string_view name;
  std::string_view tag;
  std::span<const std::uint8_t> payload;
};

// Builds a store of `rows` rows from the records of a packed store handed over one at a time
// in their order, as load_packed_with_codec does with the records it reads, so that a reader
// of a stream needs to hold one record at a time. Every failure is an InvalidData error.
class PackedStoreReader {
 public:
  [[nodiscard]] static std::expected<PackedStoreReader, IoError> create(
      std::shared_ptr<const TypeSchema> schema, const DeclaredTypes& declared, const StringInterner& interner,
      std::uint32_t rows, const std::optional<std::filesystem::path>& spill_dir);

  [[nodiscard]] std::expected<void, IoError> read(const PackedRecord& record);
  // The store with all rows present, every column as long as the store, and the extended
  // schema when properties were added; `more_keys` that no record named follow the records'
  // columns as columns of nulls typed as declared.
  [[nodiscard]] std::expected<ColumnStore, IoError> finish(std::span<const InternedKey> more_keys = {}) &&;

 private:
  PackedStoreReader(ColumnStore store, const DeclaredTypes& declared, const StringInterner& interner,
                    std::uint32_t rows, const std::optional<std::filesystem::path>& spill_dir)
      : store_(std::move(store)), declared_(&declared), interner_(&interner), rows_(rows), spill_dir_(&spill_dir) {}

  const TypeSchema& schema() const { return extended_ ? *extended_ : *store_.schema_; }
  std::expected<void, IoError> read_record(const PackedRecord& record);
  // The slot of `key`, added to the extended schema when the schema lacks it.
  std::expected<std::uint16_t, IoError> slot_for(InternedKey key);
  std::expected<void, IoError> place_property(InternedKey key, ColumnHandle column);

  ColumnStore store_;
  const DeclaredTypes* declared_;
  const StringInterner* interner_;
  std::uint32_t rows_;
  const std::optional<std::filesystem::path>* spill_dir_;
  std::shared_ptr<TypeSchema> extended_;
};

[[nodiscard]] std::expected<ColumnStore, IoError> load_packed_with_codec(
    std::shared_ptr<const TypeSchema> schema, const DeclaredTypes& declared, const StringInterner& interner,
    std::span<const std::uint8_t> bytes, std::uint32_t row_count,
    const std::optional<std::filesystem::path>& spill_dir = std::nullopt);

}  // namespace ombrel::graph::storage::column_store
