/*
 * Reads, filters and writes rows of properties packed as bytes. A row's blob starts with a u16
 * entry count; each entry is a u64 key, a u8 code and a payload sized by the code or by a u32
 * prefix, and an array of u64 offsets marks where the blobs start and end. row_blob cuts out one
 * row, while scan_blob finds one key in a blob and decode_blob lists its pairs, both through
 * read_value. rebuild_without copies entries without decoding them. Lengths are checked against
 * the blob before a payload is read, so truncated input gives none or a shorter result.
 */
#include "ombrel/graph/storage/overflow.hpp"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "ombrel/datatypes/codec/codec.hpp"
#include "ombrel/datatypes/codec/value_codec.hpp"
#include "ombrel/graph/storage/detail/le_bytes.hpp"
#include "ombrel/graph/storage/detail/lossy_utf8.hpp"

namespace ombrel::graph::storage::overflow {
namespace {

using datatypes::Value;
namespace codec = datatypes::codec;
using detail::read_le;

constexpr std::size_t kEntryHeader = 9;  // u64 key + u8 code
constexpr std::size_t kLengthPrefix = 4;
constexpr std::uint8_t kMaxDecodable = 10;
constexpr std::uint8_t kReserved = 8;
constexpr std::int64_t kSecondsPerDay = 86400;

// Payload bytes of a fixed-size code; none for codes with a u32 length prefix.
std::optional<std::size_t> fixed_payload(std::uint8_t code) {
  // Indexed by code, with -1 for a code that has a length prefix. Codes from 8 up lie past the
  // table and count as prefixed too, which lets entry_length step over codes that read_value
  // refuses.
  static constexpr std::array<int, 8> kSizes = {0, 8, 8, 4, 1, 4, -1, 8};
  if (code >= kSizes.size() || kSizes[code] < 0) return std::nullopt;
  return static_cast<std::size_t>(kSizes[code]);
}

// The byte length of the entry starting at `p`; none when it runs past the blob.
std::optional<std::size_t> entry_length(Bytes blob, std::size_t p) {
  if (p + kEntryHeader > blob.size()) return std::nullopt;
  const std::uint8_t code = blob[p + 8];
  std::size_t length = 0;
  if (const auto fixed = fixed_payload(code)) {
    length = kEntryHeader + *fixed;
  } else {
    if (p + kEntryHeader + kLengthPrefix > blob.size()) return std::nullopt;
    // A code 6 entry with 5 bytes of text is 9 + 4 + 5 = 18 bytes long; a code 1 entry, with no
    // prefix, is 9 + 8 = 17.
    length = kEntryHeader + kLengthPrefix + read_le<std::uint32_t>(blob.data() + p + kEntryHeader);
  }
  if (p + length > blob.size()) return std::nullopt;
  return length;
}

std::optional<Bytes> take(Bytes blob, std::size_t& cursor, std::size_t n) {
  // Comparing n with the bytes left, not cursor + n with the size, keeps a huge n from wrapping
  // around. The cursor moves only on success.
  if (cursor > blob.size() || n > blob.size() - cursor) return std::nullopt;
  const Bytes out = blob.subspan(cursor, n);
  cursor += n;
  return out;
}

// If the payload is cut short, the cursor has already moved past the prefix, so a caller must not
// read on from it after none.
std::optional<Bytes> take_prefixed(Bytes blob, std::size_t& cursor) {
  const auto prefix = take(blob, cursor, kLengthPrefix);
  if (!prefix) return std::nullopt;
  return take(blob, cursor, read_le<std::uint32_t>(prefix->data()));
}

std::optional<Value> timestamp_value(std::int64_t seconds) {
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t rest = seconds % kSecondsPerDay;
  // Division truncates toward zero, so times before day 0 need a shift: -1 second gives day 0 and
  // rest -1, which becomes day -1 and second 86399.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const auto date = datatypes::Date::from_days(days);
  if (!date) return std::nullopt;
  return Value::timestamp(datatypes::Timestamp{*date, static_cast<std::uint32_t>(rest), 0});
}

std::optional<Value> list_value(Bytes bytes) {
  auto list = codec::decode_exact_with<std::vector<Value>>(bytes, bytes.size(), {bytes.size(), bytes.size()});
  if (!list) return std::nullopt;
  return Value::list(std::move(*list));
}

std::optional<Value> map_value(Bytes bytes) {
  auto pairs = codec::decode_exact<std::vector<datatypes::PropPair>>(bytes);
  if (!pairs) return std::nullopt;
  return Value::map(datatypes::PropMap::from_pairs(std::move(*pairs)));
}

std::optional<Value> fixed_value(Bytes payload, std::uint8_t code) {
  const std::uint8_t* p = payload.data();
  switch (code) {
    case 0: return Value::null();
    case 1: return Value::int64(read_le<std::int64_t>(p));
    case 2: return Value::float64(read_le<double>(p));
    case 3: return Value::unique_id(read_le<std::uint32_t>(p));
    case 4: return Value::boolean(p[0] != 0);
    case 5: {
      const auto date = datatypes::Date::from_days(read_le<std::int32_t>(p));
      if (!date) return std::nullopt;
      return Value::date_time(*date);
    }
    // Only code 7 gets here, because read_value passes on just the codes with a fixed size.
    default: return timestamp_value(read_le<std::int64_t>(p));
  }
}

}  // namespace

// The cursor must stand just after the entry's 9-byte header; on success it ends at the start of
// the next entry.
std::optional<Value> read_value(Bytes blob, std::size_t& cursor, std::uint8_t code) {
  if (code == kReserved || code > kMaxDecodable) return std::nullopt;
  if (const auto fixed = fixed_payload(code)) {
    const auto payload = take(blob, cursor, *fixed);
    if (!payload) return std::nullopt;
    return fixed_value(*payload, code);
  }
  const auto payload = take_prefixed(blob, cursor);
  if (!payload) return std::nullopt;
  if (code == 6) return Value::string(detail::lossy_utf8(*payload));
  if (code == 9) return list_value(*payload);
  return map_value(*payload);
}

std::optional<Value> scan_blob(Bytes blob, InternedKey key) {
  if (blob.size() < 2) return std::nullopt;
  const std::uint16_t count = read_le<std::uint16_t>(blob.data());
  std::size_t p = 2;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (p + kEntryHeader > blob.size()) return std::nullopt;
    const std::uint8_t code = blob[p + 8];
    // An entry with a reserved or unknown code is stepped over even if its key matches, so a later
    // entry with that key can still answer. The first match with a known code is final, even when
    // its value fails to decode.
    if (code != kReserved && code <= kMaxDecodable && read_le<std::uint64_t>(blob.data() + p) == key.value) {
      std::size_t cursor = p + kEntryHeader;
      return read_value(blob, cursor, code);
    }
    const auto length = entry_length(blob, p);
    if (!length) return std::nullopt;
    p += *length;
  }
  return std::nullopt;
}

