/*
 * Turns query text into a planned query that is shared and no longer changed, either straight from
 * the plan cache or by parsing, binding, decoding, checking and planning it in that order. prepare
 * drives the stages and returns at the first error, and the helpers before it each run part of the
 * work on the one query object. Two process-wide counters tally how often the parse and planning
 * stages are entered.
 */
#include "ombrel/graph/session/prepare.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/dynamic_labels.hpp"
#include "ombrel/graph/languages/cypher/parse_cache.hpp"
#include "ombrel/graph/languages/cypher/plan_cache.hpp"
#include "ombrel/graph/languages/cypher/planner/pipeline.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/schema_validation.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/warnings.hpp"
#include "ombrel/graph/languages/cypher/planner/text_score.hpp"
#include "ombrel/graph/session/embed_into_params.hpp"

namespace ombrel::graph::session {
namespace {

namespace cypher = languages::cypher;
namespace schema_check = cypher::planner::schema_check;
using datatypes::OmError;

// Relaxed order is enough for both counters: they are plain tallies, and no other data is
// published through them.
std::atomic<std::uint64_t> g_parses{0};
std::atomic<std::uint64_t> g_plans{0};

using Warnings = std::shared_ptr<const std::vector<std::string>>;

void print_warnings(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) fmt::print(stderr, "\twarning: {}\n", warning);
}

std::size_t disabled_count(const ExecuteOptions& options) {
  return options.disabled_passes == nullptr ? 0 : options.disabled_passes->size();
}

// The parameters the query runs with: the options' own, and the vectors of the texts its
// text_score() calls are rewritten into (an EXPLAIN embeds nothing).
std::expected<QueryParams, OmError> text_score_params(cypher::ast::CypherQuery& query,
                                                      const ExecuteOptions& options) {
  // One collector spans all clauses, so the single embedding step after the loop sees the rewrites
  // of the whole query.
  cypher::planner::TextScoreCollector collector;
  for (cypher::ast::Clause& clause : query.clauses) {
    auto rewritten = cypher::planner::rewrite_clause(collector, clause, options.params.get());
    if (!rewritten) {
      return std::unexpected(OmError{OmError::CypherExecution{std::move(rewritten.error()), std::nullopt}});
    }
  }
  // The clauses of an EXPLAIN have been rewritten by now all the same; only the embedding is
  // skipped.
  if (collector.rewrites().empty() || query.explain) return options.params.get();
  return embed_into_params(options, collector.rewrites());
}

// The parsed, bound and decoded query; the codecs of its result columns go to `codecs`.
std::expected<cypher::ast::CypherQuery, OmError> parsed_query(
    std::string_view text, const ExecuteOptions& options, std::vector<std::optional<cypher::ValueCodec>>& codecs) {
  // Counted ahead of the parse cache, so a text found there and a text that fails to parse both
  // raise the number. A plan cache hit never gets here.
  g_parses.fetch_add(1, std::memory_order_relaxed);
  auto query = cypher::parse_cypher_cached(text);
  if (!query) return std::unexpected(std::move(query.error()));
  if (auto bound = cypher::resolve_clauses(query->clauses, options.params.get()); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  // Without codecs the output vector stays empty, which encode_columns later takes as nothing to
  // encode.
  if (!options.value_codecs.empty()) {
    const cypher::CodecsByProperty by_property = cypher::codecs_by_property(options.value_codecs);
    cypher::decode_clauses(query->clauses, by_property);
    codecs = cypher::result_column_codecs(query->clauses, by_property);
  }
  return query;
}

}  // namespace

std::expected<PreparedQuery, OmError> prepare(const dir_graph::DirGraph& graph, std::string_view text,
                                              const ExecuteOptions& options) {
  // A null set of disabled passes counts as 0 here, the same as an empty set.
  const bool consult = cypher::may_consult_plan_cache(
      {options.params.get().size(), disabled_count(options), options.value_codecs.size()});
  if (consult) {
    if (auto hit = cypher::plan_cache().lookup(graph, options.lazy_results, text)) {
      print_warnings(*hit->warnings);
      return PreparedQuery{{}, std::move(hit->plan), {}, std::move(hit->warnings)};
    }
  }
  std::vector<std::optional<cypher::ValueCodec>> codecs;
  auto query = parsed_query(text, options, codecs);
  if (!query) return std::unexpected(std::move(query.error()));
  if (auto checked = schema_check::check_query(*query, graph); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // The findings are kept beside their texts because they also decide further down whether the
  // plan may be cached.
  const auto findings = schema_check::collect_query_warnings(*query, graph, options.params.get());
  Warnings warnings = std::make_shared<const std::vector<std::string>>(schema_check::warning_texts(findings));
  print_warnings(*warnings);
  // Must precede the planner's passes, which are given these parameters with the embedded vectors
  // among them.
  auto params = text_score_params(*query, options);
  if (!params) return std::unexpected(std::move(params.error()));

  // Reached only after the checks and the embedding succeed, so a query refused there raises the
  // parse count but not this one.
  g_plans.fetch_add(1, std::memory_order_relaxed);
  const auto& disabled =
      options.disabled_passes == nullptr ? cypher::planner::empty_disabled_set() : *options.disabled_passes;
  cypher::planner::optimize_with_disabled(*query, graph, *params, disabled);
  if (options.lazy_results) cypher::planner::mark_lazy_eligibility(query->clauses);
  // The passes change the query in place, so it becomes const only after the last of them. `query`
  // is moved from here on; read `planned` instead.
  auto planned = std::make_shared<const cypher::ast::CypherQuery>(std::move(*query));
  // The count is taken after embedding: a call that brought 0 parameters and gained two vectors
  // passed the lookup test with 0 but reports 2 here.
  const cypher::PlanningOutcome outcome{consult, schema_check::keeps_plan_uncached(findings), params->size()};
  if (cypher::may_insert_plan(outcome, planned->clauses)) {
    // The cache gets copies of the two shared pointers, since the return below moves the originals
    // out; plan and warnings are then shared, not duplicated.
    cypher::plan_cache().insert(graph.graph_id, graph.generation, options.lazy_results, text, {planned, warnings});
  }
  return PreparedQuery{std::move(codecs), std::move(planned), std::move(*params), std::move(warnings)};
}

PreparationCounts preparation_counts() {
  // The two loads are separate, so while another thread is preparing a query the pair need not
  // describe a single moment.
  return {g_parses.load(std::memory_order_relaxed), g_plans.load(std::memory_order_relaxed)};
}

}  // namespace ombrel::graph::session
