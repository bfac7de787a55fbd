/*
 * Groups and aggregates a row stream as it is pulled, keeping running states instead of the rows.
 * split_items decides whether a clause's items fit this path; apply then runs one Aggregation,
 * whose fold drains the input and whose output builds the result rows. A key that reads a node's
 * property is held as the node's index while folding and resolved afterwards, so groups that prove
 * to have equal values are merged before output. That is why AggState and ExactIntSum can merge as
 * well as add. output moves out of the groups, so it may run only once, after fold.
 */
#include "ombrel/graph/languages/cypher/executor/stream/aggregate.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "ombrel/datatypes/value_bytes.hpp"
#include "ombrel/datatypes/value_order.hpp"
#include "ombrel/graph/languages/cypher/executor/aggregation/counted_argument.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/return_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_key_hash.hpp"

namespace ombrel::graph::languages::cypher::executor::stream::aggregate {
namespace {

using aggregation::evaluate_counted;
using datatypes::Kind;
using datatypes::Value;

template <class T>
using Outcome = std::expected<T, std::string>;

// A group key part: the node a property key is read from later, or the key's value.
struct NodeKey {
  std::uint32_t index = 0;
  friend bool operator==(NodeKey, NodeKey) = default;
};
using GroupKeyPart = std::variant<NodeKey, Value>;
using GroupKey = std::vector<GroupKeyPart>;

// Hashes key lists of parts or of values; equal lists hash alike. Transparent, so a reused
// key buffer can be looked up without copying it.
class PartsHash {
 public:
  using is_transparent = void;
  // The seed runs through the parts in order, so position matters. A NodeKey hashes as a node
  // reference value; it would share its hash with an equal Value part but still compare unequal,
  // since the two are different variant alternatives.
  std::size_t operator()(std::span<const GroupKeyPart> key) const {
    std::size_t seed = 0;
    for (const GroupKeyPart& part : key) {
      if (const auto* node = std::get_if<NodeKey>(&part)) {
        seed = hash_.add(seed, Value::node_ref(node->index));
      } else {
        seed = hash_.add(seed, std::get<Value>(part));
      }
    }
    return seed;
  }
  std::size_t operator()(const GroupKey& key) const { return (*this)(std::span<const GroupKeyPart>(key)); }

 private:
  ValueKeyHash hash_;
};

// Both this and PartsHash must declare is_transparent, or unordered_map offers no lookup by span.
// A stored GroupKey converts to a span on its own.
struct PartsEqual {
  using is_transparent = void;
  bool operator()(std::span<const GroupKeyPart> a, std::span<const GroupKeyPart> b) const {
    return std::ranges::equal(a, b);
  }
};

struct ValuesHash {
  std::size_t operator()(const std::vector<Value>& key) const { return hash(key); }
  ValueKeyHash hash;
};

struct Group {
  GroupKey key;
  std::vector<AggState> states;  // one per spec, in spec order
  ResultRow representative;      // the carried bindings of the group's first row
};

// Names are matched exactly as spelled here. Any other aggregate gives nothing, which makes
// split_items decline the whole clause.
std::optional<AggKind> streamed_kind(std::string_view name) {
  if (name == "count") return AggKind::kCount;
  if (name == "sum") return AggKind::kSum;
  if (name == "avg" || name == "mean" || name == "average") return AggKind::kAvg;
  if (name == "min") return AggKind::kMin;
  if (name == "max") return AggKind::kMax;
  return std::nullopt;
}

// The spec of an aggregate item written as a direct one-argument call the path folds; nothing
// for any other aggregating shape.
std::optional<AggSpec> streamed_spec(const ast::Expression& expr) {
  const auto* call = std::get_if<ast::Expression::FunctionCall>(&expr.kind);
  if (call == nullptr || call->args.size() != 1) return std::nullopt;
  const auto kind = streamed_kind(call->name);
  if (!kind) return std::nullopt;
  const ast::Expression& arg = call->args.front();
  // The star is an argument only to count; sum(*) and the like are declined. This is the one spec
  // built without an argument expression, which record_spec relies on.
  if (std::holds_alternative<ast::Expression::Star>(arg.kind)) {
    if (*kind != AggKind::kCount) return std::nullopt;
    return AggSpec{std::nullopt, std::nullopt, call->distinct, AggKind::kCountStar};
  }
  // Noted for any plain variable, whatever it is bound to; record_spec looks row by row whether it
  // holds a node.
  const auto* variable = std::get_if<ast::Expression::Variable>(&arg.kind);
  return AggSpec{variable != nullptr ? std::optional<std::string>(variable->name) : std::nullopt, arg,
                 call->distinct, *kind};
}

// A computed key such as n.age + 1 is neither of the two shapes, so the clause is declined.
bool is_group_key(const ast::Expression& expr) {
  return std::holds_alternative<ast::Expression::Variable>(expr.kind) ||
         std::holds_alternative<ast::Expression::PropertyAccess>(expr.kind);
}

// One call of apply: the folded expressions, the groups in first-seen order and their map.
class Aggregation {
 public:
  Aggregation(const CypherExecutor& executor, const AggregationClause& clause, std::span<const std::size_t> key_items,
              std::span<const std::size_t> agg_items, std::span<const AggSpec> specs)
      : executor_(executor), clause_(clause), key_items_(key_items), agg_items_(agg_items), specs_(specs) {
    for (const std::size_t item : key_items) {
      const ast::Expression& key = clause.items[item].expression;
      keys_.push_back(executor.fold_constants_expr(key));
      planner::collect_expression_refs(key, carried_);
      // Only a property access can be node-keyed. Whether its variable really holds a node is
      // settled for each row in fold_row.
      const auto* access = std::get_if<ast::Expression::PropertyAccess>(&keys_.back().kind);
      node_keyed_.push_back(access != nullptr ? std::optional<std::string>(access->variable) : std::nullopt);
    }
    for (const AggSpec& spec : specs) {
      args_.push_back(spec.arg ? std::optional<ast::Expression>(executor.fold_constants_expr(*spec.arg))
                               : std::nullopt);
    }
    const bool any_node_key = std::ranges::any_of(node_keyed_, [](const auto& v) { return v.has_value(); });
    // The limit can stop new groups only if no groups merge later. Take limit 2 and nodes 1, 2, 3
    // with the key values A, A, B: stopping after two groups would keep nodes 1 and 2, which merge
    // into a single row although two were due.
    if (clause.group_limit_hint && !any_node_key) limit_ = *clause.group_limit_hint;
    merges_ = any_node_key;
  }

