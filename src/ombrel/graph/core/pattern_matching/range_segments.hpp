#pragma once
#include <optional>
#include <utility>
#include <vector>

#include "ombrel/graph/core/pattern_matching/pattern.hpp"
#include "ombrel/graph/dir_graph/index_layer.hpp"

namespace ombrel::graph::core::pattern_matching {

using dir_graph::RangeBound;

// The two bounds of a range matcher, each unbounded, included or excluded.
struct RangeBounds {
  RangeBound lower;
  RangeBound upper;
};

// The bounds of GreaterThan, GreaterOrEqual, LessThan, LessOrEqual and Range; none for every
// other matcher.
std::optional<RangeBounds> range_bounds(const PropertyMatcher& matcher);

// One walk of a range index: keys from `first` to `second` in the index's key order.
using KeySegment = std::pair<RangeBound, RangeBound>;

// The index walks that cover a range: a Null segment when the lower bound is absent, then per
// key kind one segment (strings, booleans, or UniqueId, Int64 and Float64 for numbers). None when
// an index cannot serve the bounds (mixed kinds, a date or a string that reads as one, a number
// at or past 2^53); no segments when the range is empty.
std::optional<std::vector<KeySegment>> key_segments(const RangeBounds& bounds);

// Whether an index key lies within the bounds by the filter comparison; a key incomparable with
// a present bound does not.
bool within_bounds(const Value& key, const RangeBounds& bounds);

}  // namespace ombrel::graph::core::pattern_matching
