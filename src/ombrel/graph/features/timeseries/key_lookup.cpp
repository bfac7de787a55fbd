/*
 * Turns dates and periods into positions in a sorted key sequence. The lower end comes from a
 * lower bound on the start date and the upper end from an upper bound on the period's last day,
 * which makes the ranges half-open.
 */
#include "ombrel/graph/features/timeseries/key_lookup.hpp"

#include <algorithm>

namespace ombrel::graph::features::timeseries {
namespace {

using datatypes::Date;

std::size_t first_on_or_after(std::span<const Date> keys, Date date) {
  return static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), date) - keys.begin());
}

std::size_t first_after_period(std::span<const Date> keys, const DateQuery& query) {
  const Date end = expand_end(query.date, query.precision);
  return static_cast<std::size_t>(std::upper_bound(keys.begin(), keys.end(), end) - keys.begin());
}

}  // namespace

std::optional<std::size_t> find_key_index(std::span<const Date> keys, Date date) {
  const std::size_t at = first_on_or_after(keys, date);
  if (at == keys.size() || keys[at] != date) return std::nullopt;
  return at;
}

// With keys 2024-01-31, 2024-02-01, 2024-02-29 and 2024-03-01, the query 2024-2 gives [1, 3).
KeyRange period_range(std::span<const Date> keys, const DateQuery& query) {
  return between_range(keys, query, query);
}

KeyRange between_range(std::span<const Date> keys, const DateArgument& start, const DateArgument& end) {
  const std::size_t lo = start ? first_on_or_after(keys, start->date) : 0;
  const std::size_t hi = end ? first_after_period(keys, *end) : keys.size();
  // A start past the end would give hi below lo, and size() would wrap around.
  return {lo, std::max(lo, hi)};
}

}  // namespace ombrel::graph::features::timeseries
