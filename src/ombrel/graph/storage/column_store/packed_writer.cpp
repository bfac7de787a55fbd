/*
 * Turns a column store into its packed bytes, taking one of two paths. A store without a mapped
 * base has its own columns written in their own kinds, fitted to the store's row count; a store
 * over a base has each effective cell read out and written as mixed columns. Both paths put the
 * column count first, so they must know before writing how many records will follow, then write
 * properties, id, title and overflow in that order. Column records go through write_packed_column,
 * which picks the encoding and fills in the payload length afterwards.
 */
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "ombrel/datatypes/codec/codec.hpp"
#include "ombrel/datatypes/codec/value_codec.hpp"
#include "ombrel/graph/storage/column_store/packed_columns.hpp"
#include "ombrel/graph/storage/detail/le_bytes.hpp"
#include "ombrel/graph/storage/mapped/mmap_column_store.hpp"
#include "ombrel/graph/storage/string_interner.hpp"

namespace ombrel::graph::storage::column_store {
namespace {

using io::IoKind;
using storage::detail::append_bytes;
using storage::detail::append_le;
using storage::detail::append_short_text;
using storage::detail::bytes_of;
using Buffer = std::vector<std::uint8_t>;

// The largest length that the u16 field before a name can hold.
constexpr std::size_t kMaxNameBytes = 0xFFFF;

// Writes seven bits per byte, lowest first, with the top bit set on every byte but the last. 300
// becomes 0xAC 0x02: the low seven bits, 0x2C, with the top bit set, then 300 >> 7 = 2. Zero still
// takes one byte.
void append_varint(Buffer& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// The zigzag varints of each value's wrapping difference from the one before (the first from
// 0); stops early once they reach `limit` bytes, when they could no longer be chosen.
Buffer delta_varints(std::span<const std::int64_t> values, std::size_t limit) {
  Buffer out;
  std::uint64_t previous = 0;
  for (const std::int64_t value : values) {
    // The subtraction is done unsigned because the distance between two int64 values can exceed
    // the signed range; modulo 2^64 it is well defined, and adding the delta back modulo 2^64
    // restores the value.
    const auto delta = static_cast<std::int64_t>(static_cast<std::uint64_t>(value) - previous);
    previous = static_cast<std::uint64_t>(value);
    // Zigzag folds the sign into the lowest bit so that small negative deltas stay short. For the
    // values 5, 3 the deltas are 5 and -2, which become 10 and 3, one byte each; without the
    // folding, -2 would take ten bytes.
    append_varint(out, (static_cast<std::uint64_t>(delta) << 1) ^ static_cast<std::uint64_t>(delta >> 63));
    if (out.size() >= limit) break;
  }
  return out;
}

// The row's text as it lies in the data buffer, ignoring edits. A row without an end offset, or
// with offsets that are reversed or run past the data, yields empty text instead of reading out of
// bounds.
std::span<const std::uint8_t> stored_bytes(const StrCells& cells, std::size_t row) {
  if (row + 1 >= cells.offsets.len()) return {};
  const std::uint64_t start = cells.offsets.get(row);
  const std::uint64_t end = cells.offsets.get(row + 1);
  const auto data = cells.data.as_raw_bytes();
  if (start > end || end > data.size()) return {};
  return data.subspan(start, end - start);
}

// True when the three arrays can be copied out unchanged: no edits, one more offset than there are
// rows, and a last offset that meets the end of the text. The length test must come before the
// last offset is read, since it also proves that there is at least one offset.
bool is_compact(const StrCells& cells) {
  const std::size_t ends = cells.offsets.len();
  return cells.edits.empty() && ends == cells.nulls.len() + 1 && cells.offsets.get(ends - 1) == cells.data.len();
}

// Offsets, text and null flags; text with edits (or out of step with its offsets) is laid out
// afresh row by row, a present edited row taking its edit's text.
void append_string(Buffer& out, const StrCells& cells) {
  if (is_compact(cells)) {
    append_bytes(out, cells.offsets.as_raw_bytes());
    append_bytes(out, cells.data.as_raw_bytes());
    append_bytes(out, cells.nulls.as_raw_bytes());
    return;
  }
  const std::size_t rows = cells.nulls.len();
  // Rebuilt offsets start at 0 and gain the running text length after each row. Rows "ab" and "c",
  // with an edit turning the second into "xyz", give the text "abxyz" and the offsets 0, 2, 5.
  std::vector<std::uint64_t> ends;
  ends.reserve(rows + 1);
  ends.push_back(0);
  Buffer text;
  for (std::size_t r = 0; r < rows; ++r) {
    // Edits are consulted only for rows whose null flag is 0; a null row keeps whatever stored
    // bytes it has, and its flag is written unchanged below.
    const auto edit = cells.nulls.get(r) == 0 ? cells.edits.find(static_cast<std::uint32_t>(r)) : cells.edits.end();
    append_bytes(text, edit != cells.edits.end() ? bytes_of(edit->second) : stored_bytes(cells, r));
    ends.push_back(text.size());
  }
  append_bytes(out, {reinterpret_cast<const std::uint8_t*>(ends.data()), ends.size() * sizeof(std::uint64_t)});
  append_bytes(out, text);
  append_bytes(out, cells.nulls.as_raw_bytes());
}

// The payload of a column and its kind tag, for the kinds that need work before writing:
// delta-encoded Int64 (values, then flags) and mixed columns (the encoded value list).
struct Prepared {
  std::string_view tag;
  Buffer payload;
};

// An empty optional means that the column needs no preparation and append_payload can copy its
// arrays directly. Mixed columns never take that way out: they return either a payload or an
// error.
std::expected<std::optional<Prepared>, IoError> prepare(const TypedColumn& column, bool allow_delta) {
  if (const auto* mixed = std::get_if<MixedCells>(&column.cells())) {
    auto encoded = datatypes::codec::encode_bounded(mixed->values);
    if (!encoded) {
      const std::string text = fmt::format("column codec error: {}", encoded.error().message());
      return std::unexpected(io::codec_io_error(IoKind::Other, std::move(encoded.error()), text));
    }
    return Prepared{"mixed", std::move(*encoded)};
  }
  const auto* ints = std::get_if<FixedCells<std::int64_t>>(&column.cells());
  if (!allow_delta || ints == nullptr || ints->data.len() != ints->nulls.len()) return std::nullopt;
  // Only the values are compared, as the null flags take the same space in both forms. The values
  // 100, 101, 102 need 2 + 1 + 1 = 4 varint bytes against 24 plain ones, so the deltas win. A tie
  // goes to the plain form, and so does a column without rows, where both sizes are 0.
  const std::size_t plain = 8 * ints->data.len();
  Buffer varints = delta_varints(ints->data.as_slice(), plain);
  if (varints.size() >= plain) return std::nullopt;
  append_bytes(varints, ints->nulls.as_raw_bytes());
  return Prepared{"int64d", std::move(varints)};
}

void append_payload(Buffer& out, const TypedColumn& column) {
  std::visit(common::Overloaded{[&](const StrCells& cells) { append_string(out, cells); },
                                [](const MixedCells&) {},
                                [&](const auto& cells) {
                                  append_bytes(out, cells.data.as_raw_bytes());
                                  append_bytes(out, cells.nulls.as_raw_bytes());
                                }},
             column.cells());
}

// The name of a property key; the interner's not-found text for a key it does not hold.
std::expected<std::string_view, IoError> name_of(InternedKey key, const StringInterner& interner) {
  if (auto name = interner.try_resolve(key)) return *name;
  return std::unexpected(io::io_error(IoKind::Other, key_not_found_message(key, interner.size())));
}

// Writes `column` with exactly `rows` rows: a copy cut or padded with null rows when it differs.
std::expected<void, IoError> write_fitted(Buffer& out, std::string_view name, const TypedColumn& column,
                                          std::uint32_t rows, bool allow_delta) {
  if (column.row_count() == rows) return write_packed_column(out, name, column, allow_delta);
  // Works on a copy because the store is const and must not change by being written. Cutting and
  // then padding handles both directions without asking whether the column is too long or too
  // short.
  TypedColumn fitted = column.clone();
  fitted.truncate_rows(rows);
  fitted.pad_to(rows);
  return write_packed_column(out, name, fitted, allow_delta);
}

std::expected<Buffer, IoError> write_heap_store(const ColumnStore& store, const StringInterner& interner,
                                                bool allow_delta) {
  const auto overflow = store.effective_overflow_bytes();
  const auto keys = store.schema()->keys();
  // Keys and columns are paired by slot, so only slots that have both are written.
  const std::size_t properties = std::min(keys.size(), store.column_count());
  const std::pair<const TypedColumn*, std::string_view> fixed[] = {{store.id_column(), "__id__"},
                                                                   {store.title_column(), "__title__"}};
  // The count has to match the records written below exactly, because the reader loops over that
  // many. Overflow stands for two records, offsets and data; an absent id or title column stands
  // for none.
  std::size_t count = properties + (overflow ? 2 : 0);
  for (const auto& entry : fixed) count += entry.first != nullptr ? 1 : 0;
  Buffer out;
  append_le<std::uint32_t>(out, static_cast<std::uint32_t>(count));
  for (std::size_t slot = 0; slot < properties; ++slot) {
    auto name = name_of(keys[slot], interner);
    if (!name) return std::unexpected(std::move(name.error()));
    const TypedColumn& column = *store.column(static_cast<std::uint16_t>(slot));
    if (auto written = write_fitted(out, *name, column, store.row_count(), allow_delta); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  for (const auto& [column, name] : fixed) {
    if (column == nullptr) continue;
    if (auto written = write_fitted(out, name, *column, store.row_count(), allow_delta); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  if (overflow) overflow::write_overflow_columns(out, overflow->view);
  return out;
}

// The keys an overlay store writes: the base's column keys, then the schema's others.
std::vector<InternedKey> overlay_keys(const ColumnStore& store) {
  const auto base_keys = store.base()->column_keys();
  std::vector<InternedKey> keys(base_keys.begin(), base_keys.end());
  const std::unordered_set<InternedKey, InternedKeyHash> in_base(base_keys.begin(), base_keys.end());
  for (const InternedKey key : store.schema()->keys()) {
    if (!in_base.contains(key)) keys.push_back(key);
  }
  return keys;
}

// Calls `cell` once per row in ascending order; a row for which it returns nothing becomes a null
// value, so the column has exactly `rows` rows.
TypedColumn mixed_of_rows(std::uint32_t rows, const std::function<std::optional<Value>(std::uint32_t)>& cell) {
  std::vector<Value> values;
  values.reserve(rows);
  for (std::uint32_t r = 0; r < rows; ++r) values.push_back(cell(r).value_or(Value::null()));
  return TypedColumn::mixed(std::move(values));
}

// The base's overflow without the entries that a written column or a null override supersedes.
std::optional<overflow::OwnedOverflow> overlay_overflow(const ColumnStore& store, std::span<const InternedKey> keys,
                                                        const std::vector<TypedColumn>& columns) {
  const auto stored = store.base_overflow_bytes();
  if (!stored) return std::nullopt;
  // `keys` and `columns` run in parallel, so the index of a key is also the index of its column.
  std::unordered_map<InternedKey, std::size_t, InternedKeyHash> column_of;
  for (std::size_t i = 0; i < keys.size(); ++i) column_of.emplace(keys[i], i);
  // Returning true drops the entry. An entry is dropped when its key's written column has a value
  // in that row, which would otherwise be stored twice, or when the store overrides the cell with
  // null, which would otherwise bring the old value back on loading. Other entries stay.
  return overflow::rebuild_without(*stored, [&](std::uint32_t row, InternedKey key) {
    const auto found = column_of.find(key);
    if (found != column_of.end() && columns[found->second].has_value(row)) return true;
    return store.is_null_override(row, key);
  });
}

// Every cell as a mixed column, so that the base's and the store's cells need not agree on kind.
std::expected<Buffer, IoError> write_overlay_store(const ColumnStore& store, const StringInterner& interner) {
  const auto& base = *store.base();
  const std::uint32_t rows = store.row_count();
  const std::vector<InternedKey> keys = overlay_keys(store);
  std::vector<TypedColumn> columns;
  columns.reserve(keys.size());
  for (const InternedKey key : keys) {
    columns.push_back(mixed_of_rows(rows, [&](std::uint32_t r) { return store.get_cow(r, key); }));
  }
  // Needs the finished columns, since their cells decide which overflow entries remain, and must
  // precede the count, which depends on whether there is any overflow.
  const auto overflow = overlay_overflow(store, keys, columns);
  Buffer out;
  // The 2 stands for id and title, which this path writes unconditionally, unlike the heap path.
  // Five keys with overflow give 5 + 2 + 2 = 9.
  append_le<std::uint32_t>(out, static_cast<std::uint32_t>(keys.size() + 2 + (overflow ? 2 : 0)));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto name = name_of(keys[i], interner);
    if (!name) return std::unexpected(std::move(name.error()));
    if (auto written = write_packed_column(out, *name, columns[i], false); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  // Ids come from the base alone. Titles come from the store's own title column as a whole when it
  // has one, without falling back to the base row by row.
  const TypedColumn* own_titles = store.title_column();
  const TypedColumn fixed[] = {
      mixed_of_rows(rows, [&](std::uint32_t r) { return base.get_id(r); }),
      mixed_of_rows(rows, [&](std::uint32_t r) { return own_titles ? own_titles->get(r) : base.get_title(r); })};
  for (const auto& [column, name] : {std::pair{&fixed[0], "__id__"}, std::pair{&fixed[1], "__title__"}}) {
    if (auto written = write_packed_column(out, name, *column, false); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  if (overflow) overflow::write_overflow_columns(out, overflow->view());
  return out;
}

}  // namespace

// Both steps that can fail, the name check and the preparation, run before the first append, so on
// an error `out` is unchanged.
std::expected<void, IoError> write_packed_column(Buffer& out, std::string_view name, const TypedColumn& column,
                                                 bool allow_delta) {
  if (name.size() > kMaxNameBytes) {
    return std::unexpected(io::io_error(
        IoKind::InvalidInput,
        fmt::format("column name of {} bytes is longer than the {} bytes a packed column allows", name.size(),
                    kMaxNameBytes)));
  }
  auto prepared = prepare(column, allow_delta);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  append_short_text(out, name);
  append_short_text(out, *prepared ? (*prepared)->tag : kind_name(column.kind()));
  // The payload's size is known only once it is written, so eight zero bytes hold its place. The
  // place is kept as an index, not a pointer, because appending may move the buffer.
  const std::size_t length_at = out.size();
  append_le<std::uint64_t>(out, 0);
  if (*prepared) {
    append_bytes(out, (*prepared)->payload);
  } else {
    append_payload(out, column);
  }
  // The placeholder itself is not counted: if it begins at 20 and the buffer ends at 52, the
  // length is 52 - 20 - 8 = 24.
  const std::uint64_t length = out.size() - length_at - sizeof(std::uint64_t);
  std::memcpy(out.data() + length_at, &length, sizeof length);
  return {};
}

std::expected<Buffer, IoError> write_packed_with_codec(const ColumnStore& store, const StringInterner& interner,
                                                       bool allow_delta) {
  // `allow_delta` matters only for a store without a base; the overlay path writes mixed columns,
  // which have no delta form.
  if (!store.base()) return write_heap_store(store, interner, allow_delta);
  return write_overlay_store(store, interner);
}

}  // namespace ombrel::graph::storage::column_store
