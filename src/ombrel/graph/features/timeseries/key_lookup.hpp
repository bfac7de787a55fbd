#pragma once
#include <cstddef>
#include <optional>
#include <span>

#include "ombrel/datatypes/calendar.hpp"
#include "ombrel/graph/features/timeseries/date_argument.hpp"

// Finding dates among the ascending keys of a node's series, by binary search.
namespace ombrel::graph::features::timeseries {

// The key positions [lo, hi); never lo > hi.
struct KeyRange {
  std::size_t lo = 0;
  std::size_t hi = 0;
  std::size_t size() const { return hi - lo; }
  friend bool operator==(const KeyRange&, const KeyRange&) = default;
};

// A position of a key equal to `date` (any one of equal keys); nothing when there is none.
std::optional<std::size_t> find_key_index(std::span<const datatypes::Date> keys, datatypes::Date date);

// The positions of the keys inside the period `query` names.
KeyRange period_range(std::span<const datatypes::Date> keys, const DateQuery& query);

// The positions from the first key on or after `start`'s date (its precision does not matter)
// through the end of `end`'s period, both ends inclusive; an absent end is open. A start after
// the end gives an empty range.
KeyRange between_range(std::span<const datatypes::Date> keys, const DateArgument& start, const DateArgument& end);

}  // namespace ombrel::graph::features::timeseries
