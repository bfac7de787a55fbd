#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/stream/row_stream.hpp"

namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

// Grouped aggregation in one pass over a row stream: one small accumulator per group and
// aggregate, each input row dropped as soon as it is folded in.
namespace ombrel::graph::languages::cypher::executor::stream::aggregate {

// The aggregate functions this path folds; Avg stands for avg, mean and average.
enum class AggKind : std::uint8_t { kCountStar, kCount, kSum, kAvg, kMin, kMax };

// One aggregate item.
struct AggSpec {
  std::optional<std::string> node_var;  // present exactly when the argument is a bare variable
  std::optional<ast::Expression> arg;   // absent for count(*)
  bool distinct = false;
  AggKind kind = AggKind::kCountStar;
};

// An exact sum of Int64 values: in 64 bits, in 128 bits once a 64-bit addition overflowed, and
// out of range once a 128-bit one did.
class ExactIntSum {
 public:
  void add(std::int64_t value);
  void merge(const ExactIntSum& other);
  // The sum of every term of this one taken `factor` times: exact, or out of range once the
  // product leaves 128 bits.
  [[nodiscard]] ExactIntSum times(std::uint64_t factor) const;
  // The sum when it fits 64 bits.
  std::optional<std::int64_t> value() const;

 private:
  void add_wide(__int128 value);

  enum class Width : std::uint8_t { k64, k128, kOverflow };
  Width width_ = Width::k64;
  std::int64_t narrow_ = 0;  // the sum while k64
  __int128 wide_ = 0;        // the sum while k128
};

// The distinct non-null values seen, in first-seen order.
struct DistinctValues {
  std::vector<datatypes::Value> values;
  std::unordered_set<datatypes::Value, datatypes::KeyedValueHash> seen;

  // Appends `value` unless an equal one is held; whether it did.
  bool add(const datatypes::Value& value);
};

// The accumulator of one aggregate in one group.
struct AggState {
  ExactIntSum int_sum;
  std::optional<datatypes::Value> min;
  std::optional<datatypes::Value> max;
  std::optional<std::unordered_set<std::uint32_t>> distinct_nodes;  // present for DISTINCT
  std::optional<DistinctValues> distinct_values;                    // present for DISTINCT
  std::uint64_t count = 0;
  // From -0.0, the sum's identity, as the general aggregation sums: all of -0.0 sums to -0.0.
  double float_sum = -0.0;
  bool all_int = true;      // no non-integer number summed
  bool saw_number = false;  // some number summed

  // A fresh state; the distinct sets are present (empty) when `distinct`.
  static AggState fresh(bool distinct);

  // Folds one argument value in. Null changes nothing; sum and avg count numbers only
  // (booleans as 1.0 and 0.0); min and max keep the first of equal values.
  void record(const datatypes::Value& value, AggKind kind);
  // The aggregate's value; with DISTINCT over the distinct values. Fails only when an all-Int64
  // sum leaves the 64-bit range.
  [[nodiscard]] std::expected<datatypes::Value, std::string> finalize(bool distinct, AggKind kind) const;
  [[nodiscard]] std::expected<datatypes::Value, std::string> finalize_plain(AggKind kind) const;
  // Merges `other`, the state of a later group with the same key values, into this one.
  void merge(AggState&& other);
};

// What sum and avg add for `value`: its number as a double; nothing for Null and for a value
// that is not a number.
std::optional<double> summed_number(const datatypes::Value& value);

// The failure of an all-Int64 sum whose result does not fit 64 bits.
inline constexpr std::string_view kSumOverflowMessage =
    "Integer overflow in sum: result is outside the 64-bit integer range";

// The merged extreme of two: the present one when one is absent; of two, for max the later
// unless it sorts strictly after, for min `a` only when it sorts strictly before.
std::optional<datatypes::Value> combine(std::optional<datatypes::Value> a, std::optional<datatypes::Value> b,
                                        bool is_max);

// The projection an aggregation serves: a RETURN's or a WITH's items and flags.
struct AggregationClause {
  std::span<const ast::ReturnItem> items;
  bool distinct = false;
  std::optional<std::uint64_t> group_limit_hint;  // at most this many groups, unless node-keyed
};

// The group keys, aggregates and their specs of a RETURN's or WITH's items: nothing unless
// some item aggregates, every aggregate is a direct one-argument call of count (count(*)
// included), sum, avg, mean, average, min or max, and every other item is a variable or a
// property access.
struct ItemSplit {
  std::vector<std::size_t> key_items;
  std::vector<std::size_t> agg_items;
  std::vector<AggSpec> specs;  // one per aggregate item, in item order
};
std::optional<ItemSplit> split_items(std::span<const ast::ReturnItem> items);

// One row per group of `input`, grouped by the items at `key_items` (each a variable or a
// property access) and folding the aggregates of `specs` (the items at `agg_items`, in order).
// The columns are every item's name in item order; each row carries the node, relationship and
// path bindings of its group's first row for the variables the keys read. A property key is
// read once per node, after the pass, and groups of equal key values are then merged. With no
// rows and no keys: one row of aggregates over nothing. Fails with an input, evaluation,
// interrupt or sum overflow error.
[[nodiscard]] std::expected<RowStream, std::string> apply(const CypherExecutor& executor, RowStream input,
                                                          const AggregationClause& clause,
                                                          std::span<const std::size_t> key_items,
                                                          std::span<const std::size_t> agg_items,
                                                          std::span<const AggSpec> specs);

}  // namespace ombrel::graph::languages::cypher::executor::stream::aggregate
