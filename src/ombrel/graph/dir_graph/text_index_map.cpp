/*
 * Wraps a map of shared text index stores and draws a new stamp from one process-wide counter
 * whenever the map is copied, moved, swapped or opened for change, so that readers notice a change
 * by comparing numbers.
 */
#include "ombrel/graph/dir_graph/text_index_map.hpp"

#include <atomic>

namespace ombrel::graph::dir_graph {
namespace {

std::atomic<std::uint64_t> g_next_stamp{1};

// Relaxed order is enough because only distinct numbers matter, and the atomic add gives those on
// its own.
std::uint64_t fresh_stamp() { return g_next_stamp.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

TextIndexMap::TextIndexMap() : stamp_(fresh_stamp()) {}

TextIndexMap::TextIndexMap(const TextIndexMap& other) : stores_(other.stores_), stamp_(fresh_stamp()) {}

TextIndexMap::TextIndexMap(TextIndexMap&& other) noexcept : stores_(std::move(other.stores_)), stamp_(fresh_stamp()) {
  // The source has given its stores away, so its readers must see a new stamp too.
  other.restamp();
}

TextIndexMap& TextIndexMap::operator=(const TextIndexMap& other) {
  stores_ = other.stores_;
  restamp();
  return *this;
}

TextIndexMap& TextIndexMap::operator=(TextIndexMap&& other) noexcept {
  stores_ = std::move(other.stores_);
  restamp();
  other.restamp();
  return *this;
}

std::shared_ptr<algorithms::TextIndexStore>& TextIndexMap::operator[](const Key& key) {
  restamp();
  return stores_[key];
}

TextIndexMap::Stores::iterator TextIndexMap::begin() {
  restamp();
  return stores_.begin();
}

// On a non-const map even a plain find compared with end() draws two stamps; reading through a
// const reference draws none.
TextIndexMap::Stores::iterator TextIndexMap::end() {
  restamp();
  return stores_.end();
}

TextIndexMap::Stores::iterator TextIndexMap::find(const Key& key) {
  restamp();
  return stores_.find(key);
}

bool TextIndexMap::erase(const Key& key) {
  restamp();
  return stores_.erase(key) != 0;
}

void TextIndexMap::clear() {
  restamp();
  stores_.clear();
}

void swap(TextIndexMap& a, TextIndexMap& b) noexcept {
  a.stores_.swap(b.stores_);
  a.restamp();
  b.restamp();
}

void TextIndexMap::restamp() { stamp_ = fresh_stamp(); }

}  // namespace ombrel::graph::dir_graph
