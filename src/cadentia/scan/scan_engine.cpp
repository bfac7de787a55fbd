/*
 * Runs a whole library scan and settles what is kept when it ends early. scan_library_with checks
 * the root and the cache, discovers the files, then hands them to run_scan_threads, where a
 * coordinator on the calling thread and a set of workers share one locked ScanState. Once the
 * threads have been joined, the state is taken out and used without a lock. A finished scan saves
 * its entries and failures and becomes a report, while a stopped one goes through save_unfinished.
 */
#include <sched.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cadentia/progress/progress_writer.hpp"
#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/detail/analysis_worker.hpp"
#include "cadentia/scan/detail/coordinator.hpp"
#include "cadentia/scan/detail/job_channel.hpp"
#include "cadentia/scan/detail/memory_budget.hpp"
#include "cadentia/scan/detail/scan_context.hpp"
#include "cadentia/scan/detail/scan_state.hpp"
#include "cadentia/scan/discovery.hpp"
#include "cadentia/scan/progress_snapshot.hpp"
#include "cadentia/scan/scan_library.hpp"
#include "cadentia/text/utf8.hpp"

namespace cadentia::scan {
namespace {

using error::CadentiaError;
using detail::ScanContext;
using detail::ScanState;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

CadentiaError cache_error(std::string text) { return CadentiaError{error::Cache{std::move(text)}}; }

// Counts the processors this process may run on, which can be fewer than the machine has, for
// example under taskset. The result is at least 1; a failed call gives 4.
std::size_t available_processors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return 4;
}

// The first unexpected fault of a scan thread. Thread-safe.
class ThreadFaults {
 public:
  // Runs `body`, keeping what it throws instead of letting it end the process.
  template <class Body>
  void guard(Body&& body) {
    // An exception that leaves a std::thread's function ends the process through std::terminate,
    // so each thread body runs inside this guard.
    try {
      body();
    } catch (const std::exception& e) {
      record(e.what());
    } catch (...) {
      record("unknown fault");
    }
  }
  std::optional<std::string> first() {
    const std::lock_guard lock(mutex_);
    return first_;
  }

 private:
  void record(std::string what) {
    const std::lock_guard lock(mutex_);
    // Later faults are dropped; only the first one to get the lock is reported.
    if (!first_) first_ = std::move(what);
  }
  std::mutex mutex_;
  std::optional<std::string> first_;  // guarded by mutex_
};

// Runs the workers and the coordinator; returns once every thread has stopped.
std::expected<void, CadentiaError> run_scan_threads(std::span<const std::filesystem::path> files,
                                                    const std::filesystem::path& root, const Analyzer& analyzer,
                                                    const ScanContext& context, std::size_t worker_count,
                                                    std::uint64_t memory_budget) {
  detail::JobChannel jobs(worker_count);
  detail::MemoryBudget budget(memory_budget > 0 ? memory_budget : detail::default_memory_budget());
  ThreadFaults faults;
  // Starts out as success and stays so if the coordinator throws, which is why `faults` is
  // consulted before this value is returned.
  std::expected<void, CadentiaError> coordinated;
  std::vector<std::thread> workers;
  // The guard also covers starting the threads. If the third of 8 cannot be created, the
  // coordinator is skipped, yet the two already running are still joined below; destroying a
  // joinable std::thread would end the process.
  faults.guard([&] {
    for (std::size_t i = 0; i < worker_count; ++i)
      workers.emplace_back(
          [&] { faults.guard([&] { detail::run_analysis_worker(jobs, analyzer, context, budget); }); });
    coordinated = detail::run_coordinator(files, root, context, jobs);
  });
  // Reached after a fault too, so the channel is closed before the joins on every path.
  jobs.close();
  for (std::thread& worker : workers) worker.join();
  if (auto fault = faults.first()) return std::unexpected(cache_error("scan thread ended abnormally: " + *fault));
  return coordinated;
}

// Moves the failure and damage lists out of `state`, so anything that counts them must run first.
// The migrated count and the elapsed time are left for the callers to fill in.
ScanReport report_of(ScanState& state, std::size_t total) {
  // Paths compare by component, so `a/z.mp3` comes before `a b/c.mp3`, though plain text order
  // would put the space before the slash. The message settles ties, which keeps the order
  // independent of thread timing.
  std::sort(state.failures.begin(), state.failures.end(), [](const ScanFailure& a, const ScanFailure& b) {
    return a.path != b.path ? a.path < b.path : a.message < b.message;
  });
  ScanReport report;
  report.total_files = total;
  report.analyzed = state.analyzed;
  report.reused_hash_match = state.reused_hash;
  report.reused_stat_match = state.reused_stat;
  report.damaged_records = state.damaged_records;
  report.failed = std::move(state.failures);
  std::sort(state.damaged_files.begin(), state.damaged_files.end(),
            [](const DamagedFile& a, const DamagedFile& b) { return a.path < b.path; });
  report.damaged_files = std::move(state.damaged_files);
  return report;
}

// A scan that stops early keeps what it settled: the previous index with its entries laid
// over; `why` it stopped stays the error reported. A cancelled scan's progress file then reads
// as finished, with the counts reached.
CadentiaError save_unfinished(const ScanContext& context, const ScanState& state, CadentiaError why) {
  // Saving state.entries alone would lose the index entries of files this scan had not reached.
  auto saved = context.cache.save_index(detail::merged_index(context.previous, state.entries));
  if (!context.cancelled()) return why;
  // Only a cancelled scan gets here. A failed save then takes the place of `why`, and no "done"
  // snapshot is written.
  if (!saved) return std::move(saved.error());
  detail::write_stage_snapshot(context, state, "done");
  return why;
}

}  // namespace

