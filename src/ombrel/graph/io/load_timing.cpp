/*
 * Measures stages of a load on the steady clock, which changes of the system time do not move; a
 * timer left empty makes the later log call do nothing.
 */
#include "ombrel/graph/io/load_timing.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

namespace ombrel::graph::io {

StageTimer stage_timer() {
  if (std::getenv("OMBREL_LOAD_TIMING") == nullptr) return std::nullopt;
  return std::chrono::steady_clock::now();
}

void log_stage(std::string_view stage, const StageTimer& timer) {
  if (!timer) return;
  const auto elapsed = std::chrono::steady_clock::now() - *timer;
  const double ms = std::max(0.0, std::chrono::duration<double, std::milli>(elapsed).count());
  fmt::print(stderr, "[TIMING] stage={} dur_ms={:.1f}\n", stage, ms);
}

}  // namespace ombrel::graph::io
