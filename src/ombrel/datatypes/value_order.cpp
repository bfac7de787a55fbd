/*
 * Defines equality of values and two ways of ordering them. operator== and cmp keep kinds apart,
 * while the total order first compares ordering classes and lets numbers of different kinds, or
 * dates and timestamps, compare by content. Each recurses into lists, maps, nodes, relationships
 * and paths with its helpers. sort_by_total_order applies the total order to a span and has
 * shorter routes for spans of one numeric kind. Equality must stay in step with the value hash.
 */
#include "ombrel/datatypes/value_order.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <tuple>
#include <vector>

#include "common/text/short_text.hpp"
#include "ombrel/datatypes/detail/exact_number.hpp"
#include "ombrel/datatypes/detail/value_kinds.hpp"

namespace ombrel::datatypes {
namespace {

using Strong = std::strong_ordering;
using Weak = std::weak_ordering;
using detail::integer_of;

// Indexed by kind: the precedence of cmp and the ordering class of total_order.
constexpr std::array<std::uint8_t, kKindCount> kPrecedence = {2, 3, 4, 5, 1, 6, 8, 0,
                                                              9, 7, 12, 13, 14, 10, 11, 15};
// Kinds that share an entry are compared by content: the 11s are the numeric kinds, the 6s
// DateTime and Timestamp. A newly shared entry also needs a case in total_order_in_class, whose
// default branch expects equal kinds.
constexpr std::array<std::uint8_t, kKindCount> kOrderClass = {11, 11, 11, 9, 10, 6, 8, 12,
                                                              2,  7,  1,  3, 5,  4, 0, 6};

std::uint8_t precedence(const Value& v) { return kPrecedence[static_cast<std::size_t>(v.kind())]; }
std::uint8_t order_class(const Value& v) { return kOrderClass[static_cast<std::size_t>(v.kind())]; }

// Plain == makes NaN unequal to itself, so a value holding NaN would not equal its own copy and
// could not be found again as a hash key.
bool float_equal(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Numeric order with NaN equal to NaN and above everything else.
Strong float_order(double a, double b) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  // False orders below true, so a NaN on the left against 1.0 gives greater, and two NaNs give
  // equal. Past this line neither side is NaN, and -0.0 and 0.0 come out equal.
  if (a_nan || b_nan) return a_nan <=> b_nan;
  if (a < b) return Strong::less;
  if (a > b) return Strong::greater;
  return Strong::equal;
}

// Compares byte by byte as unsigned values, with no locale or case rules; a text that is a prefix
// of another comes first.
Strong text_order(std::string_view a, std::string_view b) { return a.compare(b) <=> 0; }

// The first unequal pair of elements decides. If one sequence runs out first, it is the lesser:
// [1, 2] comes before [1, 2, 0].
template <class T, class Order>
auto lexicographic(std::span<const T> a, std::span<const T> b, Order order) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(), order);
}

// Compares entry by entry, the name before the value, so {a: 9} comes before {b: 1}. The result
// type follows value_order: cmp gives a strong order and total_order a weak one, and the name
// result is converted to match.
template <class Order>
auto pair_list_order(const PropMap& a, const PropMap& b, Order value_order) {
  return lexicographic(a.pairs(), b.pairs(), [&](const PropPair& x, const PropPair& y) {
    using R = decltype(value_order(x.second, y.second));
    if (const Strong names = text_order(x.first, y.first); names != 0) return R(names);
    return value_order(x.second, y.second);
  });
}

Strong props_cmp(const PropMap& a, const PropMap& b) {
  // Maps that share one list are equal without a walk, which holds even with NaN inside because
  // float_order ranks NaN equal to itself.
  if (a.shares_list_with(b)) return Strong::equal;
  return pair_list_order(a, b, [](const Value& x, const Value& y) { return cmp(x, y); });
}

Strong point_order(const Point& a, const Point& b) {
  if (const Strong lat = float_order(a.lat, b.lat); lat != 0) return lat;
  return float_order(a.lon, b.lon);
}

// Components are compared as stored, with no conversion between units: 1 month ranks above 0
// months and 40 days.
Strong duration_order(const Duration& a, const Duration& b) {
  return std::tie(a.months, a.days, a.seconds) <=> std::tie(b.months, b.days, b.seconds);
}

// A DateTime counts as the very start of its day, so it ties with a Timestamp on that date whose
// seconds and nanos are 0. Kinds other than these two must not be passed.
std::tuple<std::int32_t, std::uint32_t, std::uint32_t> time_key(const Value& v) {
  if (v.is(Kind::DateTime)) return {v.as_date_time().days_since_epoch(), 0, 0};
  const Timestamp ts = v.as_timestamp();
  return {ts.date.days_since_epoch(), ts.seconds, ts.nanos};
}

