#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace cadentia::scan {
struct ScanProgressSnapshot;
}
namespace cadentia::enrich {
struct EnrichProgressSnapshot;
}

namespace cadentia::cli {

// A snapshot older than this many seconds is stale: its writer is taken to be gone.
inline constexpr std::int64_t kStaleAfterSeconds = 121;

// A short duration: "59s", "1m01s", "2h02m"; a negative value as itself and "s".
std::string human_secs(std::int64_t seconds);

// A duration with two decimals in the largest fitting unit: "83.46s", "250.00ms", "3.00µs", "5.00ns".
std::string elapsed_text(std::chrono::nanoseconds elapsed);

// One line (no line feed) describing a scan snapshot at time `now` (Unix seconds).
std::string scan_progress_human(const scan::ScanProgressSnapshot& snapshot, std::int64_t now);
std::string enrich_progress_human(const enrich::EnrichProgressSnapshot& snapshot, std::int64_t now);

// The snapshot's fields and derived values as one compact JSON object, members sorted by name.
std::string scan_progress_json(const scan::ScanProgressSnapshot& snapshot, std::int64_t now);
std::string enrich_progress_json(const enrich::EnrichProgressSnapshot& snapshot, std::int64_t now);

}  // namespace cadentia::cli
