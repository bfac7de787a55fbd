#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::introspection::detail {

// An edge's connection type and the types of its ends; an end without a live node has no type
// (its flag false, its key zero).
struct EndpointTypes {
  storage::InternedKey conn;
  storage::InternedKey source;
  storage::InternedKey target;
  bool has_source = false;
  bool has_target = false;
  friend bool operator==(const EndpointTypes&, const EndpointTypes&) = default;
};

// A count per distinct EndpointTypes: open addressing with linear probing, the table doubled
// whenever it would pass half full. A graph's edges make a few hundred distinct keys at most, so
// the table stays in the cache and counting an edge is a hash and a compare or two. One thread.
class EndpointTypeCounts {
 public:
  struct Entry {
    EndpointTypes key;
    std::uint64_t count = 0;  // 0: a free cell
  };

  EndpointTypeCounts() : cells_(kInitialCells) {}

  // Adds one to the count of `key`.
  void add(const EndpointTypes& key) {
    for (std::size_t i = home(key, cells_.size());; i = (i + 1) & (cells_.size() - 1)) {
      Entry& cell = cells_[i];
      if (cell.count != 0 && cell.key == key) {
        ++cell.count;
        return;
      }
      if (cell.count == 0) return add_new(key, i);
    }
  }

  // The keys counted so far, each with its count, in no particular order.
  std::vector<Entry> entries() const {
    std::vector<Entry> out;
    out.reserve(used_);
    for (const Entry& cell : cells_) {
      if (cell.count != 0) out.push_back(cell);
    }
    return out;
  }
  // The number of distinct keys counted.
  std::size_t size() const { return used_; }

 private:
  static constexpr std::size_t kInitialCells = 64;

  // The first cell a probe for `key` reads in a table of `cells` cells (a power of two).
  static std::size_t home(const EndpointTypes& key, std::size_t cells) {
    const std::uint64_t mixed = key.conn.value ^ std::rotl(key.source.value, 21) ^ std::rotl(key.target.value, 42) ^
                                (key.has_source ? 1u : 0u) ^ (key.has_target ? 2u : 0u);
    return static_cast<std::size_t>((mixed * 0x9E3779B97F4A7C15ULL) >> 32) & (cells - 1);
  }
  // The free cell where a key absent from the table goes.
  std::size_t free_cell(const EndpointTypes& key) const {
    std::size_t at = home(key, cells_.size());
    while (cells_[at].count != 0) at = (at + 1) & (cells_.size() - 1);
    return at;
  }
  // Puts `key` with count 1 into free cell `at`, the table doubled first when it would pass
  // half full.
  void add_new(const EndpointTypes& key, std::size_t at) {
    if (2 * (used_ + 1) > cells_.size()) {
      grow();
      at = free_cell(key);
    }
    cells_[at] = Entry{key, 1};
    ++used_;
  }
  void grow() {
    std::vector<Entry> old = std::exchange(cells_, std::vector<Entry>(2 * cells_.size()));
    for (const Entry& cell : old) {
      if (cell.count != 0) cells_[free_cell(cell.key)] = cell;
    }
  }

  std::vector<Entry> cells_;  // a power of two of them
  std::size_t used_ = 0;
};

}  // namespace ombrel::graph::introspection::detail
