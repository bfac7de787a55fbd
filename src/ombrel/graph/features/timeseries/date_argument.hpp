#pragma once
#include <expected>
#include <optional>
#include <string>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/features/timeseries/date_query.hpp"

namespace ombrel::graph::features::timeseries {

// A date argument of the timeseries functions: a period, or nothing for a null argument (an
// open end of a range).
using DateArgument = std::optional<DateQuery>;

// The date argument a value stands for: a String read as a date query, an Int64 as a year
// (-262143 to 262142, else "ts_*() invalid year: {}"), a DateTime as its day, Null as nothing.
// Any other kind fails, naming the value's debug form.
[[nodiscard]] std::expected<DateArgument, std::string> resolve_ts_date_arg(const datatypes::Value& value);

}  // namespace ombrel::graph::features::timeseries
