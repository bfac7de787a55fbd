#include "ombrel/graph/cdc/cdc_batch.hpp"

namespace ombrel::graph::cdc {

void EventBatch::reset(storage::StringInterner names) {
  names_ = std::move(names);
  changes_.clear();
  ends_.clear();
  pairs_.clear();
  labels_.clear();
}

BatchChange& EventBatch::add(InternedKey type, Value id, CdcOperation operation) {
  BatchChange& change = changes_.emplace_back();  // filled in place: the change is large
  change.type = type;
  change.id = std::move(id);
  change.operation = operation;
  return change;
}

BatchChange& EventBatch::add(InternedKey type, Value id, CdcOperation operation, ChangeEnds ends) {
  BatchChange& change = add(type, std::move(id), operation);
  change.is_node = false;
  change.ends = static_cast<std::uint32_t>(ends_.size());
  ends_.push_back(std::move(ends));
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
  state.first_pair = static_cast<std::uint32_t>(pairs_.size());
  state.pair_count = static_cast<std::uint32_t>(pairs.size());
  state.first_label = static_cast<std::uint32_t>(labels_.size());
  state.label_count = static_cast<std::uint32_t>(labels.size());
  state.title = title;
  for (const KeyValue& pair : pairs) pairs_.push_back(pair);  // runs are short: no range insert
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
