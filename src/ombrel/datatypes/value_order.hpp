#pragma once
#include <compare>
#include <span>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::datatypes {

// Structural equality (declared with Value): the same kind and equal payloads. Floats are
// equal when numerically equal or both NaN; maps sharing one pair list are equal at once.
bool operator==(const PropMap& a, const PropMap& b);
bool operator==(const NodeValue& a, const NodeValue& b);
bool operator==(const RelValue& a, const RelValue& b);
bool operator==(const PathValue& a, const PathValue& b);

// The value order of ordered indexes: kinds by a fixed precedence (Null, Boolean, UniqueId,
// Int64, Float64, String, DateTime, Duration, Point, NodeRef, List, Map, Node, Relationship,
// Path, Timestamp), values of one kind by payload. Equal exactly when the values are ==.
std::strong_ordering cmp(const Value& a, const Value& b);
std::strong_ordering cmp(const NodeValue& a, const NodeValue& b);
std::strong_ordering cmp(const RelValue& a, const RelValue& b);
std::strong_ordering cmp(const PathValue& a, const PathValue& b);

// Pair by pair in name order, names bytewise then values by total_order; a prefix first.
std::weak_ordering cmp_map(const PropMap& a, const PropMap& b);

namespace detail {
std::weak_ordering total_order_mixed(const Value& a, const Value& b);
}  // namespace detail

// The query sort order: kinds by class (Map, Node, NodeRef, Relationship, List, Path,
// DateTime/Timestamp, Duration, Point, String, Boolean, numbers, Null); numbers compare by
// exact value across UniqueId, Int64 and Float64; a DateTime counts as midnight of its date.
inline std::weak_ordering total_order(const Value& a, const Value& b) {
  if (a.is(Kind::Int64) && b.is(Kind::Int64)) return a.as_int64() <=> b.as_int64();
  return detail::total_order_mixed(a, b);
}

// Sorts by total_order, equivalent values in no set order (as std::sort). A run of Int64
// or of Float64 values alone is sorted through its bare numbers.
void sort_by_total_order(std::span<Value> values);

// Strict-weak-order predicates for sorting and ordered containers.
struct CmpLess {
  bool operator()(const Value& a, const Value& b) const { return cmp(a, b) < 0; }
};
struct TotalOrderLess {
  bool operator()(const Value& a, const Value& b) const { return total_order(a, b) < 0; }
};

}  // namespace ombrel::datatypes
