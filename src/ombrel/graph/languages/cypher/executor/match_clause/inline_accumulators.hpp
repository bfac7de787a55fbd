#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_hash.hpp"

// The compact per-group state of a fused node-scan aggregate, from which count, sum, avg, min,
// max and their DISTINCT forms are finished, with the rules by which chunks' states merge.
namespace ombrel::graph::languages::cypher::executor::match_clause {

// An exact integer sum: 64 bits until a step overflows them, then 128 bits, then Overflowed.
struct SmallSum {
  std::int64_t value = 0;
  friend bool operator==(const SmallSum&, const SmallSum&) = default;
};
struct WideSum {
  __int128 value = 0;
  friend bool operator==(const WideSum&, const WideSum&) = default;
};
struct OverflowedSum {
  friend bool operator==(const OverflowedSum&, const OverflowedSum&) = default;
};
using IntegerSum = std::variant<SmallSum, WideSum, OverflowedSum>;

// `sum` plus `value`, widening or overflowing as the result needs.
IntegerSum add_to_sum(const IntegerSum& sum, std::int64_t value);
// The sum of two sums: Overflowed if either is, else exact in as few bits as hold it.
IntegerSum merge_sums(const IntegerSum& a, const IntegerSum& b);

// Non-null values seen once each by value equality; the hash key is drawn per set, since
// stored data chooses the values.
using DistinctValues = std::unordered_set<datatypes::Value, datatypes::KeyedValueHash>;

// What one group holds for one aggregate.
struct AccumulatorSlot {
  std::uint64_t count = 0;          // non-null values seen
  std::uint64_t numeric_count = 0;  // UniqueId, Int64 and Float64 values seen
  bool all_integer = true;          // false once a UniqueId or Float64 was seen
  double float_sum = 0.0;           // every number as a float, a UniqueId as unsigned
  IntegerSum integer_sum;           // the Int64 values
  bool keeps_extremes = true;               // whether minimum and maximum are kept
  std::optional<datatypes::Value> minimum;  // first of the least values by total_order
  std::optional<datatypes::Value> maximum;  // first of the greatest values by total_order
  std::optional<DistinctValues> distinct;   // present for a DISTINCT aggregate
};

// One group's state for every aggregate of the query: slot k belongs to aggregate k. Owned by
// the chunk that fills it, then by the operator that merges it.
class InlineAccumulators {
 public:
  // The start state of one slot per flag; a set DISTINCT flag gives the slot an empty set.
  // Slot k keeps its extremes when `extreme_flags` is null or its flag k is set.
  explicit InlineAccumulators(const std::vector<bool>& distinct_flags,
                              const std::vector<bool>* extreme_flags = nullptr);

  // Adds `value` to slot `slot`. A DISTINCT slot only collects non-null values in its set;
  // any other slot ignores Null and otherwise counts, sums and, when it keeps them, the
  // extremes. The bytes the slot now keeps that it did not before, for the query's budget.
  std::uint64_t absorb(std::size_t slot, const datatypes::Value& value, bool distinct);
  // As absorb of Value::float64(x), Value::int64(x) and of `rows` times Value::boolean(true)
  // into a slot without DISTINCT, with no value built for the common case.
  void absorb_float64(std::size_t slot, double x);
  void absorb_int64(std::size_t slot, std::int64_t x);
  void absorb_rows(std::size_t slot, std::uint64_t rows);
  // As absorb_float64 and absorb_int64 of each of `xs` in order into each of `slots`: slots
  // without DISTINCT that have absorbed the same values so far, so that they hold the same
  // counts and sums. The run is folded once, in registers, and then given to every slot.
  void absorb_float64_run(std::span<const std::size_t> slots, std::span<const double> xs);
  void absorb_int64_run(std::span<const std::size_t> slots, std::span<const std::int64_t> xs);
  // As absorb of Value::string(text) into a slot without DISTINCT, building a value only for a
  // new extreme.
  void absorb_text(std::size_t slot, std::string_view text);
  // As absorb_text of `count` texts whose least is `least` and whose greatest is `greatest`: the
  // extremes of texts do not depend on their order.
  void absorb_texts(std::size_t slot, std::uint64_t count, std::string_view least, std::string_view greatest);
  // Folds `later` (the same group, seen after this one) into this state, slot by slot, so
  // that the first of equal extremes stays.
  void merge(InlineAccumulators&& later);

  const AccumulatorSlot& slot(std::size_t k) const { return slots_[k]; }
  std::size_t size() const { return slots_.size(); }

 private:
  std::vector<AccumulatorSlot> slots_;
};

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
