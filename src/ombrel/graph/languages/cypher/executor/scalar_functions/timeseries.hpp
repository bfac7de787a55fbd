#pragma once
#include <string_view>
#include <vector>

// The timeseries family of the scalar functions (CypherExecutor::eval_timeseries_fn): ts_at,
// ts_sum, ts_avg, ts_min, ts_max, ts_count, ts_first, ts_last, ts_delta and ts_series over the
// series a node carries.
namespace ombrel::graph::languages::cypher::executor::scalar_functions::timeseries {

// The names the family serves.
std::vector<std::string_view> served_names();

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::timeseries
