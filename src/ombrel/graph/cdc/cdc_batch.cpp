#include "ombrel/graph/cdc/cdc_batch.hpp"

namespace ombrel::graph::cdc {

void EventBatch::reset(storage::StringInterner names) {
  names_ = std::move(names);
  changes_.clear();
  ends_.clear();
  pairs_.clear();
  labels_.clear();
}

StateRun EventBatch::add_state(std::span<const KeyValue> pairs, std::span<const InternedKey> labels, Value title) {
  StateRun state{static_cast<std::uint32_t>(pairs_.size()), static_cast<std::uint32_t>(pairs.size()),
                 static_cast<std::uint32_t>(labels_.size()), static_cast<std::uint32_t>(labels.size()),
                 std::move(title)};
  for (const KeyValue& pair : pairs) pairs_.push_back(pair);  // runs are short: no range insert
  for (const InternedKey label : labels) labels_.push_back(label);
  return state;
}

void EventBatch::add(BatchChange change, ChangeEnds ends) {
  change.ends = static_cast<std::uint32_t>(ends_.size());
  ends_.push_back(std::move(ends));
  changes_.push_back(std::move(change));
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
