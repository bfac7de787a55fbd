// The write-ahead log and change capture: scanning a 256 MiB sidecar of 4 KiB frames beside
// reading the file and computing its CRC-32 (FIGURE_wal_scan_vs_crc_read, goal at most 1.5), and
// draining a journal of 100,000 node updates into the change-capture ring beside copying the
// journal's before-images (FIGURE_cdc_drain_vs_copy, goal at most 3).
// limit cdc_drain_vs_copy <= 3
// limit wal_scan_vs_crc_read <= 1.5
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "ombrel/graph/cdc/commit_drain.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/wal/wal_sidecar.hpp"

namespace {

using ombrel::datatypes::Value;
using namespace ombrel::graph;
namespace rec = storage::recording;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSidecarBytes = std::size_t{256} << 20;
constexpr std::size_t kFrameBytes = 4096;
constexpr std::uint32_t kUpdates = 100'000;

void put_varint(std::vector<std::uint8_t>& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// One frame of exactly kFrameBytes: an ontology definition padded to fill it.
std::vector<std::uint8_t> frame(std::uint64_t lsn) {
  std::vector<std::uint8_t> payload;
  put_varint(payload, lsn);
  payload.push_back(0x01);
  payload.push_back(0x09);
  const std::size_t text = kFrameBytes - 8 - payload.size() - 2;
  put_varint(payload, text);
  payload.resize(payload.size() + text, 'x');
  std::vector<std::uint8_t> out(8);
  const auto n = static_cast<std::uint32_t>(payload.size());
  const auto crc = wal::crc32(payload);
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<std::uint8_t>(n >> (8 * i));
    out[4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::filesystem::path write_sidecar() {
  const auto path = std::filesystem::temp_directory_path() / ("ombrel_wal_bench_" + std::to_string(::getpid()));
  std::ofstream out(path, std::ios::binary);
  out.write("OWAL\x07", 5);
  for (std::uint64_t lsn = 1; lsn * kFrameBytes <= kSidecarBytes; ++lsn) {
    const auto bytes = frame(lsn);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  return path;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double scan_seconds(const std::filesystem::path& path, std::uint64_t length, wal::FrameDecode decode) {
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY);
  wal::BufferedReader in(fd);
  auto scan = wal::scan_frames(in, length, decode);
  ::close(fd);
  benchmark::DoNotOptimize(scan);
  if (!scan || scan->warning) std::fprintf(stderr, "the sidecar did not scan cleanly\n");
  return seconds_since(start);
}

// The figure is the check every save and load runs (frames verified, sequence numbers kept);
// kept_frames_vs_crc_read also builds and keeps every frame's operations.
void bench_wal_scan(benchmark::State& state) {
  const auto path = write_sidecar();
  const auto length = std::filesystem::file_size(path);
  double check_seconds = 0;
  double keep_seconds = 0;
  double crc_seconds = 0;
  std::vector<std::uint8_t> chunk(1 << 20);
  for (auto _ : state) {
    check_seconds += scan_seconds(path, length, wal::FrameDecode::Check);
    keep_seconds += scan_seconds(path, length, wal::FrameDecode::Keep);

    const auto start = Clock::now();
    const int raw = ::open(path.c_str(), O_RDONLY);
    std::uint32_t crc = 0;
    for (ssize_t n; (n = ::read(raw, chunk.data(), chunk.size())) > 0;) {
      crc ^= wal::crc32(std::span(chunk.data(), static_cast<std::size_t>(n)));
    }
    ::close(raw);
    benchmark::DoNotOptimize(crc);
    crc_seconds += seconds_since(start);
  }
  std::filesystem::remove(path);
  state.counters["FIGURE_wal_scan_vs_crc_read"] = check_seconds / crc_seconds;
  state.counters["kept_frames_vs_crc_read"] = keep_seconds / crc_seconds;
}
BENCHMARK(bench_wal_scan)->Unit(benchmark::kMillisecond)->Iterations(3);

void bench_cdc_drain(benchmark::State& state) {
  dir_graph::DirGraph graph;
  const auto type = *graph.interner.get_or_intern("Track");
  const auto bpm = *graph.interner.get_or_intern("bpm");
  for (std::uint32_t i = 0; i < kUpdates; ++i) {
    storage::PropertyMap map;
    map.emplace(bpm, Value::int64(i));
    (void)graph.backend.add_node(dir_graph::NodeData{Value::int64(i), Value::null(), type, storage::PropertyStorage(map)});
  }
  graph.backend = storage::backend::GraphBackend::recording(std::move(graph.backend), true, true);
  graph.cdc_log = cdc::CdcLog::create(cdc::kDefaultCapacity, cdc::Enrichment::Full).value();
  std::vector<rec::RawOp> journal;
  for (std::uint32_t i = 0; i < kUpdates; ++i) {
    journal.push_back(rec::NodeUpsertOp{true, i, rec::BeforeImage{{{bpm, Value::int64(i + 1)}}, std::nullopt, Value()}});
  }
  double drain_seconds = 0;
  double copy_seconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::vector<rec::BeforeImage> images;
    images.reserve(journal.size());
    for (const auto& op : journal) images.push_back(*std::get<rec::NodeUpsertOp>(op).before);
    benchmark::DoNotOptimize(images);
    copy_seconds += seconds_since(start);

    auto& ops = std::get<rec::RecordingGraph>(graph.backend.storage_mut()).ops;
    ops.clear();
    for (const auto& op : journal) ops.push_back(rec::NodeUpsertOp{true, std::get<rec::NodeUpsertOp>(op).node, std::get<rec::NodeUpsertOp>(op).before});
    start = Clock::now();
    auto taken = cdc::drain_at_commit(graph);
    benchmark::DoNotOptimize(taken);
    drain_seconds += seconds_since(start);
  }
  state.counters["FIGURE_cdc_drain_vs_copy"] = drain_seconds / copy_seconds;
  state.counters["drain_ms"] = 1000 * drain_seconds / static_cast<double>(state.iterations());
  state.counters["copy_ms"] = 1000 * copy_seconds / static_cast<double>(state.iterations());
}
BENCHMARK(bench_cdc_drain)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
