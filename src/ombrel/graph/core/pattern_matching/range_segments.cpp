/*
 * Turns a range matcher into two bounds, the bounds into walks of a range index, and tests single
 * keys against the same bounds. range_bounds feeds key_segments, which looks at the kind of the
 * present bounds and hands them to the string and boolean builder or to the numeric one. An absent
 * result means the bounds cannot be served by an index, while an empty list means that nothing can
 * match, so callers must keep the two apart. within_bounds builds no walks and compares values
 * directly.
 */
#include "ombrel/graph/core/pattern_matching/range_segments.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/overloaded.hpp"
#include "ombrel/datatypes/calendar.hpp"
#include "ombrel/datatypes/filtering.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

using common::Overloaded;
using datatypes::Kind;
using dir_graph::Exclusive;
using dir_graph::Inclusive;
using dir_graph::Unbounded;

// From here up, a double no longer tells neighbouring integers apart: 2^53 + 1 converts to 2^53.
// The limit itself is therefore refused too, since a converted Int64 that equals it may have been
// a different number.
constexpr double kLargestExactInteger = 9007199254740992.0;  // 2^53
constexpr std::int64_t kLargestUniqueId = 4294967295;

// The result points into the bound, so it is valid only as long as the bound is. Null stands for
// Unbounded.
const Value* bound_value(const RangeBound& bound) {
  if (const auto* included = std::get_if<Inclusive>(&bound)) return &included->value;
  if (const auto* excluded = std::get_if<Exclusive>(&bound)) return &excluded->value;
  return nullptr;
}

// Unbounded counts as closed, which lets float_bound turn an absent side into an included
// infinity.
bool is_closed(const RangeBound& bound) { return !std::holds_alternative<Exclusive>(bound); }

// The earliest date the value type holds, and that date at midnight.
const Value& earliest_date() {
  static const Value date = Value::date_time(*datatypes::Date::from_civil(datatypes::Date::kMinYear, 1, 1));
  return date;
}
const Value& earliest_timestamp() {
  static const Value timestamp = Value::timestamp(datatypes::Timestamp{earliest_date().as_date_time(), 0, 0});
  return timestamp;
}

// True when every present bound satisfies `test`.
template <class Test>
bool bounds_are(const RangeBounds& bounds, Test test) {
  for (const RangeBound* bound : {&bounds.lower, &bounds.upper}) {
    // With both bounds absent any test holds, so key_segments has to deal with that case before it
    // asks about kinds.
    if (const Value* value = bound_value(*bound); value != nullptr && !test(*value)) return false;
  }
  return true;
}

// A string that reads as a date is ordered against dates by compare_values. Being unordered
// against both a date and a timestamp therefore marks plain text.
bool plain_string(const Value& value) {
  return value.is(Kind::String) &&
         datatypes::compare_values(value, earliest_date()) == std::partial_ordering::unordered &&
         datatypes::compare_values(value, earliest_timestamp()) == std::partial_ordering::unordered;
}

// The number as a double when the conversion is exact; none for other kinds, NaN, infinities and
// magnitudes from 2^53 up.
std::optional<double> small_number(const Value& value) {
  double number;
  switch (value.kind()) {
    case Kind::UniqueId: number = value.as_unique_id(); break;
    case Kind::Int64: number = static_cast<double>(value.as_int64()); break;
    case Kind::Float64: number = value.as_float64(); break;
    default: return std::nullopt;
  }
  if (!std::isfinite(number) || std::fabs(number) >= kLargestExactInteger) return std::nullopt;
  return number;
}

// A string or boolean range: the Null segment when the lower bound is absent, then the main one
// from `lowest` to `highest` where a bound is absent, when it can hold anything.
std::vector<KeySegment> single_kind_segments(const RangeBounds& bounds, RangeBound lowest, RangeBound highest) {
  std::vector<KeySegment> segments;
  const bool lower_absent = std::holds_alternative<Unbounded>(bounds.lower);
  if (lower_absent) segments.emplace_back(Inclusive{Value::null()}, Inclusive{Value::null()});
  RangeBound lower = lower_absent ? std::move(lowest) : bounds.lower;
  RangeBound upper = std::holds_alternative<Unbounded>(bounds.upper) ? std::move(highest) : bounds.upper;
  // The Null segment above stays even when this one is dropped: a boolean range below false yields
  // Null alone.
  if (dir_graph::range_bounds_valid(lower, upper)) segments.emplace_back(std::move(lower), std::move(upper));
  return segments;
}

RangeBound float_bound(const RangeBound& bound, double value) {
  if (is_closed(bound)) return Inclusive{Value::float64(value)};
  return Exclusive{Value::float64(value)};
}

