#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/languages/cypher/ast/clause.hpp"

namespace ombrel::graph::languages::cypher {

using ParseResult = std::expected<ast::CypherQuery, datatypes::OmError>;

// A memo of parsed queries keyed by hash_query of their text, confirmed by comparing texts.
// It holds at most kCapacity entries; a new text evicts the one first inserted longest ago
// (hits do not refresh an entry). Errors are never kept. Every caller receives its own deep
// copy. Thread-safe: lookups share a read lock, insertions take the write lock, and no lock is
// held while parsing.
class ParseCache {
 public:
  static constexpr std::size_t kCapacity = 256;
  using Parser = ParseResult (*)(std::string_view text);

  explicit ParseCache(Parser parse);

  // The parsed query of `text`, taken exactly as written; the parser's error on failure.
  [[nodiscard]] ParseResult get(std::string_view text);

  std::size_t size() const;
  // Whether `text` itself (not only its hash) has an entry.
  bool contains(std::string_view text) const;
  // The hashes in eviction order, oldest first.
  std::vector<std::uint64_t> insertion_order() const;
  // How many times the parser ran.
  std::uint64_t parse_count() const;

 private:
  struct Entry {
    std::string text;
    ast::CypherQuery query;
  };
  // Stores `entry`, keeping the queue place of an entry with the same hash; returns the entry
  // that was replaced or evicted, for the caller to drop outside the lock.
  std::optional<Entry> insert(std::uint64_t hash, Entry entry);

  Parser parse_;
  std::atomic<std::uint64_t> parses_{0};
  mutable std::shared_mutex mutex_;
  // Guarded by mutex_:
  std::unordered_map<std::uint64_t, Entry> by_hash_;
  std::vector<std::uint64_t> ring_;  // insertion order as a ring of kCapacity slots
  std::size_t oldest_ = 0;           // the ring slot of the oldest hash once the ring is full
};

// The process-wide cache in front of parse_cypher, created on first use.
ParseCache& parse_cache();

// parse_cypher through the process-wide cache: the caller owns the returned query and may
// rewrite it.
[[nodiscard]] ParseResult parse_cypher_cached(std::string_view text);

}  // namespace ombrel::graph::languages::cypher
