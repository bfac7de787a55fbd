#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "cadentia/enrich/enrich_report.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::enrich {

// The outcome of the passes run beside a scan.
struct PassLoopReport {
  // Fetched and failed summed over the passes; skipped as the last successful pass left them.
  EnrichReport report;
  // The error of the final pass; none when it succeeded (earlier passes' failures are
  // repaired by the passes after them).
  std::optional<error::CadentiaError> last_error;
  std::uint64_t passes = 0;
};

// What the pass loop runs and waits with; tests replace the sleep and the clock.
struct PassLoopHooks {
  std::function<std::expected<EnrichReport, error::CadentiaError>()> run_pass;
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: this thread sleeps
  std::function<std::chrono::steady_clock::time_point()> monotonic;  // empty: the steady clock
};

// Repeats enrichment passes while a scan runs: a pass, then (unless `scan_finished` is set) a
// wait of up to 60 seconds in sleeps of 250 ms that ends early once the flag is set, then the
// next pass; once the flag is seen after a pass, one final pass. The loop goes on after a
// failed pass; last_error tells whether the final one failed.
PassLoopReport run_enrich_passes(const std::atomic<bool>& scan_finished, const PassLoopHooks& hooks);

}  // namespace cadentia::enrich
