#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "cadentia/enrich/enrich_report.hpp"
#include "cadentia/error/cadentia_error.hpp"
#include "cadentia/scan/scan_library.hpp"

namespace cadentia::enrich {
class LastfmApi;
}

namespace cadentia::pipeline {

// The outcome of a scan with enrichment beside it.
struct ScanEnrichReport {
  scan::ScanReport scan;
  // Absent when no Last.fm API key could be resolved.
  std::optional<enrich::EnrichReport> enrich;
  // The error of the final enrichment pass, so a failing enrichment is never reported as a
  // quiet success; absent when it succeeded.
  std::optional<error::CadentiaError> enrich_error;
};

// Scans the library on this thread while a second thread enriches it from Last.fm in
// repeated passes, with one final pass after the scan. Without an API key this is a plain
// scan. Fails with the scan's error, or Enrich "enrich loop panicked" when the enrichment
// thread died of an internal fault.
[[nodiscard]] std::expected<ScanEnrichReport, error::CadentiaError> scan_and_enrich_library(
    const std::filesystem::path& library_root, const scan::ScanOptions& scan_options,
    const enrich::EnrichOptions& enrich_options);

// The same with any Last.fm client and scan: `run_scan` runs the scan on this thread.
using ScanRunner =
    std::function<std::expected<scan::ScanReport, error::CadentiaError>(const std::filesystem::path&,
                                                                        const scan::ScanOptions&)>;
[[nodiscard]] std::expected<ScanEnrichReport, error::CadentiaError> scan_and_enrich_library_with(
    const std::filesystem::path& library_root, const scan::ScanOptions& scan_options,
    const enrich::EnrichOptions& enrich_options, enrich::LastfmApi& api, const ScanRunner& run_scan);

}  // namespace cadentia::pipeline
