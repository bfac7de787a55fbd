#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"

namespace ombrel::graph::languages::cypher::executor {

// check_interrupt for a loop at iteration `counter`: only on the first iteration and every
// 4096th after it, so that the clock is never read per row; succeeds at once otherwise.
[[nodiscard]] std::expected<void, std::string> check_interrupt_periodic(const InterruptContext& context,
                                                                        std::uint64_t counter);

}  // namespace ombrel::graph::languages::cypher::executor
