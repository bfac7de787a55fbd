#include "ombrel/graph/languages/cypher/executor/match_clause/inline_accumulators.hpp"

#include <cmath>
#include <compare>
#include <type_traits>
#include <utility>

#include "common/overloaded.hpp"
#include "ombrel/datatypes/value_bytes.hpp"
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

// A slot of `slots` that keeps its extremes; null when none does.
const AccumulatorSlot* extremes_keeper(const std::vector<AccumulatorSlot>& all, std::span<const std::size_t> slots) {
  for (const std::size_t k : slots) {
    if (all[k].keeps_extremes) return &all[k];
  }
  return nullptr;
}

// Whether an extreme is absent or a float that is no NaN, beside which a number compares as a
// plain number.
bool plain_float(const std::optional<Value>& extreme) {
  return !extreme.has_value() || (extreme->is(Kind::Float64) && !std::isnan(extreme->as_float64()));
}

bool plain_integer(const std::optional<Value>& extreme) { return !extreme.has_value() || extreme->is(Kind::Int64); }

// The least and the greatest of a run after those already kept, each replaced only by a value
// strictly beyond it, so that the first of equal extremes stays as it does value by value.
template <class T>
struct RunExtremes {
  std::optional<T> least;
  std::optional<T> greatest;

  void take(T x) {
    if (!least || x < *least) least = x;
    if (!greatest || x > *greatest) greatest = x;
  }
};

