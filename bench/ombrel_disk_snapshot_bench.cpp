// The column files of a disk snapshot of 1,000,000 nodes with ten columns (five strings, five
// integers), the shape a music library's Track type has:
//  - disk_snapshot_vs_zstd: write_unified_columns plus the interner sidecar, durable when it
//    returns, beside zstd level 3 of the same interner payload plus a plain write of the same
//    columns.bin bytes and its fsync;
//  - disk_load_vs_utf8_scan: load_disk_column_stores beside the UTF-8 and offset validation
//    pass alone over every string column of the mapped file.
// limit disk_snapshot_vs_zstd <= 1.5
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/disk/column_meta_codec.hpp"
#include "ombrel/graph/io/disk/framed_sidecar.hpp"
#include "ombrel/graph/io/disk/unified_columns.hpp"
#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/storage/column_store/column_store.hpp"
#include "ombrel/graph/storage/mapped/mapped_file.hpp"
#include "ombrel/graph/storage/mapped/mmap_column_store.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using namespace ombrel::graph;
using namespace ombrel::graph::io::disk;
using Clock = std::chrono::steady_clock;

const std::uint32_t kRows = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
constexpr int kColumns = 10;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Fixture {
  std::filesystem::path dir = *io::create_spill_dir("ombrel_bench_snapshot_");
  dir_graph::DirGraph graph;
  NamedStores stores;

  Fixture() {
    std::vector<storage::InternedKey> keys;
    for (int c = 0; c < kColumns; ++c) keys.push_back(*graph.interner.get_or_intern(fmt::format("c{}", c)));
    auto schema = std::make_shared<dir_graph::TypeSchema>(*dir_graph::TypeSchema::from_keys(keys));
    storage::column_store::DeclaredTypes declared;
    for (int c = 0; c < kColumns; ++c) declared[fmt::format("c{}", c)] = c % 2 == 0 ? "string" : "int64";
    auto store = std::make_shared<storage::column_store::ColumnStore>(
        *storage::column_store::ColumnStore::create(schema, declared, graph.interner));
    std::vector<storage::KeyValue> row(kColumns);
    for (std::uint32_t r = 0; r < kRows; ++r) {
      store->push_id(Value::string(fmt::format("track-{:08}", r)));
      store->push_title(Value::string(fmt::format("Title of track {}", r)));
      for (int c = 0; c < kColumns; ++c) {
        row[c] = {keys[c], c % 2 == 0 ? Value::string(fmt::format("value {} of column {}", r % 9973, c))
                                      : Value::int64(static_cast<std::int64_t>(r) * (c + 1))};
      }
      if (!store->push_row(row)) std::abort();
    }
    if (!graph.interner.get_or_intern("Track")) std::abort();
    stores.emplace("Track", store);
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Seconds an fsync of the file at `path` takes.
double fsync_seconds(const std::filesystem::path& path) {
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) std::abort();
  ::close(fd);
  return seconds_since(start);
}

// Each side's least time of the rounds. The snapshot's files are durable when it returns, and so
// is the floor's once its fsync has ended: the snapshot starts the device writing while it copies
// the rest, so on a slow or busy device most of a durable write is the device's. The floor's
// write without its sync is reported beside, as disk_snapshot_vs_unsynced_write, which shows the
// copying alone where the device is fast.
void bench_disk_snapshot(benchmark::State& state) {
  Fixture& f = fixture();
  double write_seconds = 1e9, floor_seconds = 1e9, floor_sync_seconds = 1e9, durable_floor_seconds = 1e9;
  for (auto _ : state) {
    const auto target = f.dir / "snap";
    std::filesystem::remove_all(target);
    std::filesystem::create_directories(target);
    auto start = Clock::now();
    if (!write_unified_columns(target, f.stores) || !write_interner_bin(target, f.graph.interner)) std::abort();
    write_seconds = std::min(write_seconds, seconds_since(start));

    auto bytes = read_file(target / "seg_000" / "columns.bin");
    InternerNames names;
    for (const auto name : f.graph.interner.names()) names.names.emplace_back(name);
    const auto payload = ombrel::datatypes::codec::encode_bounded(names);
    start = Clock::now();
    if (!compress_sidecar(frame_payload(*payload)) || !write_file(f.dir / "floor.bin", *bytes)) std::abort();
    const double floor_write = seconds_since(start);
    const double floor_sync = fsync_seconds(f.dir / "floor.bin");
    floor_seconds = std::min(floor_seconds, floor_write);
    floor_sync_seconds = std::min(floor_sync_seconds, floor_sync);
    durable_floor_seconds = std::min(durable_floor_seconds, floor_write + floor_sync);
  }
  state.counters["write_ms"] = 1000 * write_seconds;
  state.counters["floor_ms"] = 1000 * floor_seconds;
  state.counters["floor_sync_ms"] = 1000 * floor_sync_seconds;
  state.counters["loadavg_1m"] = bench_support::load_average();
  state.counters["FIGURE_disk_snapshot_vs_zstd"] = write_seconds / durable_floor_seconds;
  state.counters["disk_snapshot_vs_unsynced_write"] = write_seconds / floor_seconds;
}
BENCHMARK(bench_disk_snapshot)->Unit(benchmark::kMillisecond)->Iterations(3);

void bench_disk_load(benchmark::State& state) {
  Fixture& f = fixture();
  const auto target = f.dir / "load";
  std::filesystem::remove_all(target);
  std::filesystem::create_directories(target);
  if (!write_unified_columns(target, f.stores)) std::abort();
  double load_seconds = 0, scan_seconds = 0;
  for (auto _ : state) {
    dir_graph::DirGraph graph;
    auto start = Clock::now();
    if (!load_disk_column_stores(target, graph)) std::abort();
    load_seconds = seconds_since(start);

    start = Clock::now();
    auto text = read_file(target / "seg_000" / "columns_meta.json");
    auto records = parse_column_meta_json({reinterpret_cast<const char*>(text->data()), text->size()});
    auto file = storage::mapped::open_existing_file(target / "seg_000" / "columns.bin", storage::mapped::MapMode::kReadOnly);
    auto mapping = storage::mapped::Mapping::map(*file, *storage::mapped::file_size(*file), storage::mapped::MapMode::kReadOnly);
    const std::span<const std::uint8_t> bytes(mapping->data(), mapping->size());
    for (const auto& meta : *records) {
      if (!storage::mapped::validate_str_column(bytes, meta.row_count, meta.id_str_data, meta.id_str_offsets,
                                                meta.id_nulls, meta.type_name, "__id__") ||
          !storage::mapped::validate_str_column(bytes, meta.row_count, meta.title_data, meta.title_offsets,
                                                meta.title_nulls, meta.type_name, "__title__")) {
        std::abort();
      }
      for (const auto& col : meta.str_cols) {
        if (!storage::mapped::validate_str_column(bytes, meta.row_count, col.data, col.offsets, col.nulls,
                                                  meta.type_name, "str_col")) {
          std::abort();
        }
      }
    }
    scan_seconds = seconds_since(start);
  }
  state.counters["FIGURE_disk_load_vs_utf8_scan"] = load_seconds / scan_seconds;
}
BENCHMARK(bench_disk_load)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
