#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace ombrel::graph::core::parallel {

// The worker count of the query pool from the text of OMBREL_QUERY_THREADS (none when the
// variable is unset or not UTF-8): the number it holds when that is above zero, else
// `processors` (the processors available to the process, none when unknown), else 1. A number
// is, after trimming Unicode white space, an optional "+" and ASCII digits that fit 64 bits.
std::size_t query_worker_count(std::optional<std::string_view> variable, std::optional<std::size_t> processors);

// query_worker_count of this process's environment and processor count.
std::size_t configured_query_worker_count();

}  // namespace ombrel::graph::core::parallel