std::vector<KeyValue> decode_blob(Bytes blob) {
  std::vector<KeyValue> out;
  // 11 is the 2-byte count plus one 9-byte header, the smallest blob with an entry, since a Null
  // entry has no payload.
  if (blob.size() < 11) return out;
  const std::uint16_t count = read_le<std::uint16_t>(blob.data());
  std::size_t p = 2;
  for (std::uint16_t i = 0; i < count && p + kEntryHeader <= blob.size(); ++i) {
    const InternedKey key{read_le<std::uint64_t>(blob.data() + p)};
    const std::uint8_t code = blob[p + 8];
    if (code == kReserved || code > kMaxDecodable) {
      const auto length = entry_length(blob, p);
      if (!length) break;
      p += *length;
      continue;
    }
    std::size_t cursor = p + kEntryHeader;
    auto value = read_value(blob, cursor, code);
    // After a failed read the cursor may stand inside the entry, so the loop ends and returns the
    // pairs decoded so far.
    if (!value) break;
    out.emplace_back(key, std::move(*value));
    p = cursor;
  }
  return out;
}

std::optional<Bytes> row_blob(const OverflowBytes& overflow, std::uint32_t row) {
  // N rows need N + 1 offsets: 24 bytes hold 3 offsets, so rows 0 and 1 exist and row 2 gives
  // none.
  if (std::size_t(row) + 1 >= overflow.offsets.size() / 8) return std::nullopt;
  const std::uint64_t a = read_le<std::uint64_t>(overflow.offsets.data() + 8 * std::size_t(row));
  const std::uint64_t b = read_le<std::uint64_t>(overflow.offsets.data() + 8 * (std::size_t(row) + 1));
  if (a >= b || b > overflow.data.size()) return std::nullopt;
  return overflow.data.subspan(a, b - a);
}

OwnedOverflow rebuild_without(const OverflowBytes& overflow,
                              const std::function<bool(std::uint32_t, InternedKey)>& superseded) {
  OwnedOverflow out;
  const std::size_t offsets = overflow.offsets.size() / 8;
  if (offsets == 0) {
    detail::append_le<std::uint64_t>(out.offsets, 0);
    return out;
  }
  for (std::size_t i = 0; i + 1 < offsets; ++i) {
    // Written before the blob is looked at, so a row without one keeps its place: its start equals
    // the next row's, which row_blob reads as none.
    detail::append_le<std::uint64_t>(out.offsets, out.data.size());
    const auto row = static_cast<std::uint32_t>(i);
    const auto blob = row_blob(overflow, row);
    if (!blob) continue;
    const std::size_t count_at = out.data.size();
    // Holds the place of the count, which is filled in once the kept entries are known. A row
    // whose entries are all superseded still keeps these 2 bytes, with a count of 0.
    detail::append_le<std::uint16_t>(out.data, 0);
    const std::uint16_t count = blob->size() < 2 ? 0 : read_le<std::uint16_t>(blob->data());
    std::uint16_t kept = 0;
    std::size_t p = 2;
    for (std::uint16_t e = 0; e < count; ++e) {
      const auto length = entry_length(*blob, p);
      // Without a length the next entry cannot be located, so the rest of the row is dropped; kept
      // counts only the entries copied.
      if (!length) break;
      if (!superseded(row, InternedKey{read_le<std::uint64_t>(blob->data() + p)})) {
        detail::append_bytes(out.data, blob->subspan(p, *length));
        ++kept;
      }
      p += *length;
    }
    std::memcpy(out.data.data() + count_at, &kept, sizeof kept);
  }
  // The closing offset gives the last row its end.
  detail::append_le<std::uint64_t>(out.offsets, out.data.size());
  return out;
}

void write_overflow_columns(std::vector<std::uint8_t>& out, const OverflowBytes& overflow) {
  detail::append_raw_record(out, "__overflow_offsets__", overflow.offsets);
  detail::append_raw_record(out, "__overflow_data__", overflow.data);
}

}  // namespace ombrel::graph::storage::overflow
