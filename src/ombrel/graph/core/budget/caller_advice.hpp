#pragma once
// The size refusals of a query as a front door shows them to a caller that sets no work or
// memory budget of its own.
#include <string>
#include <string_view>

#include "ombrel/graph/core/budget/memory_budget.hpp"

namespace ombrel::graph::core::budget {

// The advice for a caller of a tool that runs a stored query: the query is fixed, its arguments
// are not. A caller that wrote the query itself gets kNarrowAdvice.
inline constexpr std::string_view kStoredQueryAdvice =
    "This tool runs a stored query: narrow it through the tool's arguments where it takes any, or ask for less "
    "with a query of your own (a LIMIT, a WHERE, a count instead of the rows).";

// `message` as such a caller reads it: the safety ceiling's advice, which names max_work_units,
// and the memory budget's narrowing advice give way to `advice`; any other text stays as it is.
std::string with_caller_advice(std::string message, std::string_view advice);

}  // namespace ombrel::graph::core::budget
