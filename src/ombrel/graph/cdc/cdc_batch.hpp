#pragma once
// The events of one commit as the change-capture ring keeps them: interned keys and Values in
// runs shared by the whole commit, resolved to names only when an event is read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ombrel/graph/cdc/cdc_event.hpp"
#include "ombrel/graph/storage/property_storage.hpp"
#include "ombrel/graph/storage/string_interner.hpp"

namespace ombrel::graph::cdc {

using storage::InternedKey;
using storage::KeyValue;

// One element state: a run of its batch's property pairs, a run of its labels, and a title.
struct StateRun {
  std::uint32_t first_pair = 0;
  std::uint32_t pair_count = 0;
  std::uint32_t first_label = 0;
  std::uint32_t label_count = 0;
  Value title;  // Null for relationships
};

// One change of a batch. A node change uses `type` (the node type) and `id`; a relationship
// change also uses the source and target types, with `id` the source's id.
struct BatchChange {
  InternedKey type;
  InternedKey src_type;
  InternedKey tgt_type;
  Value id;
  Value tgt_id;
  std::optional<StateRun> before;
  std::optional<StateRun> after;
  CdcOperation operation = CdcOperation::Create;
  bool is_node = true;
};

// The changes of one commit, newest first, with their pairs and labels. It keeps a copy of the interner it
// was built with, so its names read the same from any copy of the graph, whatever names the
// copies register later. Built by one writer, then shared read-only.
class EventBatch {
 public:
  explicit EventBatch(storage::StringInterner names) : names_(std::move(names)) {}

  void reserve(std::size_t changes) { changes_.reserve(changes); }
  // Copies the pairs and labels into the batch and gives the state that refers to them.
  StateRun add_state(std::span<const KeyValue> pairs, std::span<const InternedKey> labels, Value title);
  // Adds a change older than those added before it.
  void add(BatchChange change) { changes_.push_back(std::move(change)); }

  std::size_t size() const { return changes_.size(); }
  bool empty() const { return changes_.empty(); }
  // The i-th change from the newest.
  const BatchChange& operator[](std::size_t i) const { return changes_[i]; }

  // The registered name of `key`; empty when the interner does not know it.
  std::string_view name(InternedKey key) const { return names_.try_resolve(key).value_or(std::string_view()); }
  std::span<const KeyValue> pairs(const StateRun& state) const {
    return std::span(pairs_).subspan(state.first_pair, state.pair_count);
  }
  std::span<const InternedKey> labels(const StateRun& state) const {
    return std::span(labels_).subspan(state.first_label, state.label_count);
  }
  // The value of the property called `name` in `state`; nullptr without the state or the property.
  const Value* find(const std::optional<StateRun>& state, std::string_view name) const;
  // The change by name, as reads hand it out.
  CdcChange resolve(const BatchChange& change) const;

 private:
  storage::StringInterner names_;
  std::vector<BatchChange> changes_;
  std::vector<KeyValue> pairs_;
  std::vector<InternedKey> labels_;
};

// The pairs by name, in input order; keys the interner does not know are left out.
NamedValues resolve_properties(std::span<const KeyValue> pairs, const storage::StringInterner& interner);

}  // namespace ombrel::graph::cdc
