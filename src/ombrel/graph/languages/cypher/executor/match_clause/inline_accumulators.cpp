#include "ombrel/graph/languages/cypher/executor/match_clause/inline_accumulators.hpp"

#include <compare>
#include <utility>

#include "common/overloaded.hpp"
#include "ombrel/datatypes/value_order.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {

namespace {

using common::Overloaded;
using datatypes::Kind;
using datatypes::Value;

IntegerSum wide_sum(__int128 a, __int128 b) {
  __int128 total = 0;
  if (__builtin_add_overflow(a, b, &total)) return OverflowedSum{};
  return WideSum{total};
}

__int128 wide_value(const IntegerSum& sum) {
  if (const auto* small = std::get_if<SmallSum>(&sum)) return small->value;
  return std::get<WideSum>(sum).value;
}

// total_order of two values; two floats neither of which is NaN compare as plain numbers, the
// common case of a scan, without the kind classes.
std::weak_ordering extreme_order(const Value& a, const Value& b) {
  if (a.is(Kind::Float64) && b.is(Kind::Float64)) {
    const double x = a.as_float64();
    const double y = b.as_float64();
    if (x < y) return std::weak_ordering::less;
    if (x > y) return std::weak_ordering::greater;
    if (x == y) return std::weak_ordering::equivalent;
  }
  return datatypes::total_order(a, b);
}

// Keeps `candidate` when there is no extreme yet or it lies strictly beyond the current one.
void keep_extreme(std::optional<Value>& extreme, const Value& candidate, bool want_less) {
  if (extreme.has_value()) {
    const auto order = extreme_order(candidate, *extreme);
    if (want_less ? !(order < 0) : !(order > 0)) return;
  }
  extreme = candidate;
}

void absorb_number(AccumulatorSlot& slot, const Value& value) {
  ++slot.numeric_count;
  switch (value.kind()) {
    case Kind::Int64:
      slot.float_sum += static_cast<double>(value.as_int64());
      slot.integer_sum = add_to_sum(slot.integer_sum, value.as_int64());
      break;
    case Kind::Float64:
      slot.float_sum += value.as_float64();
      slot.all_integer = false;
      break;
    default:
      slot.float_sum += static_cast<double>(value.as_unique_id());
      slot.all_integer = false;
      break;
  }
}

bool is_number(const Value& value) {
  return value.is(Kind::Int64) || value.is(Kind::Float64) || value.is(Kind::UniqueId);
}

void merge_slot(AccumulatorSlot& into, AccumulatorSlot&& later) {
  into.count += later.count;
  into.numeric_count += later.numeric_count;
  into.float_sum += later.float_sum;
  into.all_integer = into.all_integer && later.all_integer;
  into.integer_sum = merge_sums(into.integer_sum, later.integer_sum);
  if (later.minimum.has_value()) keep_extreme(into.minimum, *later.minimum, true);
  if (later.maximum.has_value()) keep_extreme(into.maximum, *later.maximum, false);
  if (later.distinct.has_value()) {
    if (!into.distinct.has_value()) into.distinct.emplace();
    // Inserted one by one: the sets' hash keys differ, so the other set's cached hashes
    // (which a node-moving merge would keep) do not place values in this one.
    for (const Value& value : *later.distinct) into.distinct->insert(value);
  }
}

}  // namespace

IntegerSum add_to_sum(const IntegerSum& sum, std::int64_t value) {
  return std::visit(Overloaded{[&](const SmallSum& small) -> IntegerSum {
                                 std::int64_t total = 0;
                                 if (!__builtin_add_overflow(small.value, value, &total)) return SmallSum{total};
                                 return WideSum{static_cast<__int128>(small.value) + value};
                               },
                               [&](const WideSum& wide) { return wide_sum(wide.value, value); },
                               [](const OverflowedSum&) -> IntegerSum { return OverflowedSum{}; }},
                    sum);
}

IntegerSum merge_sums(const IntegerSum& a, const IntegerSum& b) {
  if (std::holds_alternative<OverflowedSum>(a) || std::holds_alternative<OverflowedSum>(b)) return OverflowedSum{};
  const auto* small_a = std::get_if<SmallSum>(&a);
  const auto* small_b = std::get_if<SmallSum>(&b);
  if (small_a != nullptr && small_b != nullptr) {
    std::int64_t total = 0;
    if (!__builtin_add_overflow(small_a->value, small_b->value, &total)) return SmallSum{total};
  }
  return wide_sum(wide_value(a), wide_value(b));
}

InlineAccumulators::InlineAccumulators(const std::vector<bool>& distinct_flags,
                                       const std::vector<bool>* extreme_flags)
    : slots_(distinct_flags.size()) {
  for (std::size_t k = 0; k < distinct_flags.size(); ++k) {
    if (distinct_flags[k]) slots_[k].distinct.emplace();
    if (extreme_flags != nullptr) slots_[k].keeps_extremes = (*extreme_flags)[k];
  }
}

void InlineAccumulators::absorb(std::size_t slot, const Value& value, bool distinct) {
  if (value.is_null()) return;
  AccumulatorSlot& target = slots_[slot];
  if (distinct) {
    if (!target.distinct.has_value()) target.distinct.emplace();
    target.distinct->insert(value);
    return;
  }
  ++target.count;
  if (is_number(value)) absorb_number(target, value);
  if (!target.keeps_extremes) return;
  keep_extreme(target.minimum, value, true);
  keep_extreme(target.maximum, value, false);
}

void InlineAccumulators::merge(InlineAccumulators&& later) {
  for (std::size_t k = 0; k < slots_.size() && k < later.slots_.size(); ++k) {
    merge_slot(slots_[k], std::move(later.slots_[k]));
  }
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
