#pragma once
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "ombrel/graph/dir_graph/node_data.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::storage {

// For each node type, the slot known to hold each columnar row. An entry (type, row) → slot
// says that the slot holds a live record of that type, columnar at that row, with no own id
// or title. Entries are added as such records are inserted and dropped before a record is
// removed or handed out for change, so an entry never outlives what it says; a row without
// an entry says nothing. Lets a scan over the rows of a type skip the records. Many readers,
// one writer.
class ColumnarSlotIndex {
 public:
  // The all-ones slot: no slot is known for the row.
  static constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;

  // The type's list note(…, run) used last, so that records of one type noted in turn look the
  // list up once. For one index only, as long as it lives (its lists are never removed).
  class Run {
    friend class ColumnarSlotIndex;
    InternedKey type_{};
    std::vector<std::uint32_t>* slots_ = nullptr;
  };

  // Adds the entry of a record just placed in `slot`, when the record is columnar and keeps no
  // own id or title. Never fails: without the memory for it the row stays unknown.
  void note(std::uint32_t slot, const dir_graph::NodeData& record);
  void note(std::uint32_t slot, const dir_graph::NodeData& record, Run& run);
  // Drops the entry of the record in `slot`, if it has one.
  void drop(std::uint32_t slot, const dir_graph::NodeData& record);
  // The slot of each row of `type`, kUnknown where none is known; rows past the end are
  // unknown too. Borrowed until the next write.
  std::span<const std::uint32_t> slots_of(InternedKey type) const;
  // The bytes the entries take.
  std::uint64_t bytes() const;

 private:
  std::unordered_map<InternedKey, std::vector<std::uint32_t>, InternedKeyHash> slots_;
};

}  // namespace ombrel::graph::storage
