/*
 * Lays the node columns of many types end to end in one file and maps that file back as column
 * stores. Writing has two phases: a Planner gives each array an offset and a length while mostly
 * borrowing the stores' memory, then the regions are written in that same order, which is what
 * makes the recorded offsets true. The stores must therefore stay alive and unchanged from
 * planning until the write is done. Stores that cannot be plain arrays are passed over and named
 * in the result. Loading maps the file once, shares that mapping among the listed types, and reads
 * the sidecars last.
 */
#include "ombrel/graph/io/disk/unified_columns.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

#include <fmt/format.h>

#include "common/text/display_path.hpp"
#include "ombrel/graph/dir_graph/columnar_rebuild.hpp"
#include "ombrel/graph/io/disk/column_meta_codec.hpp"
#include "ombrel/graph/io/disk/column_sidecars.hpp"
#include "ombrel/graph/io/load_timing.hpp"
#include "ombrel/graph/io/portable_container.hpp"
#include "ombrel/graph/storage/column_store/column_kind.hpp"
#include "ombrel/graph/storage/column_store/column_store.hpp"
#include "ombrel/graph/storage/detail/le_bytes.hpp"
#include "ombrel/graph/storage/disk/directory.hpp"
#include "ombrel/graph/storage/disk/fs_shim.hpp"
#include "ombrel/graph/storage/mapped/mapped_file.hpp"

namespace ombrel::graph::io::disk {
namespace {

namespace fs = std::filesystem;
using storage::InternedKey;
using storage::column_store::ColumnKind;
using storage::column_store::ColumnStore;
using storage::column_store::FixedCells;
using storage::column_store::StrCells;
using storage::column_store::TypedColumn;
using storage::mapped::FileHandle;
using storage::mapped::Mapping;

using storage::detail::append_bytes;

// The writer uses this directory alone, while the loader also accepts the same files directly in
// the graph directory.
constexpr const char* kSegment = "seg_000";

// Row r's stored text bounds in either offset shape; none when an offset is missing.
std::optional<std::pair<std::uint64_t, std::uint64_t>> base_bounds(std::span<const std::uint64_t> offsets,
                                                                   std::size_t r, bool leading_zero) {
  // The texts "ab" and "c" have offsets {0, 2, 3} with the leading zero and {2, 3} without it; row
  // 1 is bytes 2 to 3 in both.
  if (leading_zero) {
    if (r + 1 >= offsets.size()) return std::nullopt;
    return std::pair{offsets[r], offsets[r + 1]};
  }
  if (r >= offsets.size()) return std::nullopt;
  // Row 0 has no entry before it, so its text starts at 0.
  return std::pair{r == 0 ? 0 : offsets[r - 1], offsets[r]};
}

// The values are viewed, not copied, so the array must outlive the span, and the file receives
// them in the machine's own byte order.
template <class T>
ByteSpan raw(std::span<const T> values) {
  return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()};
}

// The regions of the file in order, borrowing the stores' arrays where they can be copied
// as they are and owning the bytes that had to be rebuilt.
class Planner {
 public:
  // The offset is the sum of all sizes added before. An empty region is recorded but not queued:
  // adding 16, 0 and 4 bytes gives {0, 16}, {16, 0} and {16, 4}. No padding goes between regions,
  // so one may start at any byte.
  RegionMeta add(ByteSpan bytes) {
    const RegionMeta region{running_, bytes.size()};
    if (!bytes.empty()) writes_.push_back(bytes);
    running_ += bytes.size();
    return region;
  }
  // The buffer is stored first and the span taken from the stored one, so the queued span does not
  // point into the argument.
  RegionMeta add_owned(Buffer bytes) { return add(owned_.emplace_back(std::move(bytes))); }
  // data, offsets and nulls of a string column.
  StrColMeta add_strings(const StrCells& cells) {
    const ByteSpan nulls = cells.nulls.as_raw_bytes();
    const auto offsets = cells.offsets.as_slice();
    // Edited texts live outside the base arrays, so borrowing those would write the old texts; the
    // column is rebuilt instead.
    if (!cells.edits.empty()) {
      PackedStrColumn packed = pack_str_column(offsets, cells.data.as_raw_bytes(), nulls, cells.edits);
      // Braced initialisers are evaluated left to right, so the regions always land in the order
      // data, offsets, nulls.
      return {add_owned(std::move(packed.data)), add_owned(std::move(packed.offsets)), add_owned(std::move(packed.nulls))};
    }
    // The file holds one end offset per row. Offsets {0, 2, 3} for two rows lose the first entry
    // and are written as {2, 3}.
    const std::size_t skip = offsets.size() == nulls.size() + 1 ? 1 : 0;
    return {add(cells.data.as_raw_bytes()), add(raw(offsets.subspan(skip))), add(nulls)};
  }
  // Takes over an overflow whose bytes are already queued, so that they live until the file is
  // written.
  void keep(storage::column_store::EffectiveOverflow overflow) { overflows_.push_back(std::move(overflow)); }
  // `column` as the file holds it: one cell per row of its store, the rows a CREATE left it
  // short of written as nulls. A column already that long is borrowed, else a padded copy kept.
  const TypedColumn& fitted(const TypedColumn& column, std::uint32_t rows) {
    // The result may refer to the store's own column or to a copy held here, so it must not be
    // used after either is gone.
    if (column.row_count() >= rows) return column;
    // The store is only read, so a clone is padded: a column of 3 rows in a store of 5 becomes a
    // copy with 5.
    TypedColumn& padded = padded_.emplace_back(column.clone());
    padded.pad_to(rows);
    return padded;
  }
  // Zero after planning means that there is not one byte to write, which write_unified_columns
  // tests.
  std::uint64_t running() const { return running_; }
  // The bytes of the file, region after region.
  const std::vector<ByteSpan>& writes() const { return writes_; }

