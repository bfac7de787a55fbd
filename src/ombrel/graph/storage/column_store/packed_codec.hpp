#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "ombrel/graph/storage/column_store/typed_column.hpp"

// Decoding of one packed column's payload into a typed column, and the arrays it is made of.
// Arrays of at least 256 KiB go to memory-mapped spill files "column_{n}.{label}" when a spill
// directory is given; n comes from one process-wide counter, so parallel reads never share a
// file name.
namespace ombrel::graph::storage::column_store::packed_codec {

using SpillDir = std::optional<std::filesystem::path>;
using Bytes = std::span<const std::uint8_t>;

// Arrays shorter than this stay on the heap even with a spill directory.
inline constexpr std::size_t kSpillThreshold = 262144;
// The room a heap array gets past the rows (and a text buffer past the bytes) it is loaded
// with: the first nodes a process appends to a loaded label then write in place, where an
// array loaded full would copy all its rows at the first append. Untouched room costs no
// resident memory.
inline constexpr std::size_t kAppendRoomRows = 4096;
inline constexpr std::size_t kAppendRoomTextBytes = 65536;

// The column of `row_count` rows that the payload of kind tag `tag` holds. Errors of kind
// InvalidData name the column; a mixed payload that does not decode fails with kind Other.
[[nodiscard]] std::expected<TypedColumn, IoError> unpack_column(Bytes payload, std::string_view tag,
                                                                std::uint32_t row_count, const SpillDir& spill_dir,
                                                                std::string_view name);

// `count` little-endian records of T from exactly count × sizeof(T) bytes, else InvalidData
// "packed column '{name}.{label}' has {} bytes; expected {}". Instantiated for u64, i64, f64,
// u32, i32 and u8.
template <class T>
[[nodiscard]] std::expected<MmapOrVec<T>, IoError> load_typed_vec(Bytes bytes, std::size_t count,
                                                                 const SpillDir& spill_dir, std::string_view name,
                                                                 std::string_view label);

// The bytes as a byte buffer (heap, or a mapped spill file labelled `label`).
[[nodiscard]] std::expected<MmapBytes, IoError> load_bytes(Bytes bytes, const SpillDir& spill_dir,
                                                           std::string_view label);

}  // namespace ombrel::graph::storage::column_store::packed_codec
