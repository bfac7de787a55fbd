#pragma once
#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_bytes.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct Expression;
struct OrderItem;
}  // namespace ombrel::graph::languages::cypher::ast

// How rows are ordered by ORDER BY keys, and the bounded collector that keeps the best k of a
// large input without sorting all of it.
namespace ombrel::graph::languages::cypher::executor {

// The direction and null placement of one ORDER BY key. Nulls go after every non-null value of
// the key when `nulls_last`, before them otherwise, in both directions.
struct SortKeySpec {
  bool ascending = true;
  bool nulls_last = true;
};

// The spec of an ORDER BY item: NULLS LAST or FIRST as written, else nulls last ascending and
// first descending.
SortKeySpec sort_key_spec(const ast::OrderItem& item);
std::vector<SortKeySpec> sort_key_specs(std::span<const ast::OrderItem> items);

// The order of two rows' sort-key lists (position i holds key i; positions past a list's end
// read as Null) under `specs`: less when `left` sorts first. Int64 pairs, Float64 pairs (NaN
// after every number, level with NaN) and String pairs (by bytes) compare directly, every other
// pair by the total order; the direction never moves Nulls. Pure.
std::weak_ordering compare_sort_keys(std::span<const datatypes::Value> left, std::span<const datatypes::Value> right,
                                     std::span<const SortKeySpec> specs);

// The positions 0 .. rows - 1 in the order of their sort keys under `specs` (row i's keys at
// [i * specs.size(), (i + 1) * specs.size())), equal keys in input order: compare_sort_keys'
// order. A single key that is a number of one kind or Null in every row sorts as plain numbers.
std::vector<std::uint32_t> sorted_positions(std::span<const datatypes::Value> keys, std::span<const SortKeySpec> specs,
                                            std::size_t rows);
// The same order, every pair compared by compare_sort_keys: what sorted_positions must agree with.
std::vector<std::uint32_t> sorted_positions_by_keys(std::span<const datatypes::Value> keys,
                                                    std::span<const SortKeySpec> specs, std::size_t rows);

// The numeric score of a key list under the first key's direction (`sign` +1 or -1, NaN
// without keys): the signed first value when it is a number, else NaN. A lower score sorts
// first; it only ever agrees with compare_sort_keys. Inline: it runs once per candidate.
inline double primary_sort_score(std::span<const datatypes::Value> keys, double sign) {
  if (keys.empty()) return std::numeric_limits<double>::quiet_NaN();
  const datatypes::Value& first = keys.front();
  if (first.is(datatypes::Kind::Float64)) [[likely]] {
    return sign * first.as_float64();
  }
  if (first.is(datatypes::Kind::Int64)) return sign * static_cast<double>(first.as_int64());
  if (first.is(datatypes::Kind::UniqueId)) return sign * static_cast<double>(first.as_unique_id());
  return std::numeric_limits<double>::quiet_NaN();
}

// Whether the values of the sort key `key` hold blocks of their own, which a sort keeps while it
// holds them: a key that reads a variable, a parameter, a literal or a property of an in-memory
// graph shares the block of the value it reads, as a copied value never copies its block; any
// other key, and a property a disk graph reads, builds its own.
bool key_owns_blocks(const ast::Expression& key, bool disk_graph);
// key_owns_blocks of each key, in order, as 1 or 0.
std::vector<std::uint8_t> owning_keys(std::span<const ast::Expression> keys, bool disk_graph);

// What a sort key holds beyond its cell (a long text, the blocks of a list, a map, an entity
// or a path); 0 for the common number without a call.
inline std::uint64_t key_heap_bytes(const datatypes::Value& key) {
  switch (key.kind()) {
    case datatypes::Kind::String:
    case datatypes::Kind::Node:
    case datatypes::Kind::Relationship:
    case datatypes::Kind::Path:
    case datatypes::Kind::List:
    case datatypes::Kind::Map: return datatypes::held_bytes(key) - sizeof(datatypes::Value);
    default: return 0;
  }
}

// Keeps the k candidates that sort first, ordered by their keys and then by `seq` (callers pass
// the input position, so among equal keys the earlier rows stay). A max-heap whose root is the
// worst entry held: a candidate is copied in only when it sorts strictly before the root.
// `Payload` is what the caller keeps per entry: a row position, a node index or a whole row.
template <class Payload>
class TopKCollector {
 public:
  // Room for min(k, 1024) entries is taken now, so a huge k allocates nothing up front.
  TopKCollector(std::vector<SortKeySpec> specs, std::size_t k) : specs_(std::move(specs)), k_(k) {
    heap_.reserve(std::min<std::size_t>(k, 1024));
    if (!specs_.empty()) primary_sign_ = specs_.front().ascending ? 1.0 : -1.0;
    if (k == 0) reject_above_ = -std::numeric_limits<double>::infinity();
  }

  // Offers one candidate; `keys` are copied only when it is kept, and `payload` is dropped when
  // it is not.
  void push(std::span<const datatypes::Value> keys, std::uint64_t seq, Payload payload) {
    const double primary = primary_sort_score(keys, primary_sign_);
    if (primary > reject_above_) [[likely]] {
      return;  // sorts after the full heap's root: the common case
    }
    offer(keys, seq, std::move(payload), primary);
  }