// Gives the folded run to every slot: the counts and the sum each holds, and the extremes to
// those that keep them.
template <class T>
void give_run(std::vector<AccumulatorSlot>& all, std::span<const std::size_t> slots, std::uint64_t values,
              double float_sum, const RunExtremes<T>& extremes) {
  for (const std::size_t k : slots) {
    AccumulatorSlot& slot = all[k];
    slot.count += values;
    slot.numeric_count += values;
    slot.float_sum = float_sum;
    if (!slot.keeps_extremes) continue;
    if constexpr (std::is_same_v<T, double>) {
      slot.minimum = Value::float64(*extremes.least);
      slot.maximum = Value::float64(*extremes.greatest);
    } else {
      slot.minimum = Value::int64(*extremes.least);
      slot.maximum = Value::int64(*extremes.greatest);
    }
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

std::uint64_t InlineAccumulators::absorb(std::size_t slot, const Value& value, bool distinct) {
  if (value.is_null()) return 0;
  AccumulatorSlot& target = slots_[slot];
  if (distinct) {
    if (!target.distinct.has_value()) target.distinct.emplace();
    if (!target.distinct->insert(value).second) return 0;
    return datatypes::held_bytes(value) + datatypes::kSetEntryBytes;
  }
  ++target.count;
  if (is_number(value)) absorb_number(target, value);
  if (!target.keeps_extremes) return 0;
  keep_extreme(target.minimum, value, true);
  keep_extreme(target.maximum, value, false);
  return 0;
}

void InlineAccumulators::absorb_float64(std::size_t slot, double x) {
  AccumulatorSlot& target = slots_[slot];
  ++target.count;
  ++target.numeric_count;
  target.float_sum += x;
  target.all_integer = false;
  if (!target.keeps_extremes) return;
  // Beside a float extreme, a number that is no NaN compares as extreme_order compares them.
  const auto beyond = [x](const std::optional<Value>& extreme, bool want_less) {
    if (!extreme.has_value()) return true;
    const double current = extreme->as_float64();
    return want_less ? x < current : x > current;
  };
  const bool plain = !std::isnan(x) && (!target.minimum || (target.minimum->is(Kind::Float64) &&
                                                             !std::isnan(target.minimum->as_float64()))) &&
                     (!target.maximum || (target.maximum->is(Kind::Float64) && !std::isnan(target.maximum->as_float64())));
  if (!plain) {
    keep_extreme(target.minimum, Value::float64(x), true);
    keep_extreme(target.maximum, Value::float64(x), false);
    return;
  }
  if (beyond(target.minimum, true)) target.minimum = Value::float64(x);
  if (beyond(target.maximum, false)) target.maximum = Value::float64(x);
}

void InlineAccumulators::absorb_int64(std::size_t slot, std::int64_t x) {
  AccumulatorSlot& target = slots_[slot];
  ++target.count;
  ++target.numeric_count;
  target.float_sum += static_cast<double>(x);
  std::int64_t total = 0;
  auto* small = std::get_if<SmallSum>(&target.integer_sum);
  if (small != nullptr && !__builtin_add_overflow(small->value, x, &total)) {
    small->value = total;
  } else {
    target.integer_sum = add_to_sum(target.integer_sum, x);
  }
  if (!target.keeps_extremes) return;
  const bool plain = (!target.minimum || target.minimum->is(Kind::Int64)) &&
                     (!target.maximum || target.maximum->is(Kind::Int64));
  if (!plain) {
    keep_extreme(target.minimum, Value::int64(x), true);
    keep_extreme(target.maximum, Value::int64(x), false);
    return;
  }
  if (!target.minimum || x < target.minimum->as_int64()) target.minimum = Value::int64(x);
  if (!target.maximum || x > target.maximum->as_int64()) target.maximum = Value::int64(x);
}

void InlineAccumulators::absorb_text(std::size_t slot, std::string_view text) {
  AccumulatorSlot& target = slots_[slot];
  ++target.count;
  if (!target.keeps_extremes) return;
  // Beside text extremes a text compares by its bytes, as total_order compares two texts.
  const bool plain = (!target.minimum || target.minimum->is(Kind::String)) &&
                     (!target.maximum || target.maximum->is(Kind::String));
  if (!plain) {
    keep_extreme(target.minimum, Value::string(text), true);
    keep_extreme(target.maximum, Value::string(text), false);
    return;
  }
  if (!target.minimum || text < target.minimum->as_string()) target.minimum = Value::string(text);
  if (!target.maximum || text > target.maximum->as_string()) target.maximum = Value::string(text);
}

void InlineAccumulators::absorb_texts(std::size_t slot, std::uint64_t count, std::string_view least,
                                      std::string_view greatest) {
  if (count == 0) return;
  absorb_text(slot, least);
  if (count == 1) return;
  absorb_text(slot, greatest);
  slots_[slot].count += count - 2;
}

void InlineAccumulators::absorb_rows(std::size_t slot, std::uint64_t rows) {
  if (rows == 0) return;
  // Every later row is equal to the first, which keeps the extremes.
  absorb(slot, Value::boolean(true), false);
  slots_[slot].count += rows - 1;
}

void InlineAccumulators::merge(InlineAccumulators&& later) {
  for (std::size_t k = 0; k < slots_.size() && k < later.slots_.size(); ++k) {
    merge_slot(slots_[k], std::move(later.slots_[k]));
  }
}

void InlineAccumulators::absorb_float64_run(std::span<const std::size_t> slots, std::span<const double> xs) {
  if (slots.empty() || xs.empty()) return;
  const AccumulatorSlot* keeper = extremes_keeper(slots_, slots);
  const bool plain = keeper == nullptr || (plain_float(keeper->minimum) && plain_float(keeper->maximum));
  RunExtremes<double> extremes;
  if (plain && keeper != nullptr && keeper->minimum) {
    extremes = {keeper->minimum->as_float64(), keeper->maximum->as_float64()};
  }
  // The sum goes value by value in order, as absorb_float64 adds them.
  double sum = slots_[slots.front()].float_sum;
  bool nan = false;
  for (const double x : xs) {
    sum += x;
    nan = nan || std::isnan(x);
    extremes.take(x);
  }
  if (keeper != nullptr && (nan || !plain)) {
    // A NaN or an extreme of another kind compares by total_order: value by value.
    for (const std::size_t k : slots) {
      for (const double x : xs) absorb_float64(k, x);
    }
    return;
  }
  give_run(slots_, slots, xs.size(), sum, extremes);
  for (const std::size_t k : slots) slots_[k].all_integer = false;
}

void InlineAccumulators::absorb_int64_run(std::span<const std::size_t> slots, std::span<const std::int64_t> xs) {
  if (slots.empty() || xs.empty()) return;
  const AccumulatorSlot& first = slots_[slots.front()];
  const AccumulatorSlot* keeper = extremes_keeper(slots_, slots);
  const auto* small = std::get_if<SmallSum>(&first.integer_sum);
  const bool plain =
      small != nullptr && (keeper == nullptr || (plain_integer(keeper->minimum) && plain_integer(keeper->maximum)));
  RunExtremes<std::int64_t> extremes;
  std::int64_t total = small != nullptr ? small->value : 0;
  bool overflowed = false;
  double sum = first.float_sum;
  if (plain) {
    if (keeper != nullptr && keeper->minimum) extremes = {keeper->minimum->as_int64(), keeper->maximum->as_int64()};
    for (const std::int64_t x : xs) {
      sum += static_cast<double>(x);
      overflowed = __builtin_add_overflow(total, x, &total) || overflowed;
      extremes.take(x);
    }
  }
  if (!plain || overflowed) {
    // A sum past 64 bits or an extreme of another kind: value by value.
    for (const std::size_t k : slots) {
      for (const std::int64_t x : xs) absorb_int64(k, x);
    }
    return;
  }
  give_run(slots_, slots, xs.size(), sum, extremes);
  for (const std::size_t k : slots) slots_[k].integer_sum = SmallSum{total};
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
