#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace ombrel::graph::languages::cypher::executor::budget {

// The safety ceiling on rows and collection items of a query without max_work_units.
inline constexpr std::uint64_t kSafetyCeiling = 10'000'000;

// The failure of an operation `label` that holds `count` of `kind` ("rows" or "collection
// items") past the safety ceiling `limit`. Only formats; the caller decides count > limit.
std::string ceiling_message(std::uint64_t count, std::string_view kind, std::string_view label, std::uint64_t limit);

}  // namespace ombrel::graph::languages::cypher::executor::budget
