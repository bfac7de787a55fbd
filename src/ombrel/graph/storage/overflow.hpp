#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/storage/interned_key.hpp"
#include "ombrel/graph/storage/property_storage.hpp"

// Overflow blobs: a row's properties that have no column, as a u16 entry count followed by
// entries of (u64 key, u8 value code, payload), all little-endian. Readers never fail: a
// malformed blob ends the read.
namespace ombrel::graph::storage::overflow {

using Bytes = std::span<const std::uint8_t>;

// The two overflow columns as raw bytes: row count + 1 little-endian u64 offsets into `data`.
struct OverflowBytes {
  Bytes offsets;
  Bytes data;
};

// Overflow columns rebuilt into owned buffers; `view()` borrows from them.
struct OwnedOverflow {
  std::vector<std::uint8_t> offsets;
  std::vector<std::uint8_t> data;
  OverflowBytes view() const { return {offsets, data}; }
};

// Decodes the payload of `code` at `cursor` and moves the cursor past it; none when it does
// not fit, does not decode, or the code is not decodable (8, 11 and above).
std::optional<datatypes::Value> read_value(Bytes blob, std::size_t& cursor, std::uint8_t code);
// The value of `key` in one blob: the first entry with that key decides.
std::optional<datatypes::Value> scan_blob(Bytes blob, InternedKey key);
// Every decodable property of one blob, in blob order, up to the first undecodable payload.
std::vector<KeyValue> decode_blob(Bytes blob);
// Row `row`'s blob; none when the offsets do not describe a non-empty range inside the data.
std::optional<Bytes> row_blob(const OverflowBytes& overflow, std::uint32_t row);
// The overflow columns with every entry for which `superseded(row, key)` holds left out;
// a row whose entries are all dropped keeps a blob of count 0. Never fails.
OwnedOverflow rebuild_without(const OverflowBytes& overflow,
                              const std::function<bool(std::uint32_t, InternedKey)>& superseded);
// Appends the two "raw" packed column records of the overflow columns.
void write_overflow_columns(std::vector<std::uint8_t>& out, const OverflowBytes& overflow);

}  // namespace ombrel::graph::storage::overflow
