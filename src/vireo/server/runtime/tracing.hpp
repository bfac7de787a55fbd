#pragma once

namespace vireo::server::runtime {

// The variable whose directives filter the process logger (see LogFilter).
inline constexpr const char* kLogFilterVariable = "VIREO_LOG";

// Installs, once per process, the logger that writes every vireo::log event passing the filter
// of VIREO_LOG as one line on standard error: "{stamp} {LEVEL} {target}: {message} {name=value …}",
// the stamp in UTC with microseconds, never coloured. The filter is read at installation. A
// second call, or a call after another sink was installed, changes nothing. Thread-safe.
void init_tracing();

}  // namespace vireo::server::runtime
