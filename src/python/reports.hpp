#pragma once
#include "python/python_ref.hpp"

#include <chrono>

namespace cadentia::enrich {
struct EnrichReport;
}
namespace cadentia::scan {
struct ScanReport;
}
namespace cadentia::pipeline {
struct ScanEnrichReport;
}

namespace cadentia::python {

// A duration as a float number of seconds.
PyRef seconds_float(std::chrono::nanoseconds elapsed);

// The scan report as a dict, keys in the report's order ("failed" as a list of
// (path, message) tuples); null with the interpreter's error set when building it fails.
PyRef report_to_dict(const scan::ScanReport& report);

// The enrichment report as a dict, keys in the report's order; null with the
// interpreter's error set when building it fails.
PyRef enrich_report_to_dict(const enrich::EnrichReport& report);

// {"scan": ..., "enrich": ... or None, "enrich_error": the last failed enrichment pass's
// text or None}; null with the interpreter's error set when building it fails.
PyRef scan_enrich_report_to_dict(const pipeline::ScanEnrichReport& report);

}  // namespace cadentia::python
