#pragma once
// The events of one commit as the change-capture ring keeps them: interned keys and Values in
// runs shared by the whole commit, resolved to names only when an event is read.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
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

// The source and target of a relationship change: their types and the target's id.
struct ChangeEnds {
  InternedKey src_type;
  InternedKey tgt_type;
  Value tgt_id;
};

// One change of a batch: `type` is the node type or the connection type, and `id` the node's
// id or the source's; a relationship's other ends are kept beside, at `ends`. A state is there
// only when its flag says so.
struct BatchChange {
  InternedKey type;
  Value id;
  StateRun before;
  StateRun after;
  std::uint32_t ends = 0;
  CdcOperation operation = CdcOperation::Create;
  bool is_node = true;
  bool has_before = false;
  bool has_after = false;

  const StateRun* before_state() const { return has_before ? &before : nullptr; }
  const StateRun* after_state() const { return has_after ? &after : nullptr; }
};

// The changes of one commit, newest first, with their pairs and labels. It keeps a copy of the
// interner it was built with, so its names read the same from any copy of the graph, whatever
// names the copies register later. Filled by one writer, then read under the log's lock until
// the log hands it back for the next commit.
class EventBatch {
 public:
  explicit EventBatch(storage::StringInterner names) : names_(std::move(names)) {}

  void reserve(std::size_t changes) { changes_.reserve(changes); }
  // Empties the batch to name keys through `names` from now on. The changes and pairs it held
  // stay in place until new ones overwrite them or drop_leftovers() frees the rest, so that a
  // reused batch is walked once, not once to empty it and again to fill it.
  void reset(storage::StringInterner names);
  // Frees what an earlier filling left beyond this one; call it once the batch is filled.
  void drop_leftovers();
  // Adds a change older than those added before it, with no state yet; a relationship change
  // with its ends. The reference holds until the next change is added.
  BatchChange& add(InternedKey type, Value id, CdcOperation operation);
  BatchChange& add(InternedKey type, Value id, CdcOperation operation, ChangeEnds ends);
  // Copies the pairs and labels into the batch as the state of `change` before or after it.
  void set_before(BatchChange& change, std::span<const KeyValue> pairs, std::span<const InternedKey> labels,
                  const Value& title);
  void set_after(BatchChange& change, std::span<const KeyValue> pairs, std::span<const InternedKey> labels,
                 const Value& title);

  std::size_t size() const { return used_changes_; }
  bool empty() const { return used_changes_ == 0; }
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
  const ChangeEnds& ends(const BatchChange& change) const { return ends_[change.ends]; }
  // The value of the property called `name` in `state` (may be null); nullptr without the state
  // or the property.
  const Value* find(const StateRun* state, std::string_view name) const;
  // The change by name, as reads hand it out.
  CdcChange resolve(const BatchChange& change) const;

 private:
  void fill(StateRun& state, std::span<const KeyValue> pairs, std::span<const InternedKey> labels, const Value& title);

  storage::StringInterner names_;
  std::vector<BatchChange> changes_;
  std::vector<ChangeEnds> ends_;
  std::vector<KeyValue> pairs_;
  std::vector<InternedKey> labels_;
  // How many of the first elements are this filling's; any after them are left over.
  std::size_t used_changes_ = 0;
  std::size_t used_ends_ = 0;
  std::size_t used_pairs_ = 0;
  // Whether every value left over from earlier fillings is held in its own cell, and whether every
  // value this filling wrote is. A reused batch was last written two commits ago and has left the
  // cache: writing over values that own nothing without reading them first lets its stores go
  // ahead of the reads that the next change waits for.
  bool leftovers_in_cells_ = true;
  bool filled_in_cells_ = true;
};

// The pairs by name, in input order; keys the interner does not know are left out.
NamedValues resolve_properties(std::span<const KeyValue> pairs, const storage::StringInterner& interner);

}  // namespace ombrel::graph::cdc