 private:
  // Equals the summed sizes of writes_, and so the offset of the next region.
  std::uint64_t running_ = 0;
  std::vector<ByteSpan> writes_;
  // These are deques because growing one at the end leaves its elements in place: writes_ holds
  // spans into the buffers, and fitted() hands out references to the padded columns.
  std::deque<Buffer> owned_;
  std::deque<storage::column_store::EffectiveOverflow> overflows_;
  std::deque<TypedColumn> padded_;
};

// The value and null-flag bytes of a fixed-width column; none for a string or mixed column.
std::optional<std::pair<ByteSpan, ByteSpan>> fixed_bytes(const TypedColumn& column) {
  return std::visit(
      [](const auto& cells) -> std::optional<std::pair<ByteSpan, ByteSpan>> {
        using Cells = std::decay_t<decltype(cells)>;
        // Strings are excluded by type because their data is text of varying length, not one value
        // per row. A column kind without a contiguous slice fails the requires test and gives
        // none.
        if constexpr (requires { cells.data.as_slice(); } && !std::is_same_v<Cells, StrCells>) {
          return std::pair{raw(cells.data.as_slice()), cells.nulls.as_raw_bytes()};
        } else {
          return std::nullopt;
        }
      },
      column.cells());
}

// Without an id column the record keeps its default id fields.
void plan_id(Planner& plan, const TypedColumn* id, ColumnTypeMeta& meta) {
  if (id == nullptr) return;
  if (const auto* strings = std::get_if<StrCells>(&id->cells())) {
    const StrColMeta regions = plan.add_strings(*strings);
    // Tells a reader that the id is in the string regions and not in id_data.
    meta.id_is_string = true;
    meta.id_str_data = regions.data;
    meta.id_str_offsets = regions.offsets;
    meta.id_nulls = regions.nulls;
    return;
  }
  const auto bytes = fixed_bytes(*id);
  // A fixed-width id without rows plans no region at all, whereas an empty string id still records
  // its three.
  if (!bytes || bytes->first.empty()) return;
  meta.id_data = plan.add(bytes->first);
  meta.id_nulls = plan.add(bytes->second);
}

void plan_title(Planner& plan, const TypedColumn* title, ColumnTypeMeta& meta) {
  StrColMeta regions;
  if (title != nullptr) {
    // std::get throws on any other kind; store_needs_sidecar has already turned away stores whose
    // title is not a string.
    regions = plan.add_strings(std::get<StrCells>(title->cells()));
  } else {
    // A missing title still gets three regions, each of length 0 at the current offset, so nothing
    // is written for it.
    regions = {plan.add({}), plan.add({}), plan.add({})};
  }
  meta.title_data = regions.data;
  meta.title_offsets = regions.offsets;
  meta.title_nulls = regions.nulls;
}

// Each col_map entry holds a key, a type name and an index that counts within str_cols or
// fixed_cols, whichever the type selects. Columns string, int64, string are thus listed as string
// 0, int64 0, string 1.
void plan_columns(Planner& plan, const ColumnStore& store, ColumnTypeMeta& meta) {
  const auto keys = store.schema()->keys();
  // Schema keys and columns are paired by slot, and the shorter of the two ends the loop.
  for (std::size_t slot = 0; slot < keys.size() && slot < store.column_count(); ++slot) {
    const TypedColumn& column = plan.fitted(*store.column(static_cast<std::uint16_t>(slot)), store.row_count());
    if (const auto* strings = std::get_if<StrCells>(&column.cells())) {
      meta.str_cols.push_back(plan.add_strings(*strings));
      // The index is taken after the push, so size minus one is the entry just added.
      meta.col_map.push_back({keys[slot].value, "string", meta.str_cols.size() - 1});
      continue;
    }
    const auto bytes = fixed_bytes(column);
    const std::string type(storage::column_store::kind_name(column.kind()));
    // The bytes are used unchecked: strings were handled above, and store_needs_sidecar keeps
    // stores with mixed columns out of the plan.
    const RegionMeta data = plan.add(bytes->first);
    meta.fixed_cols.push_back({type, data, plan.add(bytes->second)});
    meta.col_map.push_back({keys[slot].value, type, meta.fixed_cols.size() - 1});
  }
}

// The regions of one type follow each other as id, title, columns and overflow, since each call
// adds to the same plan.
ColumnTypeMeta plan_type(Planner& plan, const std::string& name, const ColumnStore& store) {
  ColumnTypeMeta meta;
  meta.type_name = name;
  meta.row_count = store.row_count();
  plan_id(plan, store.id_column(), meta);
  plan_title(plan, store.title_column(), meta);
  plan_columns(plan, store, meta);
  if (auto overflow = store.effective_overflow_bytes()) {
    meta.overflow_offsets = plan.add(overflow->view.offsets);
    meta.overflow_data = plan.add(overflow->view.data);
    meta.has_overflow = true;
    // The plan already holds spans into this overflow, which would otherwise end with this block.
    plan.keep(std::move(*overflow));
  }
  return meta;
}

// Bytes written before the device is asked to start writing them out.
constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;

// The regions in file order, written one after another, then one fsync: a shared mapping of
// the new file would fault in and clear every page before the copy into it. Writeback of each
// 8 MiB is started as soon as it is written, so that the device works while the rest is copied
// and the fsync waits for the tail only; the fsync alone makes the file durable.
std::expected<void, IoError> write_column_file(const fs::path& path, const Planner& plan) {
  // Asked before the open, whose O_TRUNC would empty an existing file, so a refusal leaves that
  // file as it was.
  if (auto allowed = storage::disk::fs_step(storage::disk::FsStep::WriteFile, path); !allowed) return allowed;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error(errno));
  const FileHandle file(fd);
  std::uint64_t written = 0;
  std::uint64_t started = 0;  // writeback asked for the bytes before this
  for (const ByteSpan bytes : plan.writes()) {
    if (auto put = storage::mapped::write_all(file, bytes); !put) return put;
    written += bytes.size();
    // The test runs between regions, so 8 MiB is a minimum: regions of 5 and 4 MiB start one
    // writeback of 9 MiB, and a single region of 100 MiB is started only once it is written whole.
    if (written - started >= kWritebackStep) {
      (void)::sync_file_range(fd, static_cast<off_t>(started), static_cast<off_t>(written - started),
                              SYNC_FILE_RANGE_WRITE);  // a hint: the fsync reports any failure
      started = written;
    }
  }
  if (::fsync(fd) != 0) return std::unexpected(os_error(errno));
  return {};
}

