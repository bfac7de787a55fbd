/*
 * Runs Cypher for the tools and turns the outcome into answer text. Both ways share the executor
 * and the renderer, but differ in who holds the graph's lock, in the advice attached to errors and
 * in the footer. A stored query goes through a freshness check, a run under the read lock and then
 * rendering, with the outcome carried out of the lock by value.
 */
#include "ombrel_mcp/tools/runners.hpp"

#include <optional>

#include "ombrel/graph/core/budget/caller_advice.hpp"
#include "ombrel_mcp/tools/freshness.hpp"
#include "ombrel_mcp/tools/json_bridge.hpp"

namespace ombrel_mcp::tools {
namespace {

namespace budget = ombrel::graph::core::budget;
using ombrel::graph::session::ExecuteOutcome;
using RunResult = std::expected<ExecuteOutcome, CypherRunError>;

// The outcome rendered in the form its statement asked for; a refusal of its text behind the
// "Cypher " rule, with `advice`.
ToolText render(const ExecuteOutcome& outcome, const csv_http::CsvHttpState& csv_state, std::string_view advice) {
  const bool csv_format = outcome.output_format == ombrel::graph::languages::cypher::ast::OutputFormat::Csv;
  auto text = render_cypher_output(outcome, csv_format, csv_state);
  if (!text) return std::unexpected(with_cypher_prefix(budget::with_caller_advice(std::move(text.error()), advice)));
  return text;
}

std::string prefixed_error_text(const CypherRunError& error, std::string_view advice) {
  return with_cypher_prefix(run_error_text(error, advice));
}

}  // namespace

// Without a timeout the executor's default deadline applies. A state without value codecs leaves
// the set empty.
CypherRunOptions run_options(const GraphState& state, std::optional<std::uint64_t> timeout_ms) {
  CypherRunOptions options{
      .timeout_ms = timeout_ms, .value_codecs = {}, .parallel = state.parallel(), .stop = state.statement_stop()};
  if (state.value_codecs()) options.value_codecs = *state.value_codecs();
  return options;
}

const csv_http::CsvHttpState& csv_state_of(const csv_http::CsvHttpStateRef& csv) {
  // Static because a reference is returned: the fallback has to outlive the call. Otherwise the
  // reference points into what `csv` refers to, so the caller keeps that alive while using it.
  static const csv_http::CsvHttpState kNotConfigured = csv_http::NotConfigured{};
  return csv ? *csv : kNotConfigured;
}

ToolText run_cypher_tool(const ActiveGraph& active, std::string_view query, const ombrel::param::QueryValueMap& params,
                         const CypherRunOptions& options, const csv_http::CsvHttpState& csv_state, TimePoint now) {
  const RunResult outcome = execute_cypher_inner(active.graph, query, params, options);
  if (!outcome) return std::unexpected(prefixed_error_text(outcome.error(), budget::kNarrowAdvice));
  ToolText text = render(*outcome, csv_state, budget::kNarrowAdvice);
  // The footer goes on a rendered result only; a refusal by the renderer is returned as it is.
  if (text) *text += active.identity_footer(now);
  return text;
}

ToolText run_cypher_template(const GraphState& state, std::string_view query,
                             const ombrel::param::QueryValueMap& params, const csv_http::CsvHttpStateRef& csv) {
  // Comes before the read lock: installing a newer graph needs the slot's write lock, which could
  // not be had from inside the read below.
  ensure_graph_fresh(state);
  const CypherRunOptions options = run_options(state, std::nullopt);
  const RunResult outcome = state.active().read([&](const std::optional<ActiveGraph>& active) -> RunResult {
    // Tested under the same lock as the run, so the graph cannot leave the slot between the test
    // and the query.
    if (!active) return std::unexpected(NoActiveGraph{});
    return execute_cypher_inner(active->graph, query, params, options);
  });
  if (!outcome) {
    if (std::holds_alternative<NoActiveGraph>(outcome.error())) return std::unexpected(std::string(kNoActiveGraph));
    return std::unexpected(prefixed_error_text(outcome.error(), budget::kStoredQueryAdvice));
  }
  return render(*outcome, csv_state_of(csv), budget::kStoredQueryAdvice);
}

ToolText run_cypher_template(const GraphState& state, std::string_view query, const common::json::Value* params,
                             const csv_http::CsvHttpStateRef& csv) {
  // Conversion comes first, so bad parameters are answered without a freshness check or a lock.
  const auto converted = params_from_json(params);
  if (!converted) return std::unexpected(converted.error());
  return run_cypher_template(state, query, *converted, csv);
}

}  // namespace ombrel_mcp::tools