  Outcome<void> fold(RowStream input) {
    for (std::uint64_t position = 0;; ++position) {
      if (auto stop = executor_.check_interrupt_periodic(position); !stop) return stop;
      RowPull pulled = input.next();
      if (!pulled) return std::unexpected(std::move(pulled.error()));
      // An empty optional is the normal end of the stream; a failed pull was handled above.
      if (!*pulled) return {};
      if (auto folded = fold_row(**pulled); !folded) return folded;
    }
  }

  Outcome<std::vector<ResultRow>> output() {
    // Resolving comes first because merging looks the values up. Merging also turns each key part
    // into a Value, which group_row needs: its std::get<Value> would throw on a remaining NodeKey.
    if (merges_) {
      if (auto resolved = resolve_node_parts(); !resolved) return std::unexpected(std::move(resolved.error()));
      if (auto merged = merge_equal_values(); !merged) return std::unexpected(std::move(merged.error()));
    }
    const std::vector<std::string> columns = item_column_names(clause_.items);
    std::vector<ResultRow> rows;
    // Aggregating no rows without keys still gives one row, for example count 0, sum 0 and min
    // Null. With keys, empty input gives no rows.
    if (groups_.empty() && key_items_.empty()) {
      Group nothing;
      for (const AggSpec& spec : specs_) nothing.states.push_back(AggState::fresh(spec.distinct));
      groups_.push_back(std::move(nothing));
    }
    rows.reserve(groups_.size());
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      if (auto stop = executor_.check_interrupt_periodic(g); !stop) return std::unexpected(std::move(stop.error()));
      auto row = group_row(groups_[g], columns);
      if (!row) return std::unexpected(std::move(row.error()));
      rows.push_back(std::move(*row));
    }
    // Runs on finished rows, since two different groups can project equal columns only once their
    // aggregates are known.
    if (clause_.distinct) keep_distinct_rows(rows, columns);
    return rows;
  }

