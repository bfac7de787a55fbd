#include "ombrel/graph/languages/cypher/plan_cache.hpp"

#include <algorithm>
#include <bit>
#include <mutex>
#include <random>
#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/write/clause_mutation.hpp"
#include "ombrel/graph/languages/cypher/query_hash.hpp"

namespace ombrel::graph::languages::cypher {

namespace {

// Drawn once per process, so that nobody outside can aim keys at one bucket.
std::uint64_t process_hash_key() {
  static const std::uint64_t kKey = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  return kKey;
}

// The splitmix64 finaliser: every input bit reaches every output bit.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

std::size_t PlanCache::KeyHash::operator()(const PlanKey& key) const {
  // The text hash is already well spread; the graph fields are spread once before joining it.
  const std::uint64_t graph = mix(key.graph_id ^ std::rotl(key.generation, 32) ^ (key.lazy_results ? 1u : 0u));
  return mix(process_hash_key() ^ key.text_hash ^ std::rotl(graph, 17));
}

PlanCache::PlanCache(TextHash text_hash) : text_hash_(text_hash) { entries_.reserve(kCapacity); }

PlanCache::PlanCache() : PlanCache(&hash_query) {}

std::optional<CachedPlan> PlanCache::lookup(const dir_graph::DirGraph& graph, bool lazy_results,
                                            std::string_view text) const {
  const PlanKey key{graph.graph_id, graph.generation, lazy_results, text_hash_(text)};
  std::shared_lock lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end() || found->second.text != text) return std::nullopt;
  return found->second.plan;
}

void PlanCache::insert(std::uint64_t graph_id, std::uint64_t generation, bool lazy_results, std::string_view text,
                       CachedPlan plan) {
  const PlanKey key{graph_id, generation, lazy_results, text_hash_(text)};
  std::unique_lock lock(mutex_);
  if (entries_.contains(key)) return;
  if (entries_.size() >= kCapacity) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(key);
  entries_.emplace(key, Entry{std::move(plan), std::string(text)});
}

std::size_t PlanCache::size() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

PlanCache& plan_cache() {
  static PlanCache cache;
  return cache;
}

bool may_consult_plan_cache(const PlanCacheCall& call) {
  return call.parameters == 0 && call.disabled_passes == 0 && call.value_codecs == 0;
}

bool may_insert_plan(const PlanningOutcome& outcome, std::span<const ast::Clause> clauses) {
  return outcome.consulted && !outcome.absent_or_strict_finding && outcome.parameters_after_rewrite == 0 &&
         std::ranges::none_of(clauses, executor::write::clause_is_mutation);
}

}  // namespace ombrel::graph::languages::cypher
