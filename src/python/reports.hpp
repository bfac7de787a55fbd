#pragma once
#include "python/python_ref.hpp"

#include <chrono>

namespace cadentia::enrich {
struct EnrichReport;
}

namespace cadentia::python {

// A duration as a float number of seconds.
PyRef seconds_float(std::chrono::nanoseconds elapsed);

// The enrichment report as a dict, keys in the report's order; null with the
// interpreter's error set when building it fails.
PyRef enrich_report_to_dict(const enrich::EnrichReport& report);

}  // namespace cadentia::python
