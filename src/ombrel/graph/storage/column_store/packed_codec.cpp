/*
 * Turns the packed bytes of a saved column back into a TypedColumn, chosen by its type tag. Each
 * unpacker checks the sizes its layout demands before it slices the payload, then hands the slices
 * to load_typed_vec or load_bytes. Those two decide where the data lives: small arrays are copied
 * to the heap with room for appended rows, while large ones are written to a spill file and
 * memory-mapped when a spill directory is given. Mixed columns are decoded into values and stay on
 * the heap. Faults in the payload and failed file operations come back as an IoError, and no
 * column is returned then.
 */
#include "ombrel/graph/storage/column_store/packed_codec.hpp"

#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/codec/codec.hpp"
#include "ombrel/datatypes/codec/value_codec.hpp"
#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/storage/detail/le_bytes.hpp"
#include "ombrel/graph/storage/detail/utf8_scan.hpp"

namespace ombrel::graph::storage::column_store::packed_codec {
namespace {

using io::IoKind;
using storage::detail::read_le;

// Numbers the spill files of this process, so that columns loaded at the same time, or two arrays
// of one column, get different file names.
std::atomic<std::uint64_t> NEXT_TEMP_COLUMN_FILE{0};

// A 64-bit value in groups of 7 bits: nine bytes carry 63 bits and the tenth carries the last one.
constexpr int kMaxVarintBytes = 10;

IoError invalid(std::string message) { return io::io_error(IoKind::InvalidData, std::move(message)); }

// Writes `bytes` into a fresh spill file of `dir` labelled `label`; the file's path.
std::expected<std::filesystem::path, IoError> write_spill_file(Bytes bytes, const std::filesystem::path& dir,
                                                               std::string_view label) {
  // The file name is made from the counter and the label. The column's own name stays out of it,
  // so odd characters in a name cannot affect the path.
  if (auto made = io::ensure_private_dir(dir); !made) {
    return std::unexpected(io::io_context("creating the spill directory", dir.string(), made.error()));
  }
  const auto path = dir / fmt::format("column_{}.{}", NEXT_TEMP_COLUMN_FILE.fetch_add(1), label);
  if (auto written = mapped::write_private_file(path, bytes); !written) {
    // The error names the file already; the size says why a spill ran out of room.
    const IoError& failed = written.error();
    // The code and source are carried over, so a caller can still tell failures apart by them.
    return std::unexpected(
        IoError{failed.code, fmt::format("{} (a {}-byte spill column)", failed.message(), bytes.size()), failed.source});
  }
  return path;
}

template <class Array>
std::expected<Array, IoError> map_spill_file(const std::filesystem::path& path, std::size_t count) {
  auto mapped = Array::load_mapped(path, count);
  if (!mapped) return std::unexpected(io::io_context("memory-mapping the spill column", path.string(), mapped.error()));
  return std::move(*mapped);
}

// Without a spill directory everything goes to the heap, whatever its size.
bool spills(Bytes bytes, const SpillDir& spill_dir) { return spill_dir && bytes.size() >= kSpillThreshold; }

// Decodes one varint per row, each the zigzag-coded difference from the row before, the first from
// 0. `used` is set on success only and tells the caller where the null flags begin.
std::expected<std::vector<std::int64_t>, IoError> decode_deltas(Bytes payload, std::uint32_t rows,
                                                                std::size_t& used) {
  std::vector<std::int64_t> values(rows);
  // Unsigned, so that a sum past the 64-bit range wraps as defined; the cast below gives the
  // signed value back.
  std::uint64_t previous = 0;
  std::size_t p = 0;
  for (std::uint32_t r = 0; r < rows; ++r) {
    std::uint64_t zigzag = 0;
    for (int i = 0;; ++i) {
      if (p >= payload.size()) return std::unexpected(invalid("delta-varint column ends mid-value"));
      const std::uint8_t byte = payload[p++];
      // The tenth byte has room for bit 63 alone. A continuation bit here would ask for an
      // eleventh byte, so the value is refused, which also bounds the loop.
      if (i == kMaxVarintBytes - 1) {
        if (byte & 0x80) return std::unexpected(invalid("delta-varint column has an over-long varint"));
        zigzag |= std::uint64_t(byte & 1) << 63;
        break;
      }
      // The low groups come first: the bytes 0xAC 0x02 give 44 + (2 << 7) = 300.
      zigzag |= std::uint64_t(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) break;
    }
    // Undoes the zigzag: 0, 1, 2, 3 stand for 0, -1, 1, -2. An odd code is xored with all ones, so
    // 300 gives 150 and 3 gives 1 ^ ~0 = -2.
    const std::uint64_t delta = (zigzag >> 1) ^ (0 - (zigzag & 1));
    previous += delta;
    values[r] = static_cast<std::int64_t>(previous);
  }
  used = p;
  return values;
}

// One byte per row, and the length must match exactly, so bytes left over after the flags fail
// here.
std::expected<MmapOrVec<std::uint8_t>, IoError> load_nulls(Bytes bytes, std::uint32_t rows, const SpillDir& spill_dir,
                                                           std::string_view name) {
  return load_typed_vec<std::uint8_t>(bytes, rows, spill_dir, name, "null");
}

template <class T>
std::expected<TypedColumn, IoError> fixed_column(Bytes values, Bytes nulls, std::uint32_t rows,
                                                 const SpillDir& spill_dir, std::string_view name,
                                                 std::string_view label) {
  auto data = load_typed_vec<T>(values, rows, spill_dir, name, label);
  if (!data) return std::unexpected(std::move(data.error()));
  auto flags = load_nulls(nulls, rows, spill_dir, name);
  if (!flags) return std::unexpected(std::move(flags.error()));
  return TypedColumn(FixedCells<T>{std::move(*data), std::move(*flags)});
}

// R cells of T, then R null flags.
template <class T>
std::expected<TypedColumn, IoError> unpack_fixed(Bytes payload, std::string_view tag, std::uint32_t rows,
                                                 const SpillDir& spill_dir, std::string_view name,
                                                 std::string_view label) {
  // Computed in 64 bits: three int64 rows need 3 * (8 + 1) = 27 bytes. This guards the slicing
  // below against a short payload; a longer one is refused when the rest is loaded as null flags.
  const std::uint64_t needed = std::uint64_t(rows) * (sizeof(T) + 1);
  if (payload.size() < needed) {
    return std::unexpected(
        invalid(fmt::format("column '{}' ({}): blob too small ({} < {})", name, tag, payload.size(), needed)));
  }
  const std::size_t value_bytes = std::size_t(rows) * sizeof(T);
  return fixed_column<T>(payload.first(value_bytes), payload.subspan(value_bytes), rows, spill_dir, name, label);
}

std::expected<TypedColumn, IoError> unpack_delta_int64(Bytes payload, std::uint32_t rows, const SpillDir& spill_dir,
                                                       std::string_view name) {
  // Each row takes at least one varint byte and one null flag. Checking this before decoding also
  // keeps a wrong row count from allocating far more than the payload could fill: 8 bytes a row is
  // at most four times its size.
  const std::uint64_t needed = 2 * std::uint64_t(rows);
  if (payload.size() < needed) {
    return std::unexpected(invalid(fmt::format("delta-varint column has {} bytes; {} rows need at least {}",
                                               payload.size(), rows, needed)));
  }
  std::size_t used = 0;
  auto values = decode_deltas(payload, rows, used);
  if (!values) return std::unexpected(std::move(values.error()));
  // What follows the last varint must be exactly the null flags. Since varints differ in length,
  // this can be known only after decoding.
  if (payload.size() - used != rows) {
    return std::unexpected(invalid(
        fmt::format("delta-varint column has {} trailing null bytes; expected {}", payload.size() - used, rows)));
  }
  // A view of the decoded values as bytes, so that they take the same heap-or-spill path as plain
  // cells. `values` must stay alive until fixed_column returns.
  const Bytes value_bytes(reinterpret_cast<const std::uint8_t*>(values->data()), values->size() * sizeof(std::int64_t));
  return fixed_column<std::int64_t>(value_bytes, payload.subspan(used), rows, spill_dir, name, "i64");
}

// The index of the first offset that is not 0 (index 0), falls outside the text, goes back or
// splits a character; none when all are sound.
std::optional<std::size_t> bad_offset(Bytes offsets, std::size_t count, Bytes text) {
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Read byte-wise from the payload, whose offsets need not be aligned for a 64-bit load.
    const std::uint64_t offset = read_le<std::uint64_t>(offsets.data() + 8 * i);
    if (i == 0 && offset != 0) return i;
    if (offset > text.size() || offset < previous) return i;
    // Bytes of the form 10xxxxxx continue a character. In "é", stored as C3 A9, offset 1 points at
    // A9 and is refused. An offset equal to the text's size is a valid end and must not be read.
    if (offset < text.size() && (text[offset] & 0xC0) == 0x80) return i;
    previous = offset;
  }
  return std::nullopt;
}

// R + 1 end offsets, T text bytes (T the last offset), R null flags.
std::expected<TypedColumn, IoError> unpack_string(Bytes payload, std::uint32_t rows, const SpillDir& spill_dir,
                                                  std::string_view name) {
  // For the two rows "ab" and "c" the offsets 0, 2, 3 take 24 bytes, then come 3 text bytes and 2
  // null flags, 29 in all. Zero rows still need one offset.
  const std::uint64_t offset_bytes = 8 * std::uint64_t(rows) + 8;
  if (payload.size() < offset_bytes) {
    return std::unexpected(invalid(fmt::format("column '{}' (string): blob too small for offsets ({} < {})", name,
                                               payload.size(), offset_bytes)));
  }
  const std::uint64_t text_len = read_le<std::uint64_t>(payload.data() + 8 * std::size_t(rows));
  // Keeps text_len + rows below from wrapping round to a small number that could match the bytes
  // at hand.
  if (text_len > std::numeric_limits<std::uint64_t>::max() - rows) {
    return std::unexpected(invalid("string data size overflow"));
  }
  const std::uint64_t rest = payload.size() - offset_bytes;
  // An exact match, which also guarantees that the slices taken below lie inside the payload.
  if (rest != text_len + rows) {
    return std::unexpected(invalid(
        fmt::format("column '{}' (string): data+nulls has {} bytes; expected {}", name, rest, text_len + rows)));
  }
  const Bytes offsets = payload.first(offset_bytes);
  const Bytes text = payload.subspan(offset_bytes, text_len);
  // The text is checked as a whole and the offsets after it: valid text cut at character starts
  // gives valid text in each row.
  if (const auto fault = storage::detail::utf8_fault(text)) {
    return std::unexpected(invalid(fmt::format("column '{}' contains invalid UTF-8: {}", name, *fault)));
  }
  if (const auto index = bad_offset(offsets, std::size_t(rows) + 1, text)) {
    return std::unexpected(invalid(fmt::format("column '{}' has invalid string offset at index {}", name, *index)));
  }
  auto ends = load_typed_vec<std::uint64_t>(offsets, std::size_t(rows) + 1, spill_dir, name, "off");
  if (!ends) return std::unexpected(std::move(ends.error()));
  auto data = load_bytes(text, spill_dir, "str");
  if (!data) return std::unexpected(std::move(data.error()));
  auto nulls = load_nulls(payload.subspan(offset_bytes + text_len), rows, spill_dir, name);
  if (!nulls) return std::unexpected(std::move(nulls.error()));
  return TypedColumn(StrCells{std::move(*ends), std::move(*data), {}, std::move(*nulls)});
}

// A list of values in the compact codec, one per row.
std::expected<TypedColumn, IoError> unpack_mixed(Bytes payload, std::string_view tag, std::uint32_t rows,
                                                 std::string_view name) {
  namespace codec = datatypes::codec;
  auto values = codec::decode_exact_with<std::vector<Value>>(payload, payload.size(), {payload.size(), payload.size()});
  if (!values) {
    // Formatted before the error is moved away in the next statement.
    const std::string text = fmt::format("codec error for '{}': {}", name, values.error().message());
    return std::unexpected(io::codec_io_error(IoKind::Other, std::move(values.error()), text));
  }
  // The list carries its own length, which must agree with the row count, or the column would not
  // line up with the others.
  if (values->size() != rows) {
    return std::unexpected(
        invalid(fmt::format("column '{}' ({}) holds {} values for {} rows", name, tag, values->size(), rows)));
  }
  // Room for appended rows, so that the first pushes need not move the values.
  values->reserve(values->size() + kAppendRoomRows);
  return TypedColumn::mixed(std::move(*values));
}

}  // namespace

