/*
 * Recounts how many edges join each pair of node types and returns the counts as sorted rows. The
 * old cache has to be dropped before the connectivity is asked for, since that call would
 * otherwise be free to answer from it.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/analysis_procedures/refresh_stats.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/introspection/connectivity.hpp"

namespace ombrel::graph::languages::cypher::executor::analysis_procedures {

using datatypes::Value;

namespace {

constexpr std::string_view kRefreshStatsProcedure = "refresh_stats";
constexpr std::string_view kRefreshStatsColumns[] = {"src_type", "edge_type", "tgt_type", "count"};

}  // namespace

AnalysisRows execute_refresh_stats(const dir_graph::DirGraph& graph, std::span<const ast::YieldItem> yield_items,
                                   rule_procedures::RuleGuard guard) {
  const auto names = require_some_column(yield_items, kRefreshStatsProcedure, kRefreshStatsColumns);
  if (!names) return std::unexpected(names.error());
  // The guard is asked before the invalidation, so a query that has already stopped leaves the
  // caches untouched.
  if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
  dir_graph::invalidate_edge_type_counts_cache(graph);
  auto triples = introspection::get_or_compute_type_connectivity(graph);
  std::ranges::sort(triples, [](const auto& a, const auto& b) {
    return std::tie(a.src, a.conn, a.tgt) < std::tie(b.src, b.conn, b.tgt);
  });
  // By now the caches hold the new counts, so a refusal of the row count loses the answer but not
  // the refresh.
  if (auto kept = guard.rows(triples.size()); !kept) return std::unexpected(kept.error());
  std::vector<ResultRow> rows;
  rows.reserve(triples.size());
  for (auto& triple : triples) {
    ResultRow& row = rows.emplace_back();
    // The indexes into `names` follow the order of `kRefreshStatsColumns`; the two must change
    // together.
    bind_value(row, (*names)[0], Value::string(std::move(triple.src)));
    bind_value(row, (*names)[1], Value::string(std::move(triple.conn)));
    bind_value(row, (*names)[2], Value::string(std::move(triple.tgt)));
    bind_value(row, (*names)[3], Value::int64(static_cast<std::int64_t>(triple.count)));
  }
  return rows;
}

}  // namespace ombrel::graph::languages::cypher::executor::analysis_procedures
