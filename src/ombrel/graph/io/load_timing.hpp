#pragma once
#include <chrono>
#include <optional>
#include <string_view>

namespace ombrel::graph::io {

using StageTimer = std::optional<std::chrono::steady_clock::time_point>;

// Now, when OMBREL_LOAD_TIMING is set (to any value); none otherwise.
StageTimer stage_timer();
// "[TIMING] stage={stage} dur_ms={ms}" on standard error, the milliseconds since the timer
// started with one decimal; nothing without a timer.
void log_stage(std::string_view stage, const StageTimer& timer);

}  // namespace ombrel::graph::io
