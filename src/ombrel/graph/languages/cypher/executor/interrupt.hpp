#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ombrel/graph/storage/walk_types.hpp"

namespace ombrel::graph::languages::cypher::executor {

// The failure of a query past its deadline: one line, with the ways to allow a longer run.
inline constexpr std::string_view kQueryTimeoutMessage =
    "Query timed out. Hints: anchor the query with MATCH (n {id: ...}) or a pattern property matching an indexed "
    "column (e.g. MATCH (n {label: 'X'})). To allow a longer run, raise this call's deadline \u2014 timeout_ms=N in "
    "Python and in the MCP cypher_query tool, --timeout-ms N on the CLI, or om.set_default_timeout(ms) for every "
    "later Python query on that graph; 0 means no deadline.";
// The failure of a query whose cancel flag was set.
inline constexpr std::string_view kQueryCancelledMessage = "Query cancelled";

// The iterations between two checks of a loop's periodic interrupt check.
inline constexpr std::uint64_t kInterruptCheckStride = 4096;

// What a query's long loops check to stop early, borrowed from the executor.
struct InterruptContext {
  storage::Deadline deadline;                // none: no deadline
  const std::atomic<bool>* cancel = nullptr;  // set by another thread to cancel; null: no flag
};

// Fails with the timeout text when the deadline lies strictly before `now`, else with
// "Query cancelled" when the cancel flag is set or the calling thread's caller stop check asks
// to stop (storage::stop_requested); succeeds otherwise. Changes nothing.
[[nodiscard]] std::expected<void, std::string> check_interrupt_at(const InterruptContext& context,
                                                                  std::chrono::steady_clock::time_point now);

// check_interrupt_at with the monotonic clock's reading, taken only when a deadline is set.
[[nodiscard]] std::expected<void, std::string> check_interrupt(const InterruptContext& context);

// check_interrupt in the form a parallel region's check takes: the stop text, or nothing.
struct RegionInterruptCheck {
  const InterruptContext& interrupt;
  std::optional<std::string> operator()() const {
    auto passed = check_interrupt(interrupt);
    if (passed) return std::nullopt;
    return std::move(passed.error());
  }
};

}  // namespace ombrel::graph::languages::cypher::executor
