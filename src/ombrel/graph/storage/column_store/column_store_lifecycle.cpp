/*
 * Moves a store between its forms and back to earlier sizes: an overlay becomes a heap store, heap
 * columns move into spill files, and rows, columns and null overrides are cut back. The rebuild
 * reads rows through row_properties_into, so it sees the same merged cells as a reader does, and
 * feeds them to a new store by the push calls. Columns are changed through TypedColumn::make_mut,
 * which leaves those shared with other stores alone. Truncating rows and restoring a schema both
 * trim the override set, since its entries name rows and slots that may be gone.
 */
#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/storage/column_store/column_store.hpp"
#include "ombrel/graph/storage/mapped/mmap_column_store.hpp"
#include "ombrel/graph/storage/string_interner.hpp"
#include "ombrel/graph/storage/detail/shared_elsewhere.hpp"

namespace ombrel::graph::storage::column_store {
namespace {

constexpr std::size_t kMaxPlainStem = 128;

// Path separators are not in the set, so a plain stem cannot lead out of its directory.
bool is_plain_stem_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// The declarations a rebuilt store can type its columns by without changing a stored value. One
// that some row's value does not hold as its own kind (a float written over a mapped integer
// column, an integer under a float declaration) is dropped: its column is then mixed and keeps
// every value as it was written.
DeclaredTypes declarations_rows_hold(const ColumnStore& store, const DeclaredTypes& declared) {
  // Keyed as the rows give their keys; the name is kept beside the kind because `kept` is erased
  // by name.
  std::unordered_map<InternedKey, std::pair<std::string, ColumnKind>, InternedKeyHash> kinds;
  for (const auto& [name, type] : declared) {
    kinds.emplace(InternedKey::from_name(name), std::pair{name, kind_from_type_str(type)});
  }
  DeclaredTypes kept = declared;
  std::vector<KeyValue> properties;
  for (std::uint32_t r = 0; r < store.row_count(); ++r) {
    store.row_properties_into(r, properties);
    for (const auto& [key, value] : properties) {
      const auto found = kinds.find(key);
      if (found == kinds.end() || value.is_null()) continue;
      // Compares kinds and not type names, so two names of one kind agree.
      if (kind_from_type_str(type_name_of_value(value)) == found->second.second) continue;
      kept.erase(found->second.first);
      kinds.erase(found);
    }
  }
  return kept;
}

}  // namespace

// "~" is outside the plain set, so a hex stem cannot equal a plain one: "age" stays "age", while
// "a/b" and "__id__" become "~" and 16 hex digits.
std::string spill_stem(std::string_view name) {
  const bool plain = !name.empty() && name.size() <= kMaxPlainStem && name.front() != '.' &&
                     !name.starts_with("__") &&
                     std::all_of(name.begin(), name.end(), is_plain_stem_char);
  if (plain) return std::string(name);
  return fmt::format("~{:016x}", InternedKey::from_name(name).value);
}

// The new store is filled completely before it replaces this one, so a failure on the way leaves
// the overlay as it was.
std::expected<void, OmError> ColumnStore::materialize_for_append(const DeclaredTypes& declared,
                                                                 const StringInterner& interner) {
  if (!base_) return {};
  auto rebuilt = create(schema_, declarations_rows_hold(*this, declared), interner);
  if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
  std::vector<KeyValue> properties;
  for (std::uint32_t r = 0; r < row_count_; ++r) {
    // A missing id is pushed as null, which keeps the id column at one cell per row.
    rebuilt->push_id(base_->get_id(r).value_or(Value()));
    const std::optional<Value> title = title_column_ ? title_column_->get(r) : base_->get_title(r);
    rebuilt->push_title(title.value_or(Value()));
    // A removed row gives no properties here, yet it is still pushed with its id and title,
    // because row numbers must not shift. Its flag is set again below.
    row_properties_into(r, properties);
    if (auto row = rebuilt->push_row(properties); !row) return std::unexpected(std::move(row.error()));
    if (is_removed(r)) rebuilt->set_row_removed(r, true);
  }
  *this = std::move(*rebuilt);
  return {};
}

std::uint64_t ColumnStore::spillable_heap_bytes() const {
  std::uint64_t bytes = 0;
  for (const auto& column : columns_) bytes += column->spillable_heap_bytes();
  for (const auto* column : {id_column_.get(), title_column_.get()}) {
    if (column != nullptr) bytes += column->spillable_heap_bytes();
  }
  return bytes;
}

// A use count above one means that another store holds the column, so a push would have to copy it
// before writing.
std::uint64_t ColumnStore::shared_copy_allocation(bool shared) const {
  std::uint64_t bytes = 0;
  for (const ColumnHandle* column : {&id_column_, &title_column_}) {
    if (*column && (shared || column->use_count() > 1)) bytes += (*column)->copy_allocation();
  }
  for (const ColumnHandle& column : columns_) {
    if (column && (shared || column.use_count() > 1)) bytes += column->copy_allocation();
  }
  return bytes;
}

std::expected<void, IoError> ColumnStore::materialize_to_files(const std::filesystem::path& spill_dir,
                                                               const StringInterner& interner) {
  const std::filesystem::path dir = spill_dir / std::to_string(spill_token_);
  if (auto made = io::ensure_private_dir(dir); !made) return made;
  const auto keys = schema_->keys();
  for (std::size_t slot = 0; slot < columns_.size() && slot < keys.size(); ++slot) {
    auto name = interner.resolve(keys[slot]);
    if (!name) return std::unexpected(io::io_error(io::IoKind::Other, name.error().message()));
    if (auto spilled = TypedColumn::make_mut(columns_[slot]).materialize_to_file(dir, spill_stem(*name)); !spilled) {
      return spilled;
    }
  }
  const std::pair<ColumnHandle*, const char*> fixed_stems[] = {{&id_column_, "__id__"}, {&title_column_, "__title__"}};
  for (const auto& [column, stem] : fixed_stems) {
    if (!*column) continue;
    if (auto spilled = TypedColumn::make_mut(*column).materialize_to_file(dir, stem); !spilled) return spilled;
  }
  // Reached once the last column is in its file; an earlier failure returns with the flag as it
  // was, though some columns may have moved already.
  spill_dirty_ = false;
  return {};
}

void ColumnStore::truncate_rows(std::uint32_t n) {
  // n equal to the row count goes on, because a failed push may have left cells past the count.
  if (n > row_count_) return;
  // A row whose push failed to allocate may have reached some columns, or some parts of one,
  // and not the store's count: every column a push could have reached is cut. A column shared
  // with another store was not pushed to (a push makes its column private first).
  const auto reached = [n](const ColumnHandle& column) { return column.use_count() == 1 || column->row_count() > n; };
  for (auto& column : columns_) {
    if (reached(column)) TypedColumn::make_mut(column).truncate_rows(n);
  }
  for (ColumnHandle* column : {&id_column_, &title_column_}) {
    if (*column && reached(*column)) TypedColumn::make_mut(*column).truncate_rows(n);
  }
  if (row_flags_.size() > n) {
    // Counted before the resize, while the flags to be dropped can still be read.
    removed_rows_ -= static_cast<std::uint32_t>(std::count(row_flags_.begin() + n, row_flags_.end(), 1));
    row_flags_.resize(n);
  }
  prune_null_overrides(n, columns_.size());
  row_count_ = n;
}

void ColumnStore::restore_schema(std::shared_ptr<const TypeSchema> schema, std::size_t column_count) {
  // Drops columns but adds none: a store with fewer columns than the limit keeps its list.
  if (columns_.size() >= column_count) columns_.resize(column_count);
  prune_null_overrides(row_count_, column_count);
  schema_ = std::move(schema);
  schema_owned_ = false;
}

void ColumnStore::prune_null_overrides(std::uint32_t row_limit, std::size_t slot_limit) {
  if (!null_overrides_) return;
  // An entry for row 3, slot 2 is 3 * 65536 + 2 = 196610; a row limit of 3 removes it, since the
  // first dropped row is 3 itself.
  const auto outside = [&](std::uint64_t entry) { return (entry >> 16) >= row_limit || (entry & 0xFFFF) >= slot_limit; };
  if (std::any_of(null_overrides_->begin(), null_overrides_->end(), outside)) {
    if (storage::detail::shared_elsewhere(null_overrides_)) null_overrides_ = std::make_shared<OverrideSet>(*null_overrides_);
    std::erase_if(*null_overrides_, outside);
  }
  // An empty set is released, so that has_null_overrides() is false again.
  if (null_overrides_->empty()) null_overrides_.reset();
}

}  // namespace ombrel::graph::storage::column_store