// Same kind; the payload order of cmp.
Strong cmp_same_kind(const Value& a, const Value& b) {
  // The kind of `a` picks the accessors for both sides, so callers must have established that the
  // kinds match.
  switch (a.kind()) {
    case Kind::UniqueId: return a.as_unique_id() <=> b.as_unique_id();
    case Kind::Int64: return a.as_int64() <=> b.as_int64();
    case Kind::Float64: return float_order(a.as_float64(), b.as_float64());
    case Kind::String: return text_order(a.as_string(), b.as_string());
    case Kind::Boolean: return a.as_boolean() <=> b.as_boolean();
    case Kind::DateTime: return a.as_date_time() <=> b.as_date_time();
    case Kind::Point: return point_order(a.as_point(), b.as_point());
    case Kind::Null: return Strong::equal;
    case Kind::NodeRef: return a.as_node_ref() <=> b.as_node_ref();
    case Kind::Duration: return duration_order(a.as_duration(), b.as_duration());
    case Kind::Node: return cmp(a.as_node(), b.as_node());
    case Kind::Relationship: return cmp(a.as_relationship(), b.as_relationship());
    case Kind::Path: return cmp(a.as_path(), b.as_path());
    case Kind::List:
      return lexicographic(a.as_list(), b.as_list(),
                           [](const Value& x, const Value& y) { return cmp(x, y); });
    case Kind::Map: return props_cmp(a.as_map(), b.as_map());
    case Kind::Timestamp: return a.as_timestamp() <=> b.as_timestamp();
  }
  return Strong::equal;
}

Weak integer_vs_float(std::int64_t i, double f) {
  const std::partial_ordering o = detail::compare_int_float(i, f);
  // Unordered means the float is NaN. It is reported as less for the integer, which keeps NaN on
  // top as in float_order.
  if (o == std::partial_ordering::unordered || o < 0) return Weak::less;
  return o > 0 ? Weak::greater : Weak::equivalent;
}

// Comparing 0 with an ordering swaps less and greater and leaves equivalent alone.
Weak reversed(Weak o) { return 0 <=> o; }

// The order is weak because distinct values can tie: Int64 1, UniqueId 1 and Float64 1.0 are
// equivalent here, though operator== tells them apart.
Weak weak_number_order(const Value& a, const Value& b) {
  const bool a_float = a.is(Kind::Float64);
  const bool b_float = b.is(Kind::Float64);
  if (a_float && b_float) return float_order(a.as_float64(), b.as_float64());
  if (!a_float && !b_float) return integer_of(a) <=> integer_of(b);
  // A NaN float is above every integer.
  if (a_float) return reversed(integer_vs_float(integer_of(b), a.as_float64()));
  return integer_vs_float(integer_of(a), b.as_float64());
}

// Same ordering class; the order within the class.
Weak total_order_in_class(const Value& a, const Value& b) {
  // The two kinds may differ for the numeric and the date cases, so those must not fall through to
  // cmp_same_kind. Lists and maps recurse with the total order and not cmp, so [1] and [1.0] tie
  // as 1 and 1.0 do.
  switch (a.kind()) {
    case Kind::Map: return cmp_map(a.as_map(), b.as_map());
    case Kind::List:
      return lexicographic(a.as_list(), b.as_list(),
                           [](const Value& x, const Value& y) { return total_order(x, y); });
    case Kind::DateTime:
    case Kind::Timestamp: return time_key(a) <=> time_key(b);
    case Kind::UniqueId:
    case Kind::Int64:
    case Kind::Float64: return weak_number_order(a, b);
    default: return cmp_same_kind(a, b);
  }
}

bool props_equal(const PropMap& a, const PropMap& b) { return a == b; }

// Relies on the kinds being equal. Floats and point coordinates go through float_equal, so NaN
// matches NaN inside lists and maps too.
bool same_kind_equal(const Value& a, const Value& b) {
  switch (a.kind()) {
    case Kind::UniqueId: return a.as_unique_id() == b.as_unique_id();
    case Kind::Int64: return a.as_int64() == b.as_int64();
    case Kind::Float64: return float_equal(a.as_float64(), b.as_float64());
    case Kind::String: return common::text::same_text(a.as_string(), b.as_string());
    case Kind::Boolean: return a.as_boolean() == b.as_boolean();
    case Kind::DateTime: return a.as_date_time() == b.as_date_time();
    case Kind::Point:
      return float_equal(a.as_point().lat, b.as_point().lat) &&
             float_equal(a.as_point().lon, b.as_point().lon);
    case Kind::Null: return true;
    case Kind::NodeRef: return a.as_node_ref() == b.as_node_ref();
    case Kind::Duration: return a.as_duration() == b.as_duration();
    case Kind::Node: return a.as_node() == b.as_node();
    case Kind::Relationship: return a.as_relationship() == b.as_relationship();
    case Kind::Path: return a.as_path() == b.as_path();
    case Kind::List: return std::ranges::equal(a.as_list(), b.as_list());
    case Kind::Map: return props_equal(a.as_map(), b.as_map());
    case Kind::Timestamp: return a.as_timestamp() == b.as_timestamp();
  }
  return false;
}

}  // namespace

// Nothing is converted between kinds: Int64 1 and Float64 1.0 are unequal. The hash writes the
// kind as well, so the two agree.
bool operator==(const Value& a, const Value& b) {
  return a.kind() == b.kind() && same_kind_equal(a, b);
}