// The same step check, truncation and fsync for a text small enough to need no early writeback.
std::expected<void, IoError> write_synced(const fs::path& path, std::string_view text) {
  if (auto allowed = storage::disk::fs_step(storage::disk::FsStep::WriteFile, path); !allowed) return allowed;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error(errno));
  const FileHandle file(fd);
  if (auto written = storage::mapped::write_all(file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
      !written) {
    return written;
  }
  if (::fsync(fd) != 0) return std::unexpected(os_error(errno));
  return {};
}

// The fallback is returned even when it does not exist either, so callers still have to test the
// result.
fs::path first_existing(const fs::path& preferred, const fs::path& fallback) {
  return path_exists(preferred) ? preferred : fallback;
}

// The compressed metadata wins when both forms exist, and an error in it is returned without
// trying the JSON. With neither there, reading the JSON fails.
std::expected<ColumnMetaList, IoError> read_column_meta(const fs::path& compressed, const fs::path& json) {
  if (path_exists(compressed)) {
    auto bytes = read_file(compressed);
    if (!bytes) return std::unexpected(io_context("reading", common::text::display_path(compressed), bytes.error()));
    auto content = zstd_decompress(*bytes);
    if (!content) return std::unexpected(std::move(content.error()));
    return decode_column_meta_frame(*content, content->capacity());
  }
  const std::string shown = common::text::display_path(json);
  auto bytes = read_file(json);
  if (!bytes) return std::unexpected(io_context("reading", shown, bytes.error()));
  auto records = parse_column_meta_json({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  if (!records) {
    // A parse error is turned into InvalidData with the path in its text, so that the user learns
    // which file is broken.
    return std::unexpected(io_error(IoKind::InvalidData, fmt::format("disk graph column metadata '{}' is not valid JSON: {}",
                                                                     shown, records.error().message())));
  }
  return std::move(*records);
}

// Returned as a shared pointer so that one mapping can serve the stores of all types. A mapping
// stays valid after its file descriptor is closed, so the handle need not be kept.
std::expected<std::shared_ptr<const Mapping>, IoError> map_column_file(const fs::path& path) {
  const std::string shown = common::text::display_path(path);
  auto file = storage::mapped::open_existing_file(path, storage::mapped::MapMode::kReadOnly);
  if (!file) return std::unexpected(io_context("opening", shown, file.error()));
  auto size = storage::mapped::file_size(*file);
  if (!size) return std::unexpected(io_context("opening", shown, size.error()));
  auto mapping = Mapping::map(*file, *size, storage::mapped::MapMode::kReadOnly);
  if (!mapping) return std::unexpected(io_context("memory-mapping", shown, mapping.error()));
  return std::make_shared<const Mapping>(std::move(*mapping));
}

}  // namespace

// The row count is the length of the nulls. With data "abc", offsets {2, 3}, no null rows and an
// overlay of "xyz" for row 1, the result is data "abxyz" with offsets {2, 5}.
PackedStrColumn pack_str_column(std::span<const std::uint64_t> offsets, ByteSpan data, ByteSpan nulls,
                                const std::unordered_map<std::uint32_t, std::string>& overlay) {
  const std::size_t n = nulls.size();
  const bool leading_zero = offsets.size() == n + 1;
  PackedStrColumn out;
  append_bytes(out.nulls, nulls);
  if (overlay.empty()) {
    append_bytes(out.data, data);
    append_bytes(out.offsets, raw(offsets.subspan(leading_zero ? 1 : 0)));
    return out;
  }
  // One offset of 8 bytes per row.
  out.offsets.reserve(8 * n);
  for (std::size_t r = 0; r < n; ++r) {
    // The null flag is tested before the overlay, so an overlay text for a null row is not
    // written.
    if (nulls[r] == 0) {
      if (const auto found = overlay.find(static_cast<std::uint32_t>(r)); found != overlay.end()) {
        append_bytes(out.data, {reinterpret_cast<const std::uint8_t*>(found->second.data()), found->second.size()});
      } else if (const auto bounds = base_bounds(offsets, r, leading_zero);
                 bounds && bounds->second <= data.size() && bounds->second >= bounds->first) {
        append_bytes(out.data, data.subspan(bounds->first, bounds->second - bounds->first));
      }
    }
    // Appended for every row, also when no text was added: a null row repeats the end before it
    // and so has length 0, and the offsets stay in step with the nulls.
    storage::detail::append_le<std::uint64_t>(out.offsets, out.data.size());
  }
  return out;
}

FixedKind col_type_from_str(std::string_view text) { return storage::mapped::fixed_kind_of(text); }

// Guards the plan functions, which rely on its answer: plan_title and plan_columns read their
// cells without a further check of the kind.
bool store_needs_sidecar(const ColumnStore& store) {
  if (store.base() != nullptr) return true;
  for (std::size_t slot = 0; slot < store.column_count(); ++slot) {
    if (store.column(static_cast<std::uint16_t>(slot))->kind() == ColumnKind::Mixed) return true;
  }
  if (const TypedColumn* id = store.id_column()) {
    const ColumnKind kind = id->kind();
    // plan_id records only whether the id is a string and stores no kind name, so an id of another
    // kind, such as Float64 or Date, goes to a sidecar.
    if (kind != ColumnKind::Int64 && kind != ColumnKind::UniqueId && kind != ColumnKind::Str) return true;
  }
  const TypedColumn* title = store.title_column();
  // No title at all is fine, as plan_title records empty regions for it.
  return title != nullptr && title->kind() != ColumnKind::Str;
}

// All types are planned before the first byte is written, so the data file and its metadata come
// from one set of offsets.
std::expected<UnifiedWrite, IoError> write_unified_columns(const fs::path& dir, const NamedStores& stores) {
  const fs::path segment = dir / kSegment;
  if (auto made = storage::disk::create_dirs(segment); !made) return std::unexpected(std::move(made.error()));
  UnifiedWrite result;
  Planner plan;
  ColumnMetaList records;
  for (const auto& [name, store] : stores) {  // a std::map: ascending by bytes
    if (store_needs_sidecar(*store)) {
      result.left_over.insert(name);
      continue;
    }
    records.push_back(plan_type(plan, name, *store));
    result.written.insert(name);
  }
  // Types without a single byte of data were planned too, but no file will describe them, so they
  // are taken out of written and end up in neither set. If any other type has bytes, they are
  // listed as usual.
  if (plan.running() == 0) {
    // Removing a file that is not there is no error, and other failures are ignored as well.
    std::error_code ignored;
    fs::remove(segment / "columns.bin", ignored);
    fs::remove(segment / "columns_meta.json", ignored);
    result.written.clear();
    return result;
  }
  if (auto written = write_column_file(segment / "columns.bin", plan); !written) {
    return std::unexpected(io_context("writing", (segment / "columns.bin").string(), written.error()));
  }
  // Written after the data, so in a fresh directory metadata never stands beside a missing column
  // file.
  if (auto written = write_synced(segment / "columns_meta.json", column_meta_json(records)); !written) {
    return std::unexpected(io_context("writing", (segment / "columns_meta.json").string(), written.error()));
  }
  return result;
}

std::expected<void, std::string> write_unified_column_file(const fs::path& dir, const dir_graph::DirGraph& graph) {
  // A column file in either place is kept as it is, and this counts as success.
  if (path_exists(dir / kSegment / "columns.bin") || path_exists(dir / "columns.bin")) return {};
  if (graph.backend.column_stores().empty()) return {};
  NamedStores stores;
  // The map sorts the stores by name, which fixes the order of the regions in the file.
  for (auto& [name, store] : dir_graph::column_stores_by_name(graph)) stores.insert_or_assign(std::string(name), store);
  if (auto written = write_unified_columns(dir, stores); !written) {
    return std::unexpected(fmt::format("unified columns write failed: {}", written.error().message()));
  }
  return {};
}

// Each path is resolved on its own, so the column file may come from the segment directory and its
// metadata from the one above.
std::expected<void, IoError> load_disk_column_stores(const fs::path& dir, dir_graph::DirGraph& graph) {
  const fs::path segment = dir / kSegment;
  const fs::path column_file = first_existing(segment / "columns.bin", dir / "columns.bin");
  const fs::path compressed = first_existing(segment / "columns_meta.bin.zst", dir / "columns_meta.bin.zst");
  const fs::path json = first_existing(segment / "columns_meta.json", dir / "columns_meta.json");
  const StageTimer timer = stage_timer();
  // A column file without metadata cannot be read, as it has no header; it is skipped without an
  // error and the sidecars still load.
  if (path_exists(column_file) && (path_exists(compressed) || path_exists(json))) {
    auto mapping = map_column_file(column_file);
    if (!mapping) return std::unexpected(std::move(mapping.error()));
    auto records = read_column_meta(compressed, json);
    if (!records) return std::unexpected(std::move(records.error()));
    // Only the presence of the variable counts, so setting it to 0 also turns validation off.
    const bool validate = std::getenv("OMBREL_SKIP_UTF8_VALIDATION") == nullptr;
    for (const ColumnTypeMeta& meta : *records) {
      // Every store is opened on the same mapping. The first failure ends the load, and types
      // installed before it stay in the graph.
      auto base = storage::mapped::MmapColumnStore::open(*mapping, meta, meta.type_name, validate);
      if (!base) return std::unexpected(std::move(base.error()));
      graph.backend.install_column_store(InternedKey::from_name(meta.type_name),
                                         std::make_shared<ColumnStore>(ColumnStore::overlay(std::move(*base))));
    }
  }
  // Runs whether or not there was a column file, since types that could not be plain arrays are
  // found only here.
  if (auto sidecars = load_column_sidecars(dir, graph); !sidecars) return sidecars;
  log_stage("column_stores_load", timer);
  return {};
}

}  // namespace ombrel::graph::io::disk
