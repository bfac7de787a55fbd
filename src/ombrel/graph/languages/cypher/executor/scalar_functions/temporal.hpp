#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/calendar.hpp"

namespace ombrel::graph::languages::cypher::executor::scalar_functions::temporal {

// `date` moved by `months` calendar months, a day past the end of the target month becoming
// its last day (January 31 + 1 month is February 28 or 29). Nothing when |months| >= 2^31 or
// the result leaves the supported years.
std::optional<datatypes::Date> checked_shift_months(datatypes::Date date, std::int64_t months);

// Adds amount × factor to `accumulator`, both steps checked for signed 64-bit overflow. On
// overflow the accumulator is unchanged and the result is "duration() {unit} component overflow".
[[nodiscard]] std::expected<void, std::string> checked_component_add(std::int64_t& accumulator, std::int64_t amount,
                                                                     std::int64_t factor, std::string_view unit);

// The lower-case names the temporal family (CypherExecutor::eval_temporal_fn) serves, the
// alias datediff included.
std::vector<std::string_view> served_names();

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::temporal