 private:
  Outcome<void> fold_row(const ResultRow& row) {
    key_.clear();
    for (std::size_t j = 0; j < keys_.size(); ++j) {
      if (node_keyed_[j]) {
        // When the variable is not bound to a node in this row, the key is evaluated at once
        // instead. One key position can therefore hold NodeKeys in some groups and Values in
        // others; merge_equal_values brings them together.
        if (const std::uint32_t* node = row.nodes.get(*node_keyed_[j])) {
          key_.emplace_back(NodeKey{*node});
          continue;
        }
      }
      auto value = executor_.evaluate_expression(keys_[j], row);
      if (!value) return std::unexpected(std::move(value.error()));
      key_.emplace_back(std::move(*value));
    }
    Group* group = find_or_add_group(row);
    // The limit shuts out new groups only; rows of groups already made go on being recorded, so
    // their aggregates stay complete.
    if (group == nullptr) return {};
    for (std::size_t s = 0; s < specs_.size(); ++s) {
      if (auto recorded = record_spec(s, row, group->states[s]); !recorded) return recorded;
    }
    return {};
  }

  // The group of the key in key_, made from `row` when new; null when the limit keeps it out.
  Group* find_or_add_group(const ResultRow& row) {
    // Looks up the reused buffer directly; the key is copied only when a new group is made.
    const auto found = index_.find(std::span<const GroupKeyPart>(key_));
    if (found != index_.end()) return &groups_[found->second];
    if (limit_ && groups_.size() >= *limit_) return nullptr;
    // Growing groups_ can move its elements, so index_ stores positions, and the pointer returned
    // here is good only until the next group is added.
    Group& group = groups_.emplace_back();
    group.key = key_;
    group.states.reserve(specs_.size());
    for (const AggSpec& spec : specs_) group.states.push_back(AggState::fresh(spec.distinct));
    carry_group_bindings(carried_, row, group.representative);
    index_.emplace(group.key, groups_.size() - 1);
    return &group;
  }

  Outcome<void> record_spec(std::size_t s, const ResultRow& row, AggState& state) {
    const AggSpec& spec = specs_[s];
    // Counts the row itself, so nulls do not matter and no expression is evaluated.
    if (spec.kind == AggKind::kCountStar) {
      ++state.count;
      return {};
    }
    // Only count reads node identity; the other aggregates over a node take its value.
    if (spec.distinct && spec.node_var && spec.kind == AggKind::kCount) {
      // count(DISTINCT n) over nodes compares node indexes and never evaluates the variable. A
      // repeated node changes nothing and is not charged. If the variable is not a node in this
      // row, the value path below takes over, and finalize adds the sizes of both sets.
      if (const std::uint32_t* node = row.nodes.get(*spec.node_var)) {
        if (!state.distinct_nodes->insert(*node).second) return {};
        return kept(datatypes::kSetEntryBytes);
      }
    }
    // Dereferencing args_[s] is valid because kCountStar, the only kind without an argument, has
    // returned above. Plain count goes through evaluate_counted; the others need the value itself.
    auto value = spec.distinct || spec.kind != AggKind::kCount ? executor_.evaluate_expression(*args_[s], row)
                                                                 : evaluate_counted(executor_, *args_[s], row);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!spec.distinct) {
      state.record(*value, spec.kind);
    } else if (!value->is_null() && state.distinct_values->add(*value)) {
      // Held by the set and by the list of first sightings, which shares its blocks.
      return kept(datatypes::held_bytes(*value) + datatypes::kSetEntryBytes + sizeof(Value));
    }
    return {};
  }

  // Charges the query for `bytes` that a DISTINCT aggregate keeps.
  Outcome<void> kept(std::uint64_t bytes) const {
    if (auto room = executor_.budget->hold_bytes(bytes, "DISTINCT"); !room) {
      return std::unexpected(std::move(room.error()));
    }
    return {};
  }

