#include "ombrel_mcp/tools/cypher_query.hpp"

#include <optional>

#include "ombrel_mcp/tools/freshness.hpp"
#include "ombrel_mcp/tools/json_bridge.hpp"
#include "ombrel_mcp/tools/warnings.hpp"

namespace ombrel_mcp::tools {
namespace {

// `answer` with the stale-graph warning on its text, error or not.
ToolText warned(const GraphState& state, ToolText answer) {
  if (!answer) return std::unexpected(with_rebuild_warning(state, std::move(answer.error())));
  return with_rebuild_warning(state, std::move(*answer));
}

}  // namespace

ToolText handle_read_cypher(const GraphState& state, const csv_http::CsvHttpStateRef& csv, const ReadCypherArgs& args) {
  ensure_graph_fresh(state);
  const CypherRunOptions options = run_options(state, args.timeout_ms);
  const auto params = params_from_json(args.params ? &args.params->object : nullptr);
  if (!params) return warned(state, std::unexpected(params.error()));
  const TimePoint now = state.now();
  ToolText answer = state.active().read([&](const std::optional<ActiveGraph>& active) -> ToolText {
    if (!active) return std::unexpected(std::string(kNoActiveGraph));
    return run_cypher_tool(*active, args.query, *params, options, csv_state_of(csv), now);
  });
  return warned(state, std::move(answer));
}

}  // namespace ombrel_mcp::tools
