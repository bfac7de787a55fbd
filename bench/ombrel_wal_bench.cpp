// The write-ahead log and change capture: scanning a 256 MiB sidecar of 4 KiB frames beside
// reading the file and computing its CRC-32 (FIGURE_wal_scan_vs_crc_read, goal at most 1.5), and
// draining a journal of 100,000 node updates into the change-capture ring beside copying the
// journal's before-images (FIGURE_cdc_drain_vs_copy, goal at most 3), and the drain of twice the
// events beside the drain of as many (FIGURE_cdc_drain_growth_2x, goal at most 2.5).
// limit cdc_drain_vs_copy <= 3
// limit cdc_drain_growth_2x <= 2.5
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

// A graph of `updates` Track nodes behind a recording storage that captures into a ring of
// `capacity` events, and the journal of a statement that set every node's bpm.
struct DrainCase {
  dir_graph::DirGraph graph;
  std::vector<rec::RawOp> journal;
};

DrainCase drain_case(std::uint32_t updates, std::uint64_t capacity) {
  DrainCase c;
  const auto type = *c.graph.interner.get_or_intern("Track");
  const auto bpm = *c.graph.interner.get_or_intern("bpm");
  for (std::uint32_t i = 0; i < updates; ++i) {
    storage::PropertyMap map;
    map.emplace(bpm, Value::int64(i));
    (void)c.graph.backend.add_node(
        dir_graph::NodeData{Value::int64(i), Value::null(), type, storage::PropertyStorage(map)});
  }
  c.graph.backend = storage::backend::GraphBackend::recording(std::move(c.graph.backend), true, true);
  c.graph.cdc_log = cdc::CdcLog::create(capacity, cdc::Enrichment::Full).value();
  for (std::uint32_t i = 0; i < updates; ++i) {
    rec::BeforeImage image{{{bpm, Value::int64(i + 1)}}, std::nullopt, Value()};
    c.journal.push_back(rec::NodeUpsertOp{true, i, std::move(image)});
  }
  return c;
}

// Copies the journal's before-images into `images`, over the room of its last copy.
double copy_seconds(const std::vector<rec::RawOp>& journal, std::vector<rec::BeforeImage>& images) {
  images.clear();
  const auto start = Clock::now();
  for (const auto& op : journal) images.push_back(*std::get<rec::NodeUpsertOp>(op).before);
  benchmark::DoNotOptimize(images);
  return seconds_since(start);
}

// Hands the recording storage a copy of the journal, then drains it at commit.
double drain_seconds(DrainCase& c) {
  auto& ops = std::get<rec::RecordingGraph>(c.graph.backend.storage_mut()).ops;
  ops.clear();
  for (const auto& op : c.journal) {
    const auto& upsert = std::get<rec::NodeUpsertOp>(op);
    ops.push_back(rec::NodeUpsertOp{true, upsert.node, upsert.before});
  }
  const auto start = Clock::now();
  auto taken = cdc::drain_at_commit(c.graph);
  benchmark::DoNotOptimize(taken);
  return seconds_since(start);
}

// Untimed rounds before the timed ones, so that both sides write into memory they wrote before,
// as in a stream of commits: the copy into the room of its last copy, the drain into the batch
// that left the ring. The ring lets go of a batch only at the commit after the next, so two.
constexpr int kWarmRounds = 2;

// The figure: the drain of a journal of kUpdates node updates into a ring of the default
// capacity, which builds the newest 65,536 events and numbers the rest, beside a copy of the
// same journal's before-images.
void bench_cdc_drain(benchmark::State& state) {
  auto c = drain_case(kUpdates, cdc::kDefaultCapacity);
  std::vector<rec::BeforeImage> images;
  for (int round = 0; round < kWarmRounds; ++round) {
    (void)copy_seconds(c.journal, images);
    (void)drain_seconds(c);
  }
  double drain = 0;
  double copy = 0;
  for (auto _ : state) {
    copy += copy_seconds(c.journal, images);
    drain += drain_seconds(c);
  }
  state.counters["FIGURE_cdc_drain_vs_copy"] = drain / copy;
  state.counters["drain_ms"] = 1000 * drain / static_cast<double>(state.iterations());
  state.counters["copy_ms"] = 1000 * copy / static_cast<double>(state.iterations());
}
BENCHMARK(bench_cdc_drain)->Unit(benchmark::kMillisecond)->Iterations(5);

// The drain's growth: twice the events, every one of them built, beside as many as the figure
// builds; about 2 when the drain's cost grows with its events alone.
void bench_cdc_drain_growth(benchmark::State& state) {
  constexpr std::uint32_t kEvents = 65'536;
  auto once = drain_case(kEvents, 2 * kEvents);
  auto twice = drain_case(2 * kEvents, 2 * kEvents);
  for (int round = 0; round < kWarmRounds; ++round) {
    (void)drain_seconds(once);
    (void)drain_seconds(twice);
  }
  double once_seconds = 0;
  double twice_seconds = 0;
  for (auto _ : state) {
    once_seconds += drain_seconds(once);
    twice_seconds += drain_seconds(twice);
  }
  state.counters["FIGURE_cdc_drain_growth_2x"] = twice_seconds / once_seconds;
}
BENCHMARK(bench_cdc_drain_growth)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
