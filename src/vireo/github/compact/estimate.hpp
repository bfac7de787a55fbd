#pragma once
#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace vireo::github::compact {

// Threads estimated at this many bytes or fewer fit the compaction budget.
inline constexpr std::uint64_t kBudgetBytes = 54'000;

// The estimated size of `value` written as JSON, by one walk instead of a serialisation:
// null 4, true 4, false 5, a number its JSON text, a string its bytes + 2, an array
// 2 + (estimate + 1) per element, an object 2 + (key bytes + estimate + 4) per entry.
std::uint64_t estimate_json_size(const nlohmann::json& value);

}  // namespace vireo::github::compact