// The walk is by position, so the same pairs in another order make the maps unequal. The sharing
// test spares the walk for copies of one list.
bool operator==(const PropMap& a, const PropMap& b) {
  if (a.shares_list_with(b)) return true;
  return std::ranges::equal(a.pairs(), b.pairs());
}

bool operator==(const NodeValue& a, const NodeValue& b) {
  return a.id == b.id && a.labels == b.labels && a.properties == b.properties;
}

bool operator==(const RelValue& a, const RelValue& b) {
  return a.id == b.id && a.start_id == b.start_id && a.end_id == b.end_id &&
         a.rel_type == b.rel_type && a.properties == b.properties;
}

bool operator==(const PathValue& a, const PathValue& b) {
  return a.nodes == b.nodes && a.rels == b.rels;
}

// The precedence entries are all different, so values of two kinds never compare equal, and Int64
// 5 against Float64 1.5 is settled by kind without looking at the numbers.
Strong cmp(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return precedence(a) <=> precedence(b);
  return cmp_same_kind(a, b);
}

// The id decides first, then the labels in their stored order, then the properties, so two nodes
// with one id can still differ.
Strong cmp(const NodeValue& a, const NodeValue& b) {
  if (const Strong id = a.id <=> b.id; id != 0) return id;
  const auto labels = lexicographic(std::span<const std::string>(a.labels),
                                    std::span<const std::string>(b.labels), text_order);
  if (labels != 0) return labels;
  return props_cmp(a.properties, b.properties);
}

Strong cmp(const RelValue& a, const RelValue& b) {
  const Strong ids = std::tie(a.id, a.start_id, a.end_id) <=> std::tie(b.id, b.start_id, b.end_id);
  if (ids != 0) return ids;
  if (const Strong type = text_order(a.rel_type, b.rel_type); type != 0) return type;
  return props_cmp(a.properties, b.properties);
}

// The node sequences are compared in full before any relationship is looked at, so a path whose
// nodes are a prefix of the other's comes first whatever its relationships hold.
Strong cmp(const PathValue& a, const PathValue& b) {
  const auto node_order = [](const NodeValue& x, const NodeValue& y) { return cmp(x, y); };
  const auto rel_order = [](const RelValue& x, const RelValue& y) { return cmp(x, y); };
  const Strong nodes = lexicographic(std::span<const NodeValue>(a.nodes),
                                     std::span<const NodeValue>(b.nodes), node_order);
  if (nodes != 0) return nodes;
  return lexicographic(std::span<const RelValue>(a.rels), std::span<const RelValue>(b.rels),
                       rel_order);
}

// Weak counterpart of props_cmp: {a: 1} and {a: 1.0} are equivalent here, while cmp orders them by
// kind.
Weak cmp_map(const PropMap& a, const PropMap& b) {
  if (a.shares_list_with(b)) return Weak::equivalent;
  return pair_list_order(a, b, [](const Value& x, const Value& y) { return total_order(x, y); });
}

// Accepts any two kinds. Different classes settle the order at once, and content is read only
// within one class.
Weak detail::total_order_mixed(const Value& a, const Value& b) {
  const std::uint8_t ca = order_class(a);
  const std::uint8_t cb = order_class(b);
  if (ca != cb) return ca <=> cb;
  return total_order_in_class(a, b);
}

namespace {

// Stops at the first value of another kind. An empty span would pass, which is why the sort below
// returns early for it.
bool all_of_kind(std::span<const Value> values, Kind kind) {
  return std::all_of(values.begin(), values.end(), [kind](const Value& v) { return v.is(kind); });
}

// Sorts values that all hold a T by their payloads alone, then writes them back in order.
template <class T, class Get, class Make, class Less>
void sort_payloads(std::span<Value> values, Get get, Make make, Less less) {
  // The payloads sit in a flat array, so comparisons need no kind dispatch. Each cell is then
  // rebuilt through `make`, which loses nothing because the payload is all that such a value
  // carries besides its kind.
  std::vector<T> payloads(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) payloads[i] = get(values[i]);
  std::sort(payloads.begin(), payloads.end(), less);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = make(payloads[i]);
}

}  // namespace

void sort_by_total_order(std::span<Value> values) {
  if (values.empty()) return;
  // For integers alone the total order is the plain integer order, so std::less gives the same
  // result as the general route.
  if (all_of_kind(values, Kind::Int64)) {
    sort_payloads<std::int64_t>(
        values, [](const Value& v) { return v.as_int64(); }, Value::int64, std::less<>{});
  } else if (all_of_kind(values, Kind::Float64)) {
    // A bare < on doubles breaks the ordering std::sort requires once a NaN appears, and the
    // sort's behaviour would be undefined. float_order puts NaNs at the end instead.
    sort_payloads<double>(
        values, [](const Value& v) { return v.as_float64(); }, Value::float64,
        [](double a, double b) { return float_order(a, b) < 0; });
  } else {
    // Taken for mixed or non-numeric spans. std::sort is not stable, so equivalent values such as
    // 1 and 1.0 may end up in either order.
    std::sort(values.begin(), values.end(), TotalOrderLess{});
  }
}

}  // namespace ombrel::datatypes