  // Reads each node's key property once; a failing read gives Null.
  Outcome<void> resolve_node_parts() {
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      if (auto stop = executor_.check_interrupt_periodic(g); !stop) return stop;
      for (std::size_t j = 0; j < keys_.size(); ++j) {
        const auto* node = std::get_if<NodeKey>(&groups_[g].key[j]);
        if (node == nullptr) continue;
        // Packs the key position into the high 32 bits and the node into the low 32: position 1
        // and node 7 give 4294967303. The position is needed because two keys may read different
        // properties of the same node.
        const std::uint64_t slot = (static_cast<std::uint64_t>(j) << 32) | node->index;
        if (node_values_.contains(slot)) continue;
        // A row binding just this variable is enough, since a node-keyed expression is a single
        // property access on it.
        ResultRow binding;
        binding.nodes.insert(*node_keyed_[j], node->index);
        auto value = executor_.evaluate_expression(keys_[j], binding);
        node_values_.emplace(slot, value ? std::move(*value) : Value());
      }
    }
    return {};
  }

  // Builds the same slot number as resolve_node_parts, which must have run before; at() throws for
  // a slot it did not fill.
  Value part_value(const GroupKeyPart& part, std::size_t j) const {
    if (const auto* node = std::get_if<NodeKey>(&part)) {
      return node_values_.at((static_cast<std::uint64_t>(j) << 32) | node->index);
    }
    return std::get<Value>(part);
  }

  // Groups whose keys have equal values become one, at the first one's place; every key part
  // is a value afterwards.
  Outcome<void> merge_equal_values() {
    std::unordered_map<std::vector<Value>, std::size_t, ValuesHash> merged_index;
    std::vector<Group> merged;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      if (auto stop = executor_.check_interrupt_periodic(g); !stop) return stop;
      Group& group = groups_[g];
      std::vector<Value> values;
      values.reserve(group.key.size());
      for (std::size_t j = 0; j < group.key.size(); ++j) values.push_back(part_value(group.key[j], j));
      // Records the position the group will take in `merged`, so a newly added group has to be
      // pushed below before the next one is tried. If nodes 1 and 2 share a key value and their
      // groups counted 3 and 2 rows, the second finds the first's entry and leaves one group with
      // count 5.
      const auto [at, added] = merged_index.try_emplace(values, merged.size());
      if (!added) {
        Group& earlier = merged[at->second];
        for (std::size_t s = 0; s < specs_.size(); ++s) earlier.states[s].merge(std::move(group.states[s]));
        continue;
      }
      group.key.assign(values.begin(), values.end());
      merged.push_back(std::move(group));
    }
    // index_ still describes the old groups, so no row may be folded after this.
    groups_ = std::move(merged);
    return {};
  }

  // Consumes the group: key values and bindings are moved out. Keys are inserted before
  // aggregates, each under its own item's column name, so the insertion order can differ from the
  // order of the clause's items.
  Outcome<ResultRow> group_row(Group& group, std::span<const std::string> columns) const {
    ResultRow row;
    row.projected.entries.reserve(clause_.items.size());
    for (std::size_t j = 0; j < key_items_.size(); ++j) {
      row.projected.insert(columns[key_items_[j]], std::get<Value>(std::move(group.key[j])));
    }
    for (std::size_t s = 0; s < specs_.size(); ++s) {
      auto value = group.states[s].finalize(specs_[s].distinct, specs_[s].kind);
      if (!value) return std::unexpected(std::move(value.error()));
      row.projected.insert(columns[agg_items_[s]], std::move(*value));
    }
    row.nodes = std::move(group.representative.nodes);
    row.relationships = std::move(group.representative.relationships);
    row.paths = std::move(group.representative.paths);
    return row;
  }

  // The clause, the specs and the index lists are borrowed and must outlive this object; apply
  // keeps it as a local, so they need to last only for that call.
  const CypherExecutor& executor_;
  const AggregationClause& clause_;
  std::span<const std::size_t> key_items_;
  std::span<const std::size_t> agg_items_;
  std::span<const AggSpec> specs_;
  std::vector<ast::Expression> keys_;                    // folded, one per key item
  std::vector<std::optional<std::string>> node_keyed_;   // the variable of a property key
  std::vector<std::optional<ast::Expression>> args_;     // folded, one per spec
  planner::NameSet carried_;                             // the variables the keys read
  std::optional<std::size_t> limit_;                     // the most groups made
  bool merges_ = false;                                  // some key is node-keyed
  GroupKey key_;                                         // the current row's key, reused
  std::vector<Group> groups_;                            // in first-seen order
  std::unordered_map<GroupKey, std::size_t, PartsHash, PartsEqual> index_;
  std::unordered_map<std::uint64_t, Value> node_values_;  // (key position, node) -> key value
};

}  // namespace

// Sums in 64 bits and moves to 128 on the first overflow. The builtin writes to `sum`, so narrow_
// still holds the old total when it is widened. Adding 1 to 9223372036854775807 gives
// 9223372036854775808 in wide_; adding -1 afterwards brings the total back into range, and value()
// returns it.
void ExactIntSum::add(std::int64_t value) {
  if (width_ != Width::k64) {
    add_wide(value);
    return;
  }
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(narrow_, value, &sum)) {
    narrow_ = sum;
    return;
  }
  width_ = Width::k128;
  wide_ = static_cast<__int128>(narrow_) + value;
}