// A tag that matches none of the names is read as a mixed column, so an unknown type shows up as a
// codec error or a wrong count unless its payload is such a list. The spill directory is not
// passed on there, as mixed values are not spilled.
std::expected<TypedColumn, IoError> unpack_column(Bytes payload, std::string_view tag, std::uint32_t row_count,
                                                  const SpillDir& spill_dir, std::string_view name) {
  if (tag == "int64") return unpack_fixed<std::int64_t>(payload, tag, row_count, spill_dir, name, "i64");
  if (tag == "int64d") return unpack_delta_int64(payload, row_count, spill_dir, name);
  if (tag == "float64") return unpack_fixed<double>(payload, tag, row_count, spill_dir, name, "f64");
  if (tag == "uniqueid") return unpack_fixed<std::uint32_t>(payload, tag, row_count, spill_dir, name, "u32");
  // Both are stored as 32-bit integers; the column built here does not record which of the two
  // tags it came from.
  if (tag == "date" || tag == "datetime") {
    return unpack_fixed<std::int32_t>(payload, tag, row_count, spill_dir, name, "i32");
  }
  if (tag == "bool" || tag == "boolean") {
    return unpack_fixed<std::uint8_t>(payload, tag, row_count, spill_dir, name, "bool");
  }
  if (tag == "string") return unpack_string(payload, row_count, spill_dir, name);
  return unpack_mixed(payload, tag, row_count, name);
}

