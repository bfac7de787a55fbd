/*
 * Sets up the state of a query run and holds two helpers for it: the lazily built set of alias
 * keys and the merging of clause profiles. Both factories go through the private constructor,
 * which also opens the storage's query guard, so the guard lasts as long as the executor.
 */
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

#include <algorithm>
#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

std::atomic<std::uint64_t> alias_key_set_build_count{0};

void add_alias_keys(const dir_graph::TextMap<std::string>& aliases, AliasKeySet& keys) {
  for (const auto& [node_type, alias] : aliases) keys.insert(storage::InternedKey::from_name(alias));
}

}  // namespace

// The parameter budget hides the member of that name, so the move empties the parameter.
CypherExecutor::CypherExecutor(const dir_graph::DirGraph& graph, const QueryParams& params,
                               storage::Deadline deadline, std::shared_ptr<budget::ExecutionBudget> budget)
    : deadline(deadline),
      graph(graph),
      params(params),
      budget(std::move(budget)),
      disk_guard_(graph.backend.begin_query()) {}

CypherExecutor::~CypherExecutor() = default;

CypherExecutor CypherExecutor::with_params(const dir_graph::DirGraph& graph, const QueryParams& params,
                                           storage::Deadline deadline,
                                           std::shared_ptr<budget::ExecutionBudget> budget) {
  // Returned as a temporary built in the caller's place, as the class cannot be copied.
  return CypherExecutor(graph, params, deadline, std::move(budget));
}

CypherExecutor CypherExecutor::with_params(const dir_graph::DirGraph& graph, const QueryParams& params,
                                           storage::Deadline deadline) {
  return CypherExecutor(graph, params, deadline, std::make_shared<budget::ExecutionBudget>());
}

const AliasKeySet& CypherExecutor::alias_keys() const {
  // The build runs at most once per executor. An alias declared by several types, or as both id
  // and title, is held once.
  return alias_keys_.get_or_init([this] {
    alias_key_set_build_count.fetch_add(1, std::memory_order_relaxed);
    AliasKeySet keys;
    add_alias_keys(*graph.id_field_aliases, keys);
    add_alias_keys(*graph.title_field_aliases, keys);
    return keys;
  });
}

std::uint64_t alias_key_set_builds() { return alias_key_set_build_count.load(std::memory_order_relaxed); }

// Entries pair up by position, not by name: with 2 accumulated and 3 in the batch, two are summed
// and the third is appended, and an empty accumulated becomes a copy of the batch. The batch must
// not view accumulated itself, since the insert may reallocate it.
void merge_profile(std::vector<ClauseStats>& accumulated, std::span<const ClauseStats> batch) {
  const std::size_t shared = std::min(accumulated.size(), batch.size());
  for (std::size_t i = 0; i < shared; ++i) {
    accumulated[i].rows_in += batch[i].rows_in;
    accumulated[i].rows_out += batch[i].rows_out;
    accumulated[i].elapsed_us += batch[i].elapsed_us;
  }
  accumulated.insert(accumulated.end(), batch.begin() + static_cast<std::ptrdiff_t>(shared), batch.end());
}

}  // namespace ombrel::graph::languages::cypher::executor