// Overflow of 128 bits is final: wide_ then holds a wrapped number, and no later add may bring it
// back into use.
void ExactIntSum::add_wide(__int128 value) {
  if (width_ == Width::kOverflow) return;
  if (__builtin_add_overflow(wide_, value, &wide_)) width_ = Width::kOverflow;
}

void ExactIntSum::merge(const ExactIntSum& other) {
  if (other.width_ == Width::kOverflow) {
    width_ = Width::kOverflow;
  } else if (other.width_ == Width::k64) {
    // add copes with each width this sum may have, so only a wide `other` needs this sum widened
    // first.
    add(other.narrow_);
  } else {
    if (width_ == Width::k64) {
      width_ = Width::k128;
      wide_ = narrow_;
    }
    add_wide(other.wide_);
  }
}

// The product is kept at 128 bits even when small, and value() narrows it again. An overflowed sum
// stays overflowed even when the factor is 0.
ExactIntSum ExactIntSum::times(std::uint64_t factor) const {
  ExactIntSum product;
  if (width_ == Width::kOverflow) {
    product.width_ = Width::kOverflow;
    return product;
  }
  const __int128 sum = width_ == Width::k64 ? __int128{narrow_} : wide_;
  product.width_ = Width::k128;
  // A 64-bit unsigned factor always fits in a signed 128-bit integer, so the cast does not change
  // it.
  if (__builtin_mul_overflow(sum, static_cast<__int128>(factor), &product.wide_)) product.width_ = Width::kOverflow;
  return product;
}

