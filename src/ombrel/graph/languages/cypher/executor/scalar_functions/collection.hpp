#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The collection family of the scalar functions (CypherExecutor::eval_collection_fn): size,
// length, coalesce, reverse, head, last and range.
namespace ombrel::graph::languages::cypher::executor::scalar_functions::collection {

// The lower-case names the family serves.
std::vector<std::string_view> served_names();

// range() lists at most this many elements: 256 MiB at the 32 bytes one element is reckoned at.
inline constexpr std::uint64_t kRangeElementLimit = std::uint64_t{1} << 23;

// How many elements range(start, end, step) lists for a step other than 0: none when the step
// points away from the end; nothing when the count does not fit 64 bits.
std::optional<std::uint64_t> range_length(std::int64_t start, std::int64_t end, std::int64_t step);

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::collection
