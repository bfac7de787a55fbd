/*
 * Looks a query up by hash and text under a shared lock, and on a miss parses it with no lock held
 * before storing a copy under the exclusive lock. A map holds the entries and a ring of hashes
 * records their order of insertion; both change together in `insert`, which must run with the
 * exclusive lock held.
 */
#include "ombrel/graph/languages/cypher/parse_cache.hpp"

#include <mutex>
#include <utility>

#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "ombrel/graph/languages/cypher/query_hash.hpp"

namespace ombrel::graph::languages::cypher {

ParseCache::ParseCache(Parser parse) : parse_(parse) {
  by_hash_.reserve(kCapacity);
  ring_.reserve(kCapacity);
}

ParseResult ParseCache::get(std::string_view text) {
  const std::uint64_t hash = hash_query(text);
  {
    std::shared_lock lock(mutex_);
    const auto it = by_hash_.find(hash);
    // A different text with the same hash counts as a miss, and its parse later takes over the
    // entry.
    if (it != by_hash_.end() && it->second.text == text) return it->second.query;
  }
  ParseResult parsed = parse_(text);
  parses_.fetch_add(1, std::memory_order_relaxed);
  if (!parsed) return parsed;
  std::optional<Entry> dropped;
  Entry entry{std::string(text), *parsed};  // the cache's own copy, made before locking
  {
    std::unique_lock lock(mutex_);
    dropped = insert(hash, std::move(entry));
  }
  return parsed;
}

std::optional<ParseCache::Entry> ParseCache::insert(std::uint64_t hash, Entry entry) {
  // Happens on a hash collision, or when two threads miss the same text at once and both parse it.
  // The ring already lists the hash; a second slot for it would later send an eviction after an
  // entry that is gone.
  if (const auto it = by_hash_.find(hash); it != by_hash_.end()) {
    return std::exchange(it->second, std::move(entry));
  }
  std::optional<Entry> evicted;
  if (ring_.size() < kCapacity) {
    ring_.push_back(hash);
  } else {
    // The lookup cannot fail, because every hash in the ring has an entry in the map.
    const auto old = by_hash_.find(ring_[oldest_]);
    evicted = std::move(old->second);
    by_hash_.erase(old);
    ring_[oldest_] = hash;
    oldest_ = (oldest_ + 1) % kCapacity;
  }
  by_hash_.emplace(hash, std::move(entry));
  return evicted;
}

std::size_t ParseCache::size() const {
  std::shared_lock lock(mutex_);
  return by_hash_.size();
}

bool ParseCache::contains(std::string_view text) const {
  std::shared_lock lock(mutex_);
  const auto it = by_hash_.find(hash_query(text));
  return it != by_hash_.end() && it->second.text == text;
}

std::vector<std::uint64_t> ParseCache::insertion_order() const {
  std::shared_lock lock(mutex_);
  // Until the ring is full `oldest_` is 0 and the second part is empty. With `oldest_` at 3, slots
  // 3 to 255 come first, then 0 to 2.
  std::vector<std::uint64_t> order(ring_.begin() + static_cast<std::ptrdiff_t>(oldest_), ring_.end());
  order.insert(order.end(), ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(oldest_));
  return order;
}

std::uint64_t ParseCache::parse_count() const { return parses_.load(std::memory_order_relaxed); }

ParseCache& parse_cache() {
  static ParseCache cache(&parser::parse_cypher);
  return cache;
}

ParseResult parse_cypher_cached(std::string_view text) { return parse_cache().get(text); }

}  // namespace ombrel::graph::languages::cypher
