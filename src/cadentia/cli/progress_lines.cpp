/*
 * Thins out progress events and prints the remaining ones to standard error, keeping no state
 * between calls.
 */
#include "cadentia/cli/progress_lines.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cadentia/cli/output.hpp"
#include "cadentia/enrich/enrich_report.hpp"
#include "cadentia/scan/scan_library.hpp"

namespace cadentia::cli {

bool progress_line_due(std::uint64_t done, std::uint64_t total) {
  // 250 events give step 2, 100000 give 500. Below 100 the division would yield 0, an invalid
  // divisor, hence the fixed 1.
  const std::uint64_t step = total < 100 ? 1 : std::min<std::uint64_t>(total / 100, 500);
  return done == total || done % step == 0;
}

void stage_line(const scan::ScanProgress& event) {
  if (!progress_line_due(event.done, event.total)) return;
  print_err(fmt::format("[scan] {} {}/{}\n", scan::stage_debug_name(event.stage), event.done, event.total));
}

void enrich_line(const enrich::EnrichProgress& event) {
  // Lets entity 1 through even when the step is larger.
  if (!progress_line_due(event.done, event.total) && event.done != 1) return;
  print_err(fmt::format("[enrich] {} {}/{}\n", enrich::debug_name(event.kind), event.done, event.total));
}

}  // namespace cadentia::cli
