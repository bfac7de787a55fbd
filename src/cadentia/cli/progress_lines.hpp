#pragma once
#include <cstdint>

namespace cadentia::enrich {
struct EnrichProgress;
}
namespace cadentia::scan {
struct ScanProgress;
}

namespace cadentia::cli {

// Whether event `done` of `total` gets a progress line: every event of a short run, else
// about every hundredth, and at least every 500th; always the last one.
bool progress_line_due(std::uint64_t done, std::uint64_t total);

// Progress callback of a scan: "[scan] {stage} {done}/{total}" on standard error when due.
// Safe to call from any thread.
void stage_line(const scan::ScanProgress& event);

// Progress callback of an enrichment: "[enrich] {kind} {done}/{total}" on standard error
// when due (and for the first entity). Safe to call from any thread.
void enrich_line(const enrich::EnrichProgress& event);

}  // namespace cadentia::cli
