/*
 * Runs the ts_* functions as Cypher text against a small stored graph and compares the printed
 * results. The fixture is built so that the expected numbers can be worked out by hand: the main
 * channel simply counts the months, and variants of it add non-finite values or stop early. The
 * other nodes and row variables each lack one thing a lookup needs, which makes the separate error
 * messages reachable. Node positions, the series attached to them and the row's bindings must
 * therefore agree.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/timeseries.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../expression/expression_fixture.hpp"
#include "../stored_nodes_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;
using datatypes::Date;

constexpr double kSeriesNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kSeriesInf = std::numeric_limits<double>::infinity();
// The fixture stores four nodes, 0 to 3, so this index has none behind it. It must stay beyond the
// end if nodes are added.
constexpr std::uint32_t kMissingNode = 9;

// Monthly keys on the first of each month, January 2019 to December 2021.
std::vector<Date> monthly_keys() {
  std::vector<Date> keys;
  // The keys come out in ascending order and without repeats, 36 in all. January 2020 is at index
  // 12 and January 2021 at index 24.
  for (std::int64_t year = 2019; year <= 2021; ++year) {
    for (std::uint32_t month = 1; month <= 12; ++month) keys.push_back(*Date::from_civil(year, month, 1));
  }
  return keys;
}

// The channels of the station: x is 1 for January 2019 up to 36 for December 2021; gaps is x
// without its first, its last and its June 2020 value; nan holds no observation; short stops
// after five months.
schema::NodeTimeseries station_series() {
  // The channels start empty because their lengths are taken from the keys, which must be in place
  // first.
  schema::NodeTimeseries series{monthly_keys(), {}};
  std::vector<double> x;
  // The value for a month is (year - 2019) * 12 + month, so February 2020 holds 14. The expected
  // sums in the table rest on this.
  for (std::size_t i = 0; i < series.keys.size(); ++i) x.push_back(static_cast<double>(i + 1));
  std::vector<double> gaps = x;
  gaps.front() = kSeriesNan;
  gaps.back() = kSeriesInf;
  // Index 17 is June 2020, whose value in x is 18. The three gaps use NaN and both infinities, so
  // that each kind of non-finite value is shown to count as missing.
  gaps[17] = -kSeriesInf;
  series.channels = {{"x", x},
                     {"gaps", gaps},
                     {"nan", std::vector<double>(series.keys.size(), kSeriesNan)},
                     {"short", {1, 2, 3, 4, 5}}};
  return series;
}

// The position in this list is the node's index, which configure_series and series_row use as a
// plain number. Reordering the entries means changing both.
const std::vector<FixtureNode> kSeriesNodes = {
    {"Station", Value::string("s0"), Value::string("North"), {}},
    {"Track", Value::string("t0"), Value::string("Song"), {}},
    {"Station", Value::string("s1"), Value::string("Empty"), {}},
    {"Station", Value::string("s2"), Value::string("Bare"), {}},
};

// Stations carry a configuration, tracks do not; node 2 has no series, node 3 one without
// channels, and the vanished node 9 still has one.
void configure_series(DirGraph& graph) {
  // Keyed by node type, so it serves all three stations and leaves the track without a
  // configuration.
  graph.timeseries_configs["Station"] = schema::TimeseriesConfig{"month", {"x"}, {}, std::nullopt};
  graph.node_timeseries[0] = station_series();
  // The track has full data but no configuration for its type, so a valid channel on it gets as
  // far as the configuration error, while an unknown channel still fails earlier.
  graph.node_timeseries[1] = station_series();
  graph.node_timeseries[3] = schema::NodeTimeseries{monthly_keys(), {}};
  // A series left under an index without a node leads to the "node not found in graph" error and
  // not to the one about missing timeseries data.
  graph.node_timeseries[kMissingNode] = station_series();
}

// Binds one variable for each situation: n is complete, t lacks a configuration, e lacks a series,
// b lacks channels and gone lacks its node.
ResultRow series_row() {
  ResultRow row;
  row.nodes.insert("n", 0);
  row.nodes.insert("t", 1);
  row.nodes.insert("e", 2);
  row.nodes.insert("b", 3);
  row.nodes.insert("gone", kMissingNode);
  // A projected value, not a node, so a.x must fail in the same way as the unbound name zz.
  row.projected.insert("a", Value::int64(5));
  return row;
}

std::string series_float(double x) { return datatypes::debug_string(Value::float64(x)); }

// Builds the list ts_series is expected to return, one map per key with its time as text. An
// absent number becomes a null value, so a missing observation keeps its entry, and no points at
// all give an empty list.
std::string series_points(const std::vector<std::pair<const char*, std::optional<double>>>& points) {
  std::vector<Value> maps;
  for (const auto& [time, value] : points) {
    maps.push_back(Value::map(datatypes::PropMap::from_borrowed(
        {{"time", Value::string(time)}, {"value", value ? Value::float64(*value) : Value::null()}})));
  }
  return datatypes::debug_string(Value::list(std::move(maps)));
}

class TimeseriesFunctions : public ::testing::Test {
 protected:
  StoredGraph stored_{StoredAs::OwnMap, kSeriesNodes, {}, configure_series};
  QueryParams params_;
  // Built from stored_ and params_, so it must be declared after them: members are initialised in
  // the order of declaration.
  CypherExecutor executor_ = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
  ResultRow row_ = series_row();
};

// The error rows fix the order of checks. The argument count comes first, then the channel with
// its variable, series and configuration, and the date arguments last. So ts_sum(t.x, $missing)
// reports the configuration and not the parameter, and ts_delta with two bad dates names the
// first.
TEST_F(TimeseriesFunctions, Table) {
  struct Case {
    const char* text;
    std::string expected;
  };
  const std::string null = "Null";
  // The range functions share this ending, and each row puts its own function name in front.
  const std::string range_arity = " requires 1-3 arguments: (n.channel [, 'start'] [, 'end'])";
  // The whole of x sums to 36 * 37 / 2 = 666, and 2020 holds 13 to 24, which is 222. From
  // '2020-3-15' through '2020-5' only April and May have keys, 16 + 17 = 33. An empty range gives
  // 0 for sum and count but null for average, minimum and maximum. ts_delta over 2019 and 2021 is
  // 25 - 1 = 24. On gaps it gives null for 2019, because the first key's value is missing and the
  // next one is not tried. ts_count on gaps is 36 - 3 = 33.
  const Case cases[] = {
      // the arity comes before anything is resolved
      {"ts_sum(n.x, 1, 2, 3)", "error: ts_sum()" + range_arity},
      {"ts_sum(5, 1, 2, 3)", "error: ts_sum()" + range_arity},
      {"ts_avg()", "error: ts_avg()" + range_arity},
      {"ts_count(n.x, 1, 2, $missing)", "error: ts_count()" + range_arity},
      {"ts_series(n.x, 1, 2, 3)", "error: ts_series()" + range_arity},
      {"ts_at(n.x)", "error: ts_at() requires 2 arguments: (n.channel, '2020-2')"},
      {"ts_first(n.x, 1)", "error: ts_first() requires 1 argument: (n.channel)"},
      {"ts_last()", "error: ts_last() requires 1 argument: (n.channel)"},
      {"ts_delta(n.x, '2020')", "error: ts_delta() requires 3 arguments: (n.channel, '2019-12', '2021-1')"},
      // the channel, in the order of its checks, before any date argument
      {"ts_sum(5)", "error: ts_*() first argument must be a property access (e.g. n.channel)"},
      {"ts_sum(a.x)", "error: ts_*(): variable 'a' is not bound to a node"},
      {"ts_sum(zz.x)", "error: ts_*(): variable 'zz' is not bound to a node"},
      {"ts_sum(e.x)", "error: ts_*(): node 'e' has no timeseries data"},
      {"ts_sum(n.y, 'x')", "error: ts_*(): channel 'y' not found on node 'n'. Available: [\"gaps\", \"nan\", "
                           "\"short\", \"x\"]"},
      {"ts_sum(b.x)", "error: ts_*(): channel 'x' not found on node 'b'. Available: []"},
      {"ts_sum(t.y)", "error: ts_*(): channel 'y' not found on node 't'. Available: [\"gaps\", \"nan\", "
                      "\"short\", \"x\"]"},
      {"ts_sum(gone.x)", "error: ts_*(): node not found in graph"},
      {"ts_sum(t.x, $missing)", "error: ts_*(): no timeseries config for node type 'Track'"},
      {"ts_first(t.x)", "error: ts_*(): no timeseries config for node type 'Track'"},
      {"ts_sum(n.x, 'x')", "error: Invalid year 'x' in date string 'x'"},
      {"ts_sum(n.x, $missing)", "error: Missing parameter: $missing"},
      // date arguments
      {"ts_sum(n.x, 2020.0)", "error: ts_*() date argument must be a string, integer, date, or null, got "
                              "Float64(2020.0)"},
      {"ts_sum(n.x, 300000)", "error: ts_*() invalid year: 300000"},
      {"ts_sum(n.x, '2020', 'bad')", "error: Invalid year 'bad' in date string 'bad'"},
      {"ts_delta(n.x, 'a', 'b')", "error: Invalid year 'a' in date string 'a'"},
      {"ts_at(n.x, 2020.0)", "error: ts_*() date argument must be a string, integer, date, or null, got "
                             "Float64(2020.0)"},
      // ranges: one argument is its whole period, two run from a start through an end's period
      {"ts_sum(n.x)", series_float(666)},
      {"ts_sum(n.x, null)", series_float(666)},
      {"ts_sum(n.x, '2020')", series_float(222)},
      {"ts_count(n.x, '2020')", "Int64(12)"},
      {"ts_count(n.x, 2020)", "Int64(12)"},
      {"ts_sum(n.x, '2020-3')", series_float(15)},
      {"ts_sum(n.x, '2020-3-15')", series_float(0)},
      {"ts_sum(n.x, null, '2020')", series_float(300)},
      {"ts_sum(n.x, '2020', null)", series_float(588)},
      {"ts_sum(n.x, '2020', '2021-6')", series_float(387)},
      {"ts_sum(n.x, '2020-3-15', '2020-5')", series_float(33)},
      {"ts_sum(n.x, date('2020-03-01'), date('2020-04-01'))", series_float(31)},
      {"ts_sum(n.x, '2030')", series_float(0)},
      {"ts_avg(n.x, '2020')", series_float(18.5)},
      {"ts_min(n.x, '2020')", series_float(13)},
      {"ts_max(n.x, '2020')", series_float(24)},
      {"ts_min(n.x, '2030')", null},
      {"ts_series(n.x, '2020-2')", series_points({{"2020-02-01", 14.0}})},
      {"TS_SUM(n.x, '2020')", series_float(222)},
      // a start after the end is an empty range
      {"ts_sum(n.x, '2021-6', '2020')", series_float(0)},
      {"ts_count(n.x, '2021-6', '2020')", "Int64(0)"},
      {"ts_avg(n.x, '2021-6', '2020')", null},
      {"ts_max(n.x, '2021-6', '2020')", null},
      {"ts_series(n.x, '2021-6', '2020')", series_points({})},
      // non-finite values are missing
      {"ts_sum(n.nan)", series_float(0)},
      {"ts_count(n.nan)", "Int64(0)"},
      {"ts_avg(n.nan)", null},
      {"ts_min(n.nan)", null},
      {"ts_max(n.nan)", null},
      {"ts_first(n.nan)", null},
      {"ts_last(n.nan)", null},
      {"ts_series(n.nan, '2019-1', '2019-2')",
       series_points({{"2019-01-01", std::nullopt}, {"2019-02-01", std::nullopt}})},
      {"ts_sum(n.gaps, '2020')", series_float(222 - 18)},
      {"ts_count(n.gaps)", "Int64(33)"},
      {"ts_min(n.gaps)", series_float(2)},
      {"ts_max(n.gaps)", series_float(35)},
      {"ts_first(n.gaps)", series_float(2)},
      {"ts_last(n.gaps)", series_float(35)},
      // ts_at looks for the key equal to the date, whatever its precision
      {"ts_at(n.x, '2020-2')", series_float(14)},
      {"ts_at(n.x, '2020')", series_float(13)},
      {"ts_at(n.x, 2021)", series_float(25)},
      {"ts_at(n.x, '2020-2-15')", null},
      {"ts_at(n.x, date('2020-03-01'))", series_float(15)},
      {"ts_at(n.x, null)", null},
      {"ts_at(n.gaps, '2020-6')", null},
      // ts_delta takes the first key of each period
      {"ts_delta(n.x, '2019-12', '2021-1')", series_float(13)},
      {"ts_delta(n.x, '2021-1', '2019-12')", series_float(-13)},
      {"ts_delta(n.x, '2019', '2021')", series_float(24)},
      {"ts_delta(n.x, null, '2021')", null},
      {"ts_delta(n.x, '2019', null)", null},
      {"ts_delta(n.x, '2030', '2021')", null},
      {"ts_delta(n.gaps, '2019', '2020')", null},
      {"ts_delta(n.gaps, '2020-6', '2021-1')", null},
      // a channel shorter than its keys has no values past its end
      {"ts_count(n.short)", "Int64(5)"},
      {"ts_sum(n.short, '2019-4', '2019-12')", series_float(9)},
      {"ts_sum(n.short, '2021')", series_float(0)},
      {"ts_at(n.short, '2021-1')", null},
      {"ts_last(n.short)", series_float(5)},
      {"ts_delta(n.short, '2019-1', '2020')", null},
      {"ts_series(n.short, '2019-5', '2019-6')", series_points({{"2019-05-01", 5.0}, {"2019-06-01", std::nullopt}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Values and failures both come back as text, so an error row needs no separate branch.
    EXPECT_EQ(evaluated(executor_, c.text, row_), c.expected);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