// Needs present bounds that small_number accepts, because it dereferences the results unchecked.
// One numeric range becomes separate UniqueId, Int64 and Float64 walks. For example, above 2.5 and
// up to 7 included gives the integers 3 to 7 and the floats from 2.5 excluded to 7 included.
std::vector<KeySegment> numeric_segments(const RangeBounds& bounds) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const Value* lo = bound_value(bounds.lower);
  const Value* hi = bound_value(bounds.upper);
  const double lo_f = lo != nullptr ? *small_number(*lo) : -kInfinity;
  const double hi_f = hi != nullptr ? *small_number(*hi) : kInfinity;
  const bool both_closed = is_closed(bounds.lower) && is_closed(bounds.upper);
  // Equal bounds hold one number only when both are included: 5 to 5 closed keeps 5, but with
  // either side excluded nothing is left.
  if (lo_f > hi_f || (lo_f == hi_f && !both_closed)) return {};

  const auto as_int = [](double value) { return static_cast<std::int64_t>(value); };
  // An absent bound takes the integer limit rather than a cast of infinity, which would be
  // undefined. An excluded 3 starts at floor(3) + 1 = 4, and an excluded 2.5 at 3. The additions
  // cannot overflow below 2^53.
  const std::int64_t lo_i = lo == nullptr ? std::numeric_limits<std::int64_t>::min()
                            : is_closed(bounds.lower) ? as_int(std::ceil(lo_f))
                                                      : as_int(std::floor(lo_f)) + 1;
  // The mirror of the lower side: an excluded 7 ends at ceil(7) - 1 = 6, and so does an excluded
  // 6.5.
  const std::int64_t hi_i = hi == nullptr ? std::numeric_limits<std::int64_t>::max()
                            : is_closed(bounds.upper) ? as_int(std::floor(hi_f))
                                                      : as_int(std::ceil(hi_f)) - 1;
  std::vector<KeySegment> segments;
  if (lo == nullptr) segments.emplace_back(Inclusive{Value::null()}, Inclusive{Value::null()});
  // A range may hold no integer at all: 2.2 to 2.8 gives 3 and 2, so only the float segment
  // remains.
  if (lo_i <= hi_i) {
    // Clamping keeps the casts to 32 bits in range. For -5 to 10 the ids run from 0 to 10; for a
    // range wholly below zero, id_lo exceeds id_hi and the segment is skipped.
    const std::int64_t id_lo = std::max<std::int64_t>(lo_i, 0);
    const std::int64_t id_hi = std::min(hi_i, kLargestUniqueId);
    if (id_lo <= id_hi) {
      segments.emplace_back(Inclusive{Value::unique_id(static_cast<std::uint32_t>(id_lo))},
                            Inclusive{Value::unique_id(static_cast<std::uint32_t>(id_hi))});
    }
    segments.emplace_back(Inclusive{Value::int64(lo_i)}, Inclusive{Value::int64(hi_i)});
  }
  segments.emplace_back(float_bound(bounds.lower, lo_f), float_bound(bounds.upper, hi_f));
  return segments;
}

// The two comparators set the direction, so one function serves both the lower and the upper
// bound.
bool passes(const Value& key, const RangeBound& bound, bool (*included)(std::partial_ordering),
            bool (*excluded)(std::partial_ordering)) {
  return std::visit(Overloaded{[](const Unbounded&) { return true; },
                               [&](const Inclusive& b) {
                                 const auto order = datatypes::compare_values(key, b.value);
                                 return order != std::partial_ordering::unordered && included(order);
                               },
                               [&](const Exclusive& b) {
                                 const auto order = datatypes::compare_values(key, b.value);
                                 return order != std::partial_ordering::unordered && excluded(order);
                               }},
                    bound);
}

}  // namespace

// Bounds are passed on as written, even reversed ones; key_segments later finds such a range
// empty.
std::optional<RangeBounds> range_bounds(const PropertyMatcher& matcher) {
  return std::visit(
      Overloaded{[](const matcher::GreaterThan& m) -> std::optional<RangeBounds> {
                   return RangeBounds{Exclusive{m.value}, Unbounded{}};
                 },
                 [](const matcher::GreaterOrEqual& m) -> std::optional<RangeBounds> {
                   return RangeBounds{Inclusive{m.value}, Unbounded{}};
                 },
                 [](const matcher::LessThan& m) -> std::optional<RangeBounds> {
                   return RangeBounds{Unbounded{}, Exclusive{m.value}};
                 },
                 [](const matcher::LessOrEqual& m) -> std::optional<RangeBounds> {
                   return RangeBounds{Unbounded{}, Inclusive{m.value}};
                 },
                 [](const matcher::Range& m) -> std::optional<RangeBounds> {
                   return RangeBounds{m.lower_inclusive ? RangeBound(Inclusive{m.lower}) : Exclusive{m.lower},
                                      m.upper_inclusive ? RangeBound(Inclusive{m.upper}) : Exclusive{m.upper}};
                 },
                 [](const auto&) -> std::optional<RangeBounds> { return std::nullopt; }},
      matcher);
}

std::optional<std::vector<KeySegment>> key_segments(const RangeBounds& bounds) {
  if (bound_value(bounds.lower) == nullptr && bound_value(bounds.upper) == nullptr) {
    return std::vector<KeySegment>{{Unbounded{}, Unbounded{}}};
  }
  if (bounds_are(bounds, plain_string)) {
    // An absent upper bound becomes the earliest date, excluded, since strings have no greatest
    // value. This relies on the index order placing strings before dates.
    return single_kind_segments(bounds, Inclusive{Value::string("")}, Exclusive{earliest_date()});
  }
  if (bounds_are(bounds, [](const Value& v) { return v.is(Kind::Boolean); })) {
    return single_kind_segments(bounds, Inclusive{Value::boolean(false)}, Inclusive{Value::boolean(true)});
  }
  if (bounds_are(bounds, [](const Value& v) { return small_number(v).has_value(); })) return numeric_segments(bounds);
  return std::nullopt;
}

// An absent side lets each key through. With a lower bound of 5 excluded and no upper bound, 5
// fails and 6 passes.
bool within_bounds(const Value& key, const RangeBounds& bounds) {
  return passes(key, bounds.lower, datatypes::is_greater_or_equal, datatypes::is_greater) &&
         passes(key, bounds.upper, datatypes::is_less_or_equal, datatypes::is_less);
}

}  // namespace ombrel::graph::core::pattern_matching