  std::size_t size() const { return heap_.size(); }
  // What keeping a candidate with `keys` takes: its entry, the keys' cells and what the keys
  // marked in `owned` (one flag per key, key_owns_blocks) hold beyond them. A payload's own
  // blocks are the caller's to count.
  static std::uint64_t entry_bytes(std::span<const datatypes::Value> keys, std::span<const std::uint8_t> owned) {
    std::uint64_t bytes = sizeof(Entry) + keys.size() * sizeof(datatypes::Value);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (owned[k] != 0) bytes += key_heap_bytes(keys[k]);
    }
    return bytes;
  }

  // Whether the collector holds its k entries (k > 0): a later candidate is kept only when it
  // sorts strictly before the worst of them, since its input position is later than theirs.
  bool full() const { return k_ > 0 && heap_.size() >= k_; }
  // How a candidate whose key `key` is `value` compares by that key alone with the worst entry
  // held (less: the candidate sorts first). Only for a full collector.
  std::weak_ordering compare_with_worst(std::size_t key, const datatypes::Value& value) const {
    return compare_sort_keys(std::span(&value, 1), std::span(heap_.front().keys).subspan(key, 1),
                             std::span(specs_).subspan(key, 1));
  }
  // The same for a key read as text, without building its value; none unless the worst
  // entry's key is a string too (strings compare by bytes).
  std::optional<std::weak_ordering> compare_text_with_worst(std::size_t key, std::string_view text) const {
    const datatypes::Value& worst = heap_.front().keys[key];
    if (!worst.is(datatypes::Kind::String)) return std::nullopt;
    const std::weak_ordering order = text <=> worst.as_string();
    return specs_[key].ascending ? order : 0 <=> order;
  }

  // The kept entries as (keys, payload) pairs in final order; consumes the collector.
  std::vector<std::pair<std::vector<datatypes::Value>, Payload>> into_sorted() && {
    std::stable_sort(heap_.begin(), heap_.end(), [this](const Entry& a, const Entry& b) {
      const auto keys = compare_sort_keys(a.keys, b.keys, specs_);
      return keys != 0 ? keys < 0 : a.seq < b.seq;
    });
    std::vector<std::pair<std::vector<datatypes::Value>, Payload>> sorted;
    sorted.reserve(heap_.size());
    for (Entry& entry : heap_) sorted.emplace_back(std::move(entry.keys), std::move(entry.payload));
    heap_.clear();
    return sorted;
  }

 private:
  struct Entry {
    std::vector<datatypes::Value> keys;
    std::uint64_t seq = 0;
    double primary = 0;  // primary_sort_score of keys
    Payload payload;
  };

  void offer(std::span<const datatypes::Value> keys, std::uint64_t seq, Payload payload, double primary) {
    if (k_ == 0) return;
    if (heap_.size() < k_) {
      heap_.push_back(Entry{{keys.begin(), keys.end()}, seq, primary, std::move(payload)});
      sift_up(heap_.size() - 1);
    } else {
      Entry& root = heap_.front();
      if (order(keys, primary, seq, root) >= 0) return;
      root.keys.assign(keys.begin(), keys.end());
      root.seq = seq;
      root.primary = primary;
      root.payload = std::move(payload);
      sift_down(0);
    }
    if (heap_.size() == k_) reject_above_ = heap_.front().primary;
  }

  // The entry order: primary scores when both are numbers, then the keys, then seq.
  std::weak_ordering order(std::span<const datatypes::Value> keys, double primary, std::uint64_t seq,
                           const Entry& other) const {
    if (primary < other.primary) return std::weak_ordering::less;
    if (primary > other.primary) return std::weak_ordering::greater;
    const auto by_keys = compare_sort_keys(keys, other.keys, specs_);
    if (by_keys != 0) return by_keys;
    return seq <=> other.seq;
  }
  bool sorts_after(const Entry& a, const Entry& b) const { return order(a.keys, a.primary, a.seq, b) > 0; }

  void sift_up(std::size_t at) {
    while (at > 0) {
      const std::size_t parent = (at - 1) / 2;
      if (!sorts_after(heap_[at], heap_[parent])) return;
      std::swap(heap_[at], heap_[parent]);
      at = parent;
    }
  }
  void sift_down(std::size_t at) {
    for (;;) {
      const std::size_t left = 2 * at + 1;
      if (left >= heap_.size()) return;
      const std::size_t right = left + 1;
      std::size_t later = left;
      if (right < heap_.size() && sorts_after(heap_[right], heap_[left])) later = right;
      if (!sorts_after(heap_[later], heap_[at])) return;
      std::swap(heap_[at], heap_[later]);
      at = later;
    }
  }

  std::vector<SortKeySpec> specs_;
  std::vector<Entry> heap_;  // heap order under sorts_after: every parent sorts after its children
  std::size_t k_;
  double primary_sign_ = std::numeric_limits<double>::quiet_NaN();  // no keys: no primary score
  // A candidate whose primary score is higher sorts after every entry held: the root's score
  // once the heap is full (NaN, which rejects nothing early, when the root has none).
  double reject_above_ = std::numeric_limits<double>::infinity();
};

}  // namespace ombrel::graph::languages::cypher::executor
