#include "ombrel/graph/storage/columnar_slot_index.hpp"

#include <new>

namespace ombrel::graph::storage {

void ColumnarSlotIndex::note(std::uint32_t slot, const dir_graph::NodeData& record) {
  Run run;
  note(slot, record, run);
}

void ColumnarSlotIndex::note(std::uint32_t slot, const dir_graph::NodeData& record, Run& run) {
  const auto row = record.properties.columnar_row();
  if (!row || !record.id.is_null() || !record.title.is_null()) return;
  // The record is already in its slot when it is noted: a failure here must not fail the
  // insertion, which nothing would then undo, and a row without an entry says nothing.
  try {
    if (run.slots_ == nullptr || run.type_ != record.node_type) {
      run.type_ = record.node_type;
      run.slots_ = &slots_[record.node_type];
    }
    std::vector<std::uint32_t>& slots = *run.slots_;
    if (slots.size() <= *row) slots.resize(std::size_t{*row} + 1, kUnknown);
    slots[*row] = slot;
  } catch (const std::bad_alloc&) {
    run = Run{};
  }
}

void ColumnarSlotIndex::drop(std::uint32_t slot, const dir_graph::NodeData& record) {
  const auto row = record.properties.columnar_row();
  if (!row) return;
  const auto found = slots_.find(record.node_type);
  if (found != slots_.end() && *row < found->second.size() && found->second[*row] == slot) {
    found->second[*row] = kUnknown;
  }
}

std::span<const std::uint32_t> ColumnarSlotIndex::slots_of(InternedKey type) const {
  const auto found = slots_.find(type);
  if (found == slots_.end()) return {};
  return found->second;
}

std::uint64_t ColumnarSlotIndex::bytes() const {
  std::uint64_t total = 0;
  for (const auto& [type, slots] : slots_) total += slots.capacity() * sizeof(std::uint32_t);
  return total;
}

}  // namespace ombrel::graph::storage