std::expected<void, CadentiaError> check_library_root(const std::filesystem::path& root) {
  std::error_code ec;
  if (std::filesystem::is_directory(root, ec)) return {};
  // `ec` is clear when the root exists but is, say, a regular file; the error needs a code all the
  // same.
  const auto code = ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
  return std::unexpected(CadentiaError{error::Io{code, "no such folder: " + text::display_path(root)}});
}

std::string_view stage_debug_name(ScanStage stage) {
  switch (stage) {
    case ScanStage::kWalk: return "Walk";
    case ScanStage::kHash: return "Hash";
    case ScanStage::kAnalyze: return "Analyze";
    case ScanStage::kDone: return "Done";
  }
  // Reached only by a value outside the enumerators. Without a default label, compilers can warn
  // when a new stage is not handled above.
  return "Walk";
}

std::expected<ScanReport, CadentiaError> scan_library_with(const std::filesystem::path& root,
                                                           const ScanOptions& options, const Analyzer& analyzer,
                                                           const ScanEngineSettings& settings) {
  const Clock monotonic = settings.monotonic ? settings.monotonic : Clock(&std::chrono::steady_clock::now);
  const auto start = monotonic();
  // The real-time stamp goes into the progress file, while `start` serves the elapsed time, which
  // a change of the system clock must not distort.
  const std::int64_t started_unix = unix_now();
  if (auto found = check_library_root(root); !found) return std::unexpected(std::move(found.error()));
  const cache::Cache cache(root);
  auto index = cache.load_index_file();
  if (!index) return std::unexpected(std::move(index.error()));
  const RememberedFailures remembered(load_failed_files(cache));
  // Checked before the walk and the analysis, so an unwritable cache fails at once and not after
  // the long work.
  if (auto writable = cache.check_writable(); !writable) return std::unexpected(std::move(writable.error()));
  cache.sweep_dead_writer_temps();
  progress::ProgressWriter writer(cache.dir() / "scan_progress.json", std::chrono::seconds(1), monotonic);
  const std::vector<std::filesystem::path> files = discover_mp3s(root);
  if (options.progress) options.progress(ScanProgress{files.size(), files.size(), ScanStage::kWalk});

  ScanState initial;
  initial.last_checkpoint = monotonic();
  detail::SharedScanState state(std::move(initial));
  // The context gets the bare pointer of the cancel flag, null when there is none; `options` keeps
  // the flag alive for the whole call.
  const ScanContext context{cache,          state,         writer,       options.progress, index->entries, remembered,
                            options.features, files.size(), started_unix, monotonic,        options.cancel.get()};
  if (auto locked = state.lock()) detail::write_stage_snapshot(context, **locked, "walk");

  const std::size_t workers = settings.workers > 0 ? settings.workers : available_processors();
  auto ran = run_scan_threads(files, root, analyzer, context, workers, settings.memory_budget);
  std::optional<ScanState> final_state = state.take();
  // Without a state there is nothing to save. An error from the threads takes precedence over the
  // general message.
  if (!final_state) return std::unexpected(ran ? cache_error("scan state poisoned") : std::move(ran.error()));
  if (!ran) return std::unexpected(save_unfinished(context, *final_state, std::move(ran.error())));
  // Asked even when the threads ended without error, so a cancel that arrives after the last file
  // still makes the scan count as cancelled.
  if (context.cancelled())
    return std::unexpected(save_unfinished(context, *final_state, cache_error("scan cancelled")));

  // Saved without the merge that save_unfinished does, so previous entries this scan did not take
  // up drop out of the index.
  if (auto saved = cache.save_index(final_state->entries); !saved) return std::unexpected(std::move(saved.error()));
  // Only a finished scan has met every file: an unfinished one leaves the failures it found before.
  if (auto saved = save_failed_files(cache, final_state->lasting_failures); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  if (options.progress) options.progress(ScanProgress{files.size(), files.size(), ScanStage::kDone});
  // Has to precede report_of, which empties the lists this state holds.
  detail::write_stage_snapshot(context, *final_state, "done");
  ScanReport report = report_of(*final_state, files.size());
  report.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(monotonic() - start);
  return report;
}

}  // namespace cadentia::scan
