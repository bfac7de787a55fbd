#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace ombrel::graph::algorithms {
class TextIndexStore;
}  // namespace ombrel::graph::algorithms

namespace ombrel::graph::dir_graph {

// A graph's text index stores by (node type, property), with a stamp that tells a reader
// holding a store pointer whether the map may have changed since. Every access that can
// change which store a key holds (each non-const member, and a copy or move) gives the map a
// stamp no map of this process has had, so an unchanged stamp means the same stores under
// the same keys. A reference or iterator taken for change is to be used before the next
// query reads the map. Not thread-safe for writers; readers may share it.
class TextIndexMap {
 public:
  using Key = std::pair<std::string, std::string>;  // (node type, property)
  using Stores = std::map<Key, std::shared_ptr<algorithms::TextIndexStore>>;

  TextIndexMap();
  TextIndexMap(const TextIndexMap& other);
  TextIndexMap(TextIndexMap&& other) noexcept;
  TextIndexMap& operator=(const TextIndexMap& other);
  TextIndexMap& operator=(TextIndexMap&& other) noexcept;
  ~TextIndexMap() = default;

  // Equal across two reads of this map only when nothing changed it in between.
  std::uint64_t stamp() const { return stamp_; }

  bool empty() const { return stores_.empty(); }
  std::size_t size() const { return stores_.size(); }
  Stores::const_iterator begin() const { return stores_.begin(); }
  Stores::const_iterator end() const { return stores_.end(); }
  Stores::const_iterator find(const Key& key) const { return stores_.find(key); }
  // The store of `key`; throws std::out_of_range when there is none.
  const std::shared_ptr<algorithms::TextIndexStore>& at(const Key& key) const { return stores_.at(key); }

  // For change: each gives the map a new stamp.
  std::shared_ptr<algorithms::TextIndexStore>& operator[](const Key& key);
  Stores::iterator begin();
  Stores::iterator end();
  Stores::iterator find(const Key& key);
  // Removes the store of `key`; false when there was none.
  bool erase(const Key& key);
  void clear();
  friend void swap(TextIndexMap& a, TextIndexMap& b) noexcept;

 private:
  void restamp();

  Stores stores_;
  std::uint64_t stamp_;
};

}  // namespace ombrel::graph::dir_graph
