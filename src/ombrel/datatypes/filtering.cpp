#include "ombrel/datatypes/filtering.hpp"

#include <cmath>
#include <tuple>

#include "ombrel/datatypes/detail/exact_number.hpp"
#include "ombrel/datatypes/detail/value_kinds.hpp"
#include "ombrel/datatypes/value_order.hpp"

namespace ombrel::datatypes {
namespace {

using Partial = std::partial_ordering;
using detail::integer_of;
using detail::is_integer;
using detail::is_number;
using detail::wrapped_inner;

bool is_time(const Value& v) { return v.is(Kind::DateTime) || v.is(Kind::Timestamp); }

Partial reversed(Partial o) { return 0 <=> o; }

Partial number_order(const Value& l, const Value& r) {
  if (is_integer(l) && is_integer(r)) return integer_of(l) <=> integer_of(r);
  if (!is_integer(l) && !is_integer(r)) return l.as_float64() <=> r.as_float64();
  if (is_integer(l)) return detail::compare_int_float(integer_of(l), r.as_float64());
  return reversed(detail::compare_int_float(integer_of(r), l.as_float64()));
}

std::tuple<std::int32_t, std::uint32_t, std::uint32_t> time_key(const Timestamp& ts) {
  return {ts.date.days_since_epoch(), ts.seconds, ts.nanos};
}

Timestamp as_moment(const Value& v) {
  return v.is(Kind::DateTime) ? Timestamp{v.as_date_time(), 0, 0} : v.as_timestamp();
}

// A string against a date or timestamp, the string on the left.
Partial text_against_time(std::string_view text, const Value& time) {
  if (time.is(Kind::DateTime)) {
    const auto date = parse_date_string(text);
    return date ? *date <=> time.as_date_time() : Partial::unordered;
  }
  const auto ts = parse_datetime_string(text);
  return ts ? time_key(*ts) <=> time_key(time.as_timestamp()) : Partial::unordered;
}

bool integer_equals_float(std::int64_t i, double f) {
  return detail::compare_int_float(i, f) == Partial::equivalent;
}

bool mixed_kind_equal(const Value& l, const Value& r) {
  if (l.is(Kind::UniqueId) && r.is(Kind::Int64)) return r.as_int64() == l.as_unique_id();
  if (l.is(Kind::Int64) && r.is(Kind::UniqueId)) return l.as_int64() == r.as_unique_id();
  if (is_integer(l) && r.is(Kind::Float64)) return integer_equals_float(integer_of(l), r.as_float64());
  if (l.is(Kind::Float64) && is_integer(r)) return integer_equals_float(integer_of(r), l.as_float64());
  if (l.is(Kind::String) && r.is(Kind::String)) return str_values_equal(l.as_string(), r.as_string());
  if (is_time(l) && is_time(r) && l.kind() != r.kind()) {
    return time_key(as_moment(l)) == time_key(as_moment(r));
  }
  if (l.is(Kind::NodeRef) && r.is(Kind::Node)) return r.as_node().id == l.as_node_ref();
  if (l.is(Kind::Node) && r.is(Kind::NodeRef)) return l.as_node().id == r.as_node_ref();
  return false;
}

// Folds element-wise three-valued comparisons: the first False decides, else any Unknown.
template <class Pairs>
Truth all_equal(std::size_t count, Pairs compare_at) {
  bool unknown = false;
  for (std::size_t i = 0; i < count; ++i) {
    const Truth t = compare_at(i);
    if (t == Truth::False) return Truth::False;
    unknown = unknown || t == Truth::Unknown;
  }
  return unknown ? Truth::Unknown : Truth::True;
}

Truth lists_equal(std::span<const Value> l, std::span<const Value> r) {
  if (l.size() != r.size()) return Truth::False;
  return all_equal(l.size(), [&](std::size_t i) { return predicate_values_equal(l[i], r[i]); });
}

Truth maps_equal(const PropMap& l, const PropMap& r) {
  if (l.size() != r.size()) return Truth::False;
  const auto lp = l.pairs();
  const auto rp = r.pairs();
  return all_equal(l.size(), [&](std::size_t i) {
    if (lp[i].first != rp[i].first) return Truth::False;
    return predicate_values_equal(lp[i].second, rp[i].second);
  });
}

}  // namespace

std::partial_ordering compare_values(const Value& l, const Value& r) {
  if (l.is_null()) return r.is_null() ? Partial::equivalent : Partial::less;
  if (r.is_null()) return Partial::greater;
  if (is_number(l) && is_number(r)) return number_order(l, r);
  if (l.is(Kind::String) && r.is(Kind::String)) return l.as_string().compare(r.as_string()) <=> 0;
  if (l.is(Kind::Boolean) && r.is(Kind::Boolean)) return l.as_boolean() <=> r.as_boolean();
  if (is_time(l) && is_time(r)) return time_key(as_moment(l)) <=> time_key(as_moment(r));
  if (l.is(Kind::String) && is_time(r)) return text_against_time(l.as_string(), r);
  if (is_time(l) && r.is(Kind::String)) return reversed(text_against_time(r.as_string(), l));
  return Partial::unordered;
}

Truth ordering_matches(const Value& left, const Value& right, OrderingTest test) {
  const Partial o = compare_values(left, right);
  if (o == Partial::unordered) {
    return is_number(left) && is_number(right) ? Truth::False : Truth::Unknown;
  }
  return test(o) ? Truth::True : Truth::False;
}

bool str_values_equal(std::string_view left, std::string_view right) {
  if (left == right) return true;
  if (!left.starts_with('[') && !right.starts_with('[')) return false;
  const auto l = wrapped_inner(left);
  if (l && *l == right) return true;
  const auto r = wrapped_inner(right);
  return r && *r == left;
}

bool scalar_values_equal(const Value& left, const Value& right) {
  if (left == right) return !left.contains_nan();
  return mixed_kind_equal(left, right);
}

Truth predicate_values_equal(const Value& left, const Value& right) {
  if (left.is_null() || right.is_null()) return Truth::Unknown;
  if (left.is(Kind::List) && right.is(Kind::List)) return lists_equal(left.as_list(), right.as_list());
  if (left.is(Kind::Map) && right.is(Kind::Map)) return maps_equal(left.as_map(), right.as_map());
  return scalar_values_equal(left, right) ? Truth::True : Truth::False;
}

std::optional<Date> parse_date_string(std::string_view text) {
  for (const std::string_view pattern : {"%Y-%m-%d", "%Y/%m/%d", "%d-%m-%Y", "%m/%d/%Y"}) {
    if (const auto ts = parse_timestamp(text, pattern)) return ts->date;
  }
  return std::nullopt;
}

std::optional<Timestamp> parse_datetime_string(std::string_view text) {
  if (const auto ts = parse_timestamp(text, "%Y-%m-%dT%H:%M:%S")) return ts;
  if (const auto date = parse_date_string(text)) return Timestamp{*date, 0, 0};
  return std::nullopt;
}

}  // namespace ombrel::datatypes
