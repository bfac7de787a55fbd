#include "ombrel/graph/cdc/cdc_batch.hpp"

#include <memory>

namespace ombrel::graph::cdc {

namespace {

using datatypes::Kind;

// Whether `value` is of a kind that a Value always holds in its own cell, owning no shared block
// (strings may own one, so they are not among them).
bool held_in_cell(const Value& value) {
  constexpr std::uint32_t kInCell = 1u << static_cast<unsigned>(Kind::UniqueId) |
                                    1u << static_cast<unsigned>(Kind::Int64) |
                                    1u << static_cast<unsigned>(Kind::Float64) |
                                    1u << static_cast<unsigned>(Kind::Boolean) |
                                    1u << static_cast<unsigned>(Kind::DateTime) |
                                    1u << static_cast<unsigned>(Kind::Null) |
                                    1u << static_cast<unsigned>(Kind::NodeRef);
  return ((kInCell >> static_cast<unsigned>(value.kind())) & 1u) != 0;
}

// Writes `value` into `slot`: made in place without reading the old value when `over_cells` says
// that it owns no block, else assigned, which lets the old value's block go. Always inlined: as a
// call, which the compiler chose, it cost about as much as the read it saves.
template <class V>
[[gnu::always_inline]] inline void write_over(Value& slot, V&& value, bool over_cells) {
  if (over_cells) {
    std::construct_at(&slot, std::forward<V>(value));
  } else {
    slot = std::forward<V>(value);
  }
}

// The next element of `items` to fill: one left over past `used`, for the caller to overwrite
// whole, or a new one.
template <class T>
T& next_slot(std::vector<T>& items, std::size_t& used) {
  if (used < items.size()) return items[used++];
  ++used;
  return items.emplace_back();
}

}  // namespace

void EventBatch::reset(storage::StringInterner names) {
  names_ = std::move(names);
  used_changes_ = used_ends_ = used_pairs_ = 0;
  labels_.clear();
  // What the batch holds now is the last filling's values and whatever that filling left over.
  leftovers_in_cells_ = leftovers_in_cells_ && filled_in_cells_;
  filled_in_cells_ = true;
}

void EventBatch::drop_leftovers() {
  changes_.resize(used_changes_);
  ends_.resize(used_ends_);
  pairs_.resize(used_pairs_);
  leftovers_in_cells_ = true;  // none are left
}

BatchChange& EventBatch::add(InternedKey type, Value id, CdcOperation operation) {
  // Filled in place, field by field: the change is large, and a whole state built aside would be
  // copied in with wide loads that wait for its narrow stores. A state is read only under its
  // flag, so a left-over one is not cleared; its title is let go, as nothing reads it again.
  BatchChange& change = next_slot(changes_, used_changes_);
  change.type = type;
  filled_in_cells_ = filled_in_cells_ && held_in_cell(id);
  if (leftovers_in_cells_) {
    std::construct_at(&change.id, std::move(id));
    std::construct_at(&change.before.title);
    std::construct_at(&change.after.title);
  } else {
    change.id = std::move(id);
    if (!change.before.title.is_null()) change.before.title = Value();
    if (!change.after.title.is_null()) change.after.title = Value();
  }
  change.ends = 0;
  change.operation = operation;
  change.is_node = true;
  change.has_before = false;
  change.has_after = false;
  return change;
}

BatchChange& EventBatch::add(InternedKey type, Value id, CdcOperation operation, ChangeEnds ends) {
  BatchChange& change = add(type, std::move(id), operation);
  change.is_node = false;
  change.ends = static_cast<std::uint32_t>(used_ends_);
  ChangeEnds& slot = next_slot(ends_, used_ends_);
  slot.src_type = ends.src_type;
  slot.tgt_type = ends.tgt_type;
  filled_in_cells_ = filled_in_cells_ && held_in_cell(ends.tgt_id);
  write_over(slot.tgt_id, std::move(ends.tgt_id), leftovers_in_cells_);
  return change;
}

void EventBatch::set_before(BatchChange& change, std::span<const KeyValue> pairs, std::span<const InternedKey> labels,
                            const Value& title) {
  fill(change.before, pairs, labels, title);
  change.has_before = true;
}

void EventBatch::set_after(BatchChange& change, std::span<const KeyValue> pairs, std::span<const InternedKey> labels,
                           const Value& title) {
  fill(change.after, pairs, labels, title);
  change.has_after = true;
}

void EventBatch::fill(StateRun& state, std::span<const KeyValue> pairs, std::span<const InternedKey> labels,
                      const Value& title) {
  state.first_pair = static_cast<std::uint32_t>(used_pairs_);
  state.first_label = static_cast<std::uint32_t>(labels_.size());
  state.label_count = static_cast<std::uint32_t>(labels.size());
  // The flags are read and written once for the run: the compiler cannot tell that the stores
  // into values leave them be.
  const bool over_cells = leftovers_in_cells_;
  bool in_cells = held_in_cell(title);
  write_over(state.title, title, over_cells);
  for (const KeyValue& pair : pairs) {
    // A property set to null is one the element no longer holds, though a storage may keep its
    // entry: the state lists only what the element holds.
    if (pair.second.is_null()) continue;
    in_cells = in_cells && held_in_cell(pair.second);
    if (used_pairs_ == pairs_.size()) {
      pairs_.push_back(pair);
    } else {
      KeyValue& slot = pairs_[used_pairs_];
      slot.first = pair.first;
      write_over(slot.second, pair.second, over_cells);
    }
    ++used_pairs_;
  }
  state.pair_count = static_cast<std::uint32_t>(used_pairs_ - state.first_pair);
  filled_in_cells_ = filled_in_cells_ && in_cells;
  for (const InternedKey label : labels) labels_.push_back(label);
}

const Value* EventBatch::find(const StateRun* state, std::string_view name) const {
  if (state == nullptr) return nullptr;
  for (const auto& [key, value] : pairs(*state)) {
    if (names_.try_resolve(key) == name) return &value;
  }
  return nullptr;
}

CdcChange EventBatch::resolve(const BatchChange& change) const {
  const auto properties = [&](const StateRun& state) { return resolve_properties(pairs(state), names_); };
  if (!change.is_node) {
    const auto edge_state = [&](const StateRun* state) -> std::optional<EdgeState> {
      if (state == nullptr) return std::nullopt;
      return EdgeState{properties(*state)};
    };
    const ChangeEnds& to = ends(change);
    return RelationshipChange{std::string(name(change.type)), std::string(name(to.src_type)), change.id,
                              std::string(name(to.tgt_type)), to.tgt_id, edge_state(change.before_state()),
                              edge_state(change.after_state())};
  }
  const auto node_state = [&](const StateRun* state) -> std::optional<NodeState> {
    if (state == nullptr) return std::nullopt;
    std::vector<std::string> names;
    for (const InternedKey label : labels(*state)) names.emplace_back(name(label));
    return NodeState{std::move(names), properties(*state), state->title};
  };
  return NodeChange{std::string(name(change.type)), change.id, node_state(change.before_state()),
                    node_state(change.after_state())};
}

NamedValues resolve_properties(std::span<const KeyValue> pairs, const storage::StringInterner& interner) {
  NamedValues out;
  out.reserve(pairs.size());
  for (const auto& [key, value] : pairs) {
    if (auto name = interner.try_resolve(key)) out.emplace_back(std::string(*name), value);
  }
  return out;
}

}  // namespace ombrel::graph::cdc
