#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

// The plan cache: fully prepared read queries by graph, graph version, lazy-result switch and
// query text, so that a repeated text on an unchanged graph skips preparation.
namespace ombrel::graph::languages::cypher {

// A graph and its version as DirGraph keeps them (a copy keeps both until it commits), the
// lazy-result switch and the hash of the query text.
struct PlanKey {
  std::uint64_t graph_id = 0;
  std::uint64_t generation = 0;
  bool lazy_results = false;
  std::uint64_t text_hash = 0;
  friend bool operator==(const PlanKey&, const PlanKey&) = default;
};

// A prepared plan and the warning texts its preparation produced; both immutable and shared, so
// a plan handed out stays valid after its entry leaves the cache.
struct CachedPlan {
  std::shared_ptr<const ast::CypherQuery> plan;
  std::shared_ptr<const std::vector<std::string>> warnings;
};

// At most kCapacity plans, evicted in insertion order (a hit does not refresh an entry). Thread
// safe: lookups share a lock, insertions take it alone.
class PlanCache {
 public:
  static constexpr std::size_t kCapacity = 512;
  using TextHash = std::uint64_t (*)(std::string_view text);

  // `text_hash` keys the texts; hash_query unless a test needs texts that collide.
  explicit PlanCache(TextHash text_hash);
  PlanCache();

  // The entry stored for exactly this text on this graph version with this switch, or none.
  [[nodiscard]] std::optional<CachedPlan> lookup(const dir_graph::DirGraph& graph, bool lazy_results,
                                                 std::string_view text) const;
  // Stores the plan under its key, evicting the oldest entry when the cache is full; a key
  // already present keeps its older entry.
  void insert(std::uint64_t graph_id, std::uint64_t generation, bool lazy_results, std::string_view text,
              CachedPlan plan);
  std::size_t size() const;

 private:
  struct Entry {
    CachedPlan plan;
    std::string text;  // a hash collision must not serve another text's plan
  };
  struct KeyHash {
    std::size_t operator()(const PlanKey& key) const;
  };

  TextHash text_hash_;
  // guarded by mutex_
  mutable std::shared_mutex mutex_;
  std::deque<PlanKey> order_;  // oldest first; every key of entries_ once
  std::unordered_map<PlanKey, Entry, KeyHash> entries_;
};

// The process-wide plan cache, made on first use.
PlanCache& plan_cache();

// What decides whether a call may use the cache at all.
struct PlanCacheCall {
  std::size_t parameters = 0;       // query parameters given
  std::size_t disabled_passes = 0;  // names in the disabled-pass set
  std::size_t value_codecs = 0;
};
// True when the call has no parameters, no disabled pass and no value codec; otherwise the
// call neither looks up nor inserts.
bool may_consult_plan_cache(const PlanCacheCall& call);

// What preparation found after a miss.
struct PlanningOutcome {
  bool consulted = false;                    // the lookup was made
  bool absent_or_strict_finding = false;     // an absent-property or a strict type-mismatch finding
  std::size_t parameters_after_rewrite = 0;  // the parameter map after the text-score rewrite
};
// True when the prepared plan may be stored: the lookup was made, no absent-property or strict
// finding was recorded, the rewrite added no parameter and no top-level clause writes.
bool may_insert_plan(const PlanningOutcome& outcome, std::span<const ast::Clause> clauses);

}  // namespace ombrel::graph::languages::cypher
