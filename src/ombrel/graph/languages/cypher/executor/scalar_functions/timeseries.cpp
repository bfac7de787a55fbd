/*
 * Answers the ts_* calls from one channel of the series a node carries. The handlers turn their
 * first argument into a Channel, which only views the graph's data. The aggregates and ts_series
 * then go through select_range, where optional dates become a half-open range of key positions;
 * ts_first, ts_last, ts_at and ts_delta pick single positions instead. Bad arguments and absent
 * series or channels come back as failures, while a missing observation is skipped or becomes
 * Null. No state is kept between calls.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/timeseries.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/features/timeseries/date_argument.hpp"
#include "ombrel/graph/features/timeseries/key_lookup.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/detail/family_table.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/call_failure.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Date;
using features::timeseries::DateArgument;
using features::timeseries::KeyRange;
using scalar_functions::detail::Call;
using scalar_functions::detail::NamedHandler;
using scalar_functions::detail::Value;
using scalar_functions::detail::ValueOutcome;

using scalar_functions::shared::fail;

// Only finite values are observations; NaN and the infinities count as missing.
bool observed(double value) { return std::isfinite(value); }

// One channel of a node's series. A stored channel shorter than its keys leaves the positions
// past its end without observations; values past the last key belong to no date.
struct Channel {
  // Views into the node's stored series, not copies: a Channel may be used only while the graph
  // keeps that series unchanged.
  std::span<const Date> keys;
  std::span<const double> values;  // at most one per key

  // Accepts a key position without a prior check against the values: with 5 keys and 3 values,
  // position 4 gives none instead of reading past the end.
  std::optional<double> observation(std::size_t position) const {
    if (position >= values.size() || !observed(values[position])) return std::nullopt;
    return values[position];
  }
  // The values at the positions of `range` that the channel holds.
  std::span<const double> values_in(KeyRange range) const {
    // Both ends are cut to the values held, so subspan never starts past the end and, as long as
    // lo <= hi, the length cannot wrap below zero. With 3 values, the range [1, 5) gives 2 of them
    // and [4, 6) gives none.
    const std::size_t lo = std::min(range.lo, values.size());
    return values.subspan(lo, std::min(range.hi, values.size()) - lo);
  }
};

// Text for the channel-not-found error, in the map's own order. The bracket alone has size 1, so a
// greater size means that a name precedes and a comma is due; no channels give "[]".
std::string channel_names(const schema::NodeTimeseries& series) {
  std::string names = "[";
  for (const auto& [name, values] : series.channels) {
    if (names.size() > 1) names += ", ";
    names += fmt::format("\"{}\"", name);
  }
  return names + "]";
}

// The channel the first argument names, read from its syntax (it is not evaluated).
Outcome<Channel> resolve_timeseries_channel(const Call& call) {
  // front() needs at least one argument, so callers check the arity before they come here. The
  // checks below go from the syntax to the node, its series, the channel and the type's
  // configuration, and the first that fails decides the message.
  const auto* access = std::get_if<ast::Expression::PropertyAccess>(&call.args.front().kind);
  if (access == nullptr) return fail("ts_*() first argument must be a property access (e.g. n.channel)");
  const std::uint32_t* node = call.row.nodes.get(access->variable);
  if (node == nullptr) return fail(fmt::format("ts_*(): variable '{}' is not bound to a node", access->variable));
  const dir_graph::DirGraph& graph = call.executor.graph;
  const auto series = graph.node_timeseries.find(*node);
  if (series == graph.node_timeseries.end()) {
    return fail(fmt::format("ts_*(): node '{}' has no timeseries data", access->variable));
  }
  const auto channel = series->second.channels.find(access->property);
  if (channel == series->second.channels.end()) {
    return fail(fmt::format("ts_*(): channel '{}' not found on node '{}'. Available: {}", access->property,
                            access->variable, channel_names(series->second)));
  }
  const auto type = graph.backend.node_type_of(*node);
  if (!type) return fail("ts_*(): node not found in graph");
  const std::string_view type_name = graph.interner.try_resolve(*type).value_or("");
  // Only the presence of a configuration counts here; its content is not read.
  if (!graph.timeseries_configs.contains(type_name)) {
    return fail(fmt::format("ts_*(): no timeseries config for node type '{}'", type_name));
  }
  const std::span<const Date> keys = series->second.keys;
  const std::span<const double> values = channel->second;
  // Cuts off values beyond the last key, which keeps the rule of at most one value per key.
  // ts_last searches the values without looking at the keys, so with 3 keys and 4 values it would
  // otherwise return one that has no date.
  return Channel{keys, values.first(std::min(values.size(), keys.size()))};
}

// The result has two layers: a failure is an error of the argument, while a success may still hold
// no date. Callers must test both before using the date, and they differ on an empty one: a single
// range argument then selects everything, ts_at and ts_delta answer Null.
Outcome<DateArgument> resolve_ts_date_arg(const Call& call, std::size_t position) {
  auto value = call.arg(position);
  if (!value) return fail(std::move(value.error()));
  return features::timeseries::resolve_ts_date_arg(*value);
}

// The key positions the date arguments after the channel select: all without one, the period
// of a single one, from a start through an end's period with two.
Outcome<KeyRange> resolve_ts_range(const Call& call, const Channel& channel) {
  const KeyRange whole{0, channel.keys.size()};
  if (call.arity() == 1) return whole;
  const auto start = resolve_ts_date_arg(call, 1);
  if (!start) return fail(start.error());
  if (call.arity() == 2) return *start ? features::timeseries::period_range(channel.keys, **start) : whole;
  const auto end = resolve_ts_date_arg(call, 2);
  if (!end) return fail(end.error());
  // Both dates are passed on as optionals, so between_range itself deals with an empty one.
  return features::timeseries::between_range(channel.keys, *start, *end);
}

// A call of (channel [, start [, end]]): the channel and the positions it selects.
struct Selection {
  Channel channel;
  // Counts key positions and may run past the end of a short channel. Read values through
  // values_in or observation, never by indexing them with this range directly.
  KeyRange range;
};

// The shared front half of the aggregates and ts_series. The arity comes first because the channel
// lookup reads the first argument; the channel comes before the dates, so its error wins over a
// bad date.
Outcome<Selection> select_range(const Call& call) {
  if (call.arity() < 1 || call.arity() > 3) {
    return fail(fmt::format("{}() requires 1-3 arguments: (n.channel [, 'start'] [, 'end'])", call.name));
  }
  auto channel = resolve_timeseries_channel(call);
  if (!channel) return fail(std::move(channel.error()));
  const auto range = resolve_ts_range(call, *channel);
  if (!range) return fail(range.error());
  return Selection{*channel, *range};
}

// Gives 0.0 when nothing is observed, so ts_sum of an empty range is 0.0 where ts_avg, ts_min and
// ts_max give Null.
double finite_sum(std::span<const double> values) {
  double sum = 0.0;
  for (const double value : values) {
    if (observed(value)) sum += value;
  }
  return sum;
}

// Must use the same test as finite_sum, since ts_avg divides one by the other: {2, NaN, 4} sums to
// 6 over 2 observations and averages 3.
std::size_t finite_count(std::span<const double> values) {
  return static_cast<std::size_t>(std::count_if(values.begin(), values.end(), observed));
}

Value float_or_null(std::optional<double> value) { return value ? Value::float64(*value) : Value::null(); }

// The observed test has to come before the comparison: a NaN taken as the first best would stay,
// because no comparison with it is true. No observation leaves best empty and gives Null.
Value finite_extreme(std::span<const double> values, bool largest) {
  std::optional<double> best;
  for (const double value : values) {
    if (observed(value) && (!best || (largest ? value > *best : value < *best))) best = value;
  }
  return float_or_null(best);
}

ValueOutcome ts_sum_fn(const Call& call) {
  const auto selected = select_range(call);
  if (!selected) return fail(selected.error());
  return Value::float64(finite_sum(selected->channel.values_in(selected->range)));
}

ValueOutcome ts_avg_fn(const Call& call) {
  const auto selected = select_range(call);
  if (!selected) return fail(selected.error());
  const std::span<const double> values = selected->channel.values_in(selected->range);
  const std::size_t count = finite_count(values);
  // Without this, a range that holds no observation would divide 0.0 by 0.0 and return NaN.
  if (count == 0) return Value::null();
  return Value::float64(finite_sum(values) / static_cast<double>(count));
}

ValueOutcome extreme_fn(const Call& call, bool largest) {
  const auto selected = select_range(call);
  if (!selected) return fail(selected.error());
  return finite_extreme(selected->channel.values_in(selected->range), largest);
}

ValueOutcome ts_min_fn(const Call& call) { return extreme_fn(call, false); }
ValueOutcome ts_max_fn(const Call& call) { return extreme_fn(call, true); }

// Counts observations, not keys: a selected date whose value is missing or non-finite adds
// nothing.
ValueOutcome ts_count_fn(const Call& call) {
  const auto selected = select_range(call);
  if (!selected) return fail(selected.error());
  return Value::int64(static_cast<std::int64_t>(finite_count(selected->channel.values_in(selected->range))));
}

// Gives one point for each selected key, gaps included, so the list is as long as the range. Three
// keys over the values {1, NaN} give 1, Null and Null.
ValueOutcome ts_series_fn(const Call& call) {
  const auto selected = select_range(call);
  if (!selected) return fail(selected.error());
  const auto& [channel, range] = *selected;
  std::vector<Value> points;
  points.reserve(range.size());
  // Walks key positions rather than values_in, which would drop the dates past the end of a short
  // channel.
  for (std::size_t at = range.lo; at < range.hi; ++at) {
    points.push_back(Value::map(datatypes::PropMap::from_pairs(
        {{"time", Value::string(datatypes::format_date(channel.keys[at]))},
         {"value", float_or_null(channel.observation(at))}})));
  }
  return Value::list(std::move(points));
}

// ts_first and ts_last: the first finite value from the oldest or the newest key.
ValueOutcome end_value_fn(const Call& call, bool newest) {
  if (call.arity() != 1) return fail(fmt::format("{}() requires 1 argument: (n.channel)", call.name));
  const auto channel = resolve_timeseries_channel(call);
  if (!channel) return fail(channel.error());
  const std::span<const double> values = channel->values;
  // Searching backwards skips missing values at the end: for {1, 2, NaN} ts_last gives 2. A
  // channel without any observation gives Null.
  if (newest) {
    const auto found = std::find_if(values.rbegin(), values.rend(), observed);
    return found != values.rend() ? Value::float64(*found) : Value::null();
  }
  const auto found = std::find_if(values.begin(), values.end(), observed);
  return found != values.end() ? Value::float64(*found) : Value::null();
}

ValueOutcome ts_first_fn(const Call& call) { return end_value_fn(call, false); }
ValueOutcome ts_last_fn(const Call& call) { return end_value_fn(call, true); }

// The key equal to the date, its precision ignored.
ValueOutcome ts_at_fn(const Call& call) {
  if (call.arity() != 2) return fail("ts_at() requires 2 arguments: (n.channel, '2020-2')");
  const auto channel = resolve_timeseries_channel(call);
  if (!channel) return fail(channel.error());
  const auto date = resolve_ts_date_arg(call, 1);
  if (!date) return fail(date.error());
  // Has to stand before the date is dereferenced below.
  if (!*date) return Value::null();
  const auto position = features::timeseries::find_key_index(channel->keys, (*date)->date);
  // Null covers two cases: no key on that date, and a key whose value is missing. Neighbouring
  // keys are not tried.
  return float_or_null(position ? channel->observation(*position) : std::nullopt);
}

// The value at the first key of a period, when that value is an observation.
std::optional<double> period_value(const Channel& channel, const DateArgument& period) {
  if (!period) return std::nullopt;
  const KeyRange range = features::timeseries::period_range(channel.keys, *period);
  // Only the period's first key is tried. If its value is missing the answer is none, even when a
  // later key of the same period has one.
  return range.size() > 0 ? channel.observation(range.lo) : std::nullopt;
}

// The change from the first date's value to the second's, in argument order: 10 then 7 gives -3.
// Both dates are resolved before any value is looked up, so an error in the second is reported
// even when the first finds nothing.
ValueOutcome ts_delta_fn(const Call& call) {
  if (call.arity() != 3) return fail("ts_delta() requires 3 arguments: (n.channel, '2019-12', '2021-1')");
  const auto channel = resolve_timeseries_channel(call);
  if (!channel) return fail(channel.error());
  const auto from = resolve_ts_date_arg(call, 1);
  if (!from) return fail(from.error());
  const auto to = resolve_ts_date_arg(call, 2);
  if (!to) return fail(to.error());
  const auto before = period_value(*channel, *from);
  const auto after = period_value(*channel, *to);
  if (!before || !after) return Value::null();
  return Value::float64(*after - *before);
}

// Ordered by length, then bytes.
constexpr NamedHandler kTimeseriesEntries[] = {
    {"ts_at", ts_at_fn},       {"ts_avg", ts_avg_fn},     {"ts_max", ts_max_fn},       {"ts_min", ts_min_fn},
    {"ts_sum", ts_sum_fn},     {"ts_last", ts_last_fn},   {"ts_count", ts_count_fn},   {"ts_delta", ts_delta_fn},
    {"ts_first", ts_first_fn}, {"ts_series", ts_series_fn},
};
// Dispatch, served_names and timeseries_family all read this one table, so a new function needs an
// entry in kTimeseriesEntries only, at its place in the order: ts_sum stands before ts_last
// because it is shorter.
constexpr scalar_functions::detail::FamilyTable kTimeseriesFunctions{kTimeseriesEntries};

}  // namespace

// An empty outcome means that the family does not serve the name; a failed call is a non-empty
// outcome that holds the error.
FamilyOutcome CypherExecutor::eval_timeseries_fn(std::string_view name, std::span<const ast::Expression> args,
                                                 const ResultRow& row) const {
  return scalar_functions::detail::serve(kTimeseriesFunctions, {*this, name, args, row});
}

std::vector<std::string_view> scalar_functions::timeseries::served_names() {
  return detail::table_names(kTimeseriesFunctions);
}

// The table has static storage, so the reference stays valid for the whole run.
const scalar_functions::detail::FamilyTable& scalar_functions::detail::timeseries_family() { return kTimeseriesFunctions; }

}  // namespace ombrel::graph::languages::cypher::executor