template <class T>
std::expected<MmapOrVec<T>, IoError> load_typed_vec(Bytes bytes, std::size_t count, const SpillDir& spill_dir,
                                                    std::string_view name, std::string_view label) {
  // The division comes first, so that the product compared after it cannot overflow.
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T) || bytes.size() != count * sizeof(T)) {
    return std::unexpected(invalid(fmt::format("packed column '{}.{}' has {} bytes; expected {}", name, label,
                                               bytes.size(), count * sizeof(T))));
  }
  // The room is reserved before the resize, which gives one allocation for the loaded rows and the
  // first appended ones.
  if (!spills(bytes, spill_dir)) {
    mapped::HeapRecords<T> records;
    records.reserve(count + kAppendRoomRows);
    records.resize(count);
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count > 0) std::memcpy(records.data(), bytes.data(), bytes.size());
    return MmapOrVec<T>::from_records(std::move(records));
  }
  // From here the bytes live in the file and the returned array maps it, so the payload may be
  // released afterwards.
  auto path = write_spill_file(bytes, *spill_dir, label);
  if (!path) return std::unexpected(std::move(path.error()));
  return map_spill_file<MmapOrVec<T>>(*path, count);
}

// The template's body is in this source file, so other source files can link only against the
// element types instantiated here; a new one needs its own line.
template std::expected<MmapOrVec<std::uint64_t>, IoError> load_typed_vec(Bytes, std::size_t, const SpillDir&,
                                                                         std::string_view, std::string_view);