// Only the final total has to fit in 64 bits; partial sums may have gone beyond. nullopt means the
// total does not fit.
std::optional<std::int64_t> ExactIntSum::value() const {
  switch (width_) {
    case Width::k64: return narrow_;
    case Width::k128:
      if (wide_ < std::numeric_limits<std::int64_t>::min() || wide_ > std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(wide_);
    case Width::kOverflow: return std::nullopt;
  }
  return std::nullopt;
}

// Values of other kinds, strings and nulls among them, give nothing and are skipped by sums and
// averages. Integers beyond 2^53 may be rounded here, so AggState also keeps an exact integer sum.
std::optional<double> summed_number(const Value& value) {
  switch (value.kind()) {
    case Kind::Int64: return static_cast<double>(value.as_int64());
    case Kind::UniqueId: return static_cast<double>(value.as_unique_id());
    case Kind::Float64: return value.as_float64();
    default: return std::nullopt;
  }
}

// The set finds repeats and the list keeps the order of first sighting. finalize folds the list,
// because a floating-point sum depends on the order of its terms and a hash set's order is not one
// to rely on.
bool DistinctValues::add(const Value& value) {
  if (!seen.insert(value).second) return false;
  values.push_back(value);
  return true;
}

// record_spec and finalize dereference the two sets when the spec is distinct, so the flag passed
// here must be the spec's own.
AggState AggState::fresh(bool distinct) {
  AggState state;
  if (distinct) {
    state.distinct_nodes.emplace();
    state.distinct_values.emplace();
  }
  return state;
}

void AggState::record(const Value& value, AggKind kind) {
  if (value.is_null()) return;
  switch (kind) {
    case AggKind::kCountStar:
    case AggKind::kCount: ++count; return;
    case AggKind::kSum:
    case AggKind::kAvg: {
      const std::optional<double> number = summed_number(value);
      // A value that is not a number does not raise the count either, so the average of 2, 'x' and
      // 4 is 6 / 2 = 3.
      if (!number) return;
      float_sum += *number;
      ++count;
      saw_number = true;
      // Both sums run side by side because a later float can still turn the result into one. A
      // UniqueId also clears all_int, so sums that include one come out as floats.
      if (value.is(Kind::Int64)) {
        int_sum.add(value.as_int64());
      } else {
        all_int = false;
      }
      return;
    }
    case AggKind::kMin: min = fold_extremum(std::move(min), value, std::weak_ordering::less); return;
    case AggKind::kMax: max = fold_extremum(std::move(max), value, std::weak_ordering::greater); return;
  }
}

std::expected<Value, std::string> AggState::finalize(bool distinct, AggKind kind) const {
  if (!distinct || kind == AggKind::kCountStar) return finalize_plain(kind);
  if (kind == AggKind::kCount) {
    return Value::int64(static_cast<std::int64_t>(distinct_nodes->size() + distinct_values->values.size()));
  }
  // DISTINCT values are folded only now, after groups have merged. Groups holding {1, 2} and {2,
  // 3} unite to {1, 2, 3} with sum 6; adding their separate sums, 3 and 5, would count the 2
  // twice.
  AggState over_distinct;
  for (const Value& value : distinct_values->values) over_distinct.record(value, kind);
  return over_distinct.finalize_plain(kind);
}

std::expected<Value, std::string> AggState::finalize_plain(AggKind kind) const {
  switch (kind) {
    case AggKind::kCountStar:
    case AggKind::kCount: return Value::int64(static_cast<std::int64_t>(count));
    case AggKind::kSum: {
      // A sum over no numbers is the integer 0, whereas avg, min and max over nothing give Null.
      if (!saw_number) return Value::int64(0);
      if (!all_int) return Value::float64(float_sum);
      // Only an all-integer sum can fail for size; once a float took part, float_sum has been
      // returned above.
      const auto exact = int_sum.value();
      if (!exact) return std::unexpected(std::string(kSumOverflowMessage));
      return Value::int64(*exact);
    }
    case AggKind::kAvg:
      if (count == 0) return Value();
      return Value::float64(float_sum / static_cast<double>(count));
    case AggKind::kMin: return min.value_or(Value());
    case AggKind::kMax: return max.value_or(Value());
  }
  return Value();
}

// `other` must come from the same spec, so that both sides have the same sets and min and max are
// comparable. Its all_int flag counts only if it saw a number.
void AggState::merge(AggState&& other) {
  count += other.count;
  float_sum += other.float_sum;
  int_sum.merge(other.int_sum);
  if (other.saw_number) {
    saw_number = true;
    if (!other.all_int) all_int = false;
  }
  min = combine(std::move(min), std::move(other.min), false);
  max = combine(std::move(max), std::move(other.max), true);
  if (distinct_nodes && other.distinct_nodes) {
    distinct_nodes->insert(other.distinct_nodes->begin(), other.distinct_nodes->end());
  }
  if (distinct_values && other.distinct_values) {
    // add drops values already held and appends the rest after the earlier group's, so first-seen
    // order survives the merge.
    for (const Value& value : other.distinct_values->values) distinct_values->add(value);
  }
}

// An absent side gives way to the other, and two absent sides give nullopt. With a = 3 and b = 5,
// a_first is true: the maximum is 5 and the minimum 3. On a tie the maximum keeps a and the
// minimum takes b.
std::optional<Value> combine(std::optional<Value> a, std::optional<Value> b, bool is_max) {
  if (!a) return b;
  if (!b) return a;
  const bool a_first = datatypes::total_order(*a, *b) < 0;
  if (is_max) return a_first ? std::move(b) : std::move(a);
  return a_first ? std::move(a) : std::move(b);
}

// All or nothing: one unsuitable item, or no aggregate at all, gives nullopt. The lists hold
// positions in `items`, and specs runs parallel to agg_items. For n.city, count(*), sum(n.age) the
// result is key_items {0}, agg_items {1, 2} and two specs.
std::optional<ItemSplit> split_items(std::span<const ast::ReturnItem> items) {
  ItemSplit split;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ast::Expression& expr = items[i].expression;
    if (!ast::is_aggregate_expression(expr)) {
      if (!is_group_key(expr)) return std::nullopt;
      split.key_items.push_back(i);
      continue;
    }
    auto spec = streamed_spec(expr);
    if (!spec) return std::nullopt;
    split.agg_items.push_back(i);
    split.specs.push_back(std::move(*spec));
  }
  if (split.specs.empty()) return std::nullopt;
  return split;
}

// Drains the whole input before returning, since no group is final until the last row has been
// read. The returned stream owns its rows, and errors in folding or finishing come back here and
// not from the stream.
std::expected<RowStream, std::string> apply(const CypherExecutor& executor, RowStream input,
                                            const AggregationClause& clause, std::span<const std::size_t> key_items,
                                            std::span<const std::size_t> agg_items, std::span<const AggSpec> specs) {
  Aggregation aggregation(executor, clause, key_items, agg_items, specs);
  if (auto folded = aggregation.fold(std::move(input)); !folded) return std::unexpected(std::move(folded.error()));
  auto rows = aggregation.output();
  if (!rows) return std::unexpected(std::move(rows.error()));
  return RowStream::from_vec(std::move(*rows), item_column_names(clause.items));
}

}  // namespace ombrel::graph::languages::cypher::executor::stream::aggregate
