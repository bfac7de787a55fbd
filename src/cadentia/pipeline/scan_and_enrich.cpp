#include "cadentia/pipeline/scan_and_enrich.hpp"

#include <atomic>
#include <exception>
#include <future>
#include <thread>

#include "cadentia/enrich/api_key.hpp"
#include "cadentia/enrich/enrich_run.hpp"
#include "cadentia/enrich/http_client.hpp"
#include "cadentia/enrich/pass_loop.hpp"

namespace cadentia::pipeline {
namespace {

namespace fs = std::filesystem;
using error::CadentiaError;

CadentiaError enrich_failure(std::string message) { return CadentiaError{error::Enrich{std::move(message)}}; }

// Runs the pass loop on its own thread; the future holds its report, or the fault that
// ended the thread.
class EnrichThread {
 public:
  EnrichThread(const fs::path& root, const enrich::EnrichOptions& options, enrich::LastfmApi& api,
               const std::atomic<bool>& scan_finished) {
    std::packaged_task<enrich::PassLoopReport()> task([&root, &options, &api, &scan_finished] {
      enrich::PassLoopHooks hooks;
      hooks.run_pass = [&] { return enrich::enrich_library_with(root, options, api); };
      return enrich::run_enrich_passes(scan_finished, hooks);
    });
    result_ = task.get_future();
    thread_ = std::thread(std::move(task));
  }
  EnrichThread(const EnrichThread&) = delete;
  EnrichThread& operator=(const EnrichThread&) = delete;
  ~EnrichThread() {
    if (thread_.joinable()) thread_.join();
  }

  // Waits for the thread; nothing when it ended with a fault.
  std::optional<enrich::PassLoopReport> join() {
    thread_.join();
    try {
      return result_.get();
    } catch (...) {
      return std::nullopt;
    }
  }

 private:
  std::future<enrich::PassLoopReport> result_;
  std::thread thread_;
};

}  // namespace

std::expected<ScanEnrichReport, CadentiaError> scan_and_enrich_library_with(
    const fs::path& library_root, const scan::ScanOptions& scan_options, const enrich::EnrichOptions& enrich_options,
    enrich::LastfmApi& api, const ScanRunner& run_scan) {
  // Before the enrichment thread starts, which would otherwise write into a mistyped root.
  if (auto found = scan::check_library_root(library_root); !found) return std::unexpected(std::move(found.error()));
  std::atomic<bool> scan_finished{false};
  std::optional<EnrichThread> enrichment;
  try {
    enrichment.emplace(library_root, enrich_options, api, scan_finished);
  } catch (const std::system_error& failure) {
    return std::unexpected(enrich_failure(std::string("could not start the enrichment thread: ") + failure.what()));
  }
  std::expected<scan::ScanReport, CadentiaError> scanned = [&] {
    // The flag is set however the scan ends, a thrown fault included, or the enrichment
    // thread would wait for it forever while the fault unwinds into its join.
    struct Finish {
      std::atomic<bool>& flag;
      ~Finish() { flag = true; }
    } finish{scan_finished};
    return run_scan(library_root, scan_options);
  }();
  auto passes = enrichment->join();
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  if (!passes) return std::unexpected(enrich_failure("enrich loop panicked"));
  return ScanEnrichReport{std::move(*scanned), passes->report, std::move(passes->last_error)};
}

std::expected<ScanEnrichReport, CadentiaError> scan_and_enrich_library(const fs::path& library_root,
                                                                        const scan::ScanOptions& scan_options,
                                                                        const enrich::EnrichOptions& enrich_options) {
  auto key = enrich::api_key(library_root, enrich_options.api_key);
  if (!key) {
    auto scanned = scan::scan_library(library_root, scan_options);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    return ScanEnrichReport{std::move(*scanned), std::nullopt, std::nullopt};
  }
  enrich::LastfmHttpClient client(std::move(*key));
  return scan_and_enrich_library_with(library_root, scan_options, enrich_options, client, &scan::scan_library);
}

}  // namespace cadentia::pipeline