template std::expected<MmapOrVec<std::int64_t>, IoError> load_typed_vec(Bytes, std::size_t, const SpillDir&,
                                                                        std::string_view, std::string_view);
template std::expected<MmapOrVec<double>, IoError> load_typed_vec(Bytes, std::size_t, const SpillDir&,
                                                                  std::string_view, std::string_view);
template std::expected<MmapOrVec<std::uint32_t>, IoError> load_typed_vec(Bytes, std::size_t, const SpillDir&,
                                                                         std::string_view, std::string_view);
template std::expected<MmapOrVec<std::int32_t>, IoError> load_typed_vec(Bytes, std::size_t, const SpillDir&,
                                                                        std::string_view, std::string_view);
template std::expected<MmapOrVec<std::uint8_t>, IoError> load_typed_vec(Bytes, std::size_t, const SpillDir&,
                                                                        std::string_view, std::string_view);

// The counterpart of load_typed_vec for string text, where any length is valid: the room kept for
// appends is counted in bytes and not in rows.
std::expected<MmapBytes, IoError> load_bytes(Bytes bytes, const SpillDir& spill_dir, std::string_view label) {
  if (!spills(bytes, spill_dir)) return MmapBytes::copy_with_room(bytes, kAppendRoomTextBytes);
  auto path = write_spill_file(bytes, *spill_dir, label);
  if (!path) return std::unexpected(std::move(path.error()));
  return map_spill_file<MmapBytes>(*path, bytes.size());
}

}  // namespace ombrel::graph::storage::column_store::packed_codec
