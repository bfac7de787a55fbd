#include "ombrel_mcp/tools/runners.hpp"

#include <optional>

#include "ombrel_mcp/tools/freshness.hpp"

namespace ombrel_mcp::tools {
namespace {

using ombrel::graph::session::ExecuteOutcome;
using RunResult = std::expected<ExecuteOutcome, CypherRunError>;

// The outcome rendered in the form its statement asked for.
std::string render(const ExecuteOutcome& outcome, const csv_http::CsvHttpState& csv_state) {
  const bool csv_format = outcome.output_format == ombrel::graph::languages::cypher::ast::OutputFormat::Csv;
  return render_cypher_output(outcome, csv_format, csv_state);
}

std::string prefixed_error_text(const CypherRunError& error) { return with_cypher_prefix(run_error_text(error)); }

CypherRunOptions template_options(const GraphState& state) {
  CypherRunOptions options;
  if (state.value_codecs()) options.value_codecs = *state.value_codecs();
  options.parallel = state.parallel();
  return options;
}

}  // namespace

ToolText run_cypher_tool(const ActiveGraph& active, std::string_view query, const ombrel::param::QueryValueMap& params,
                         const CypherRunOptions& options, const csv_http::CsvHttpState& csv_state, TimePoint now) {
  const RunResult outcome = execute_cypher_inner(active.graph, query, params, options);
  if (!outcome) return std::unexpected(prefixed_error_text(outcome.error()));
  std::string text = render(*outcome, csv_state);
  text += active.identity_footer(now);
  return text;
}

ToolText run_cypher_template(const GraphState& state, std::string_view query,
                             const ombrel::param::QueryValueMap& params, const csv_http::CsvHttpStateRef& csv) {
  ensure_graph_fresh(state);
  const CypherRunOptions options = template_options(state);
  const RunResult outcome = state.active().read([&](const std::optional<ActiveGraph>& active) -> RunResult {
    if (!active) return std::unexpected(NoActiveGraph{});
    return execute_cypher_inner(active->graph, query, params, options);
  });
  if (!outcome) {
    if (std::holds_alternative<NoActiveGraph>(outcome.error())) return std::unexpected(std::string(kNoActiveGraph));
    return std::unexpected(prefixed_error_text(outcome.error()));
  }
  static const csv_http::CsvHttpState kNotConfigured = csv_http::NotConfigured{};
  return render(*outcome, csv ? *csv : kNotConfigured);
}

}  // namespace ombrel_mcp::tools
