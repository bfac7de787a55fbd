// Shared support benchmarks. FIGURE_blake3_vs_b3sum: one-thread BLAKE3 over a
// 256 MiB buffer, divided by `b3sum --num-threads 1` over the same bytes in a file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/hash/blake3.hpp"

namespace {

constexpr std::size_t kBufferBytes = std::size_t{256} << 20;

std::vector<std::uint8_t> make_buffer() {
  std::vector<std::uint8_t> bytes(kBufferBytes);
  // 251 doesn't divide any power of two, so neighbouring 1024-byte chunks differ: byte 1024 holds
  // 1024 % 251 = 20, where byte 0 holds 0.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

// Runs b3sum on `path` and returns its digest line (empty when it cannot run).
std::string run_b3sum(const std::filesystem::path& path) {
  // The quotes keep a path with spaces in one piece, and --no-names leaves only the digest to
  // compare. If the tool is missing, the shell's message goes to /dev/null and the output stays
  // empty.
  const std::string command = "b3sum --num-threads 1 --no-names '" + path.string() + "' 2>/dev/null";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    // This waits for the child to end, so a timed call covers its whole run.
    pclose(pipe);
  }
  // The trailing newline would make the comparison with blake3_hex fail.
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void bench_blake3_vs_b3sum(benchmark::State& state) {
  const auto bytes = make_buffer();
  const auto path = std::filesystem::temp_directory_path() / ("blake3_bench_" + std::to_string(getpid()));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string ours_digest = common::hash::blake3_hex(bytes);
  // Equal digests show that both sides hash the same bytes. An empty string from a missing tool
  // differs too, so one test covers both cases.
  if (run_b3sum(path) != ours_digest) {
    state.SkipWithError("b3sum missing or digests differ");
    std::filesystem::remove(path);
    return;
  }
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(common::hash::blake3(bytes));
    ours += seconds_since(start);
    start = std::chrono::steady_clock::now();
    // This time includes starting the shell and the tool and reading the file, while the other
    // side hashes a buffer already in memory.
    benchmark::DoNotOptimize(run_b3sum(path));
    theirs += seconds_since(start);
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBufferBytes));
  // The times are sums over all iterations, so the bytes are multiplied by the iteration count as
  // well. Five passes are 1,342,177,280 bytes; in 0.5 s that is about 2.68 GB/s, counted in
  // decimal gigabytes.
  state.counters["ours_GBps"] = static_cast<double>(state.iterations() * kBufferBytes) / ours / 1e9;
  state.counters["b3sum_GBps"] = static_cast<double>(state.iterations() * kBufferBytes) / theirs / 1e9;
  // A ratio of times, so a value below 1 means the in-process hash took less time.
  state.counters["FIGURE_blake3_vs_b3sum"] = ours / theirs;
}
BENCHMARK(bench_blake3_vs_b3sum)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
