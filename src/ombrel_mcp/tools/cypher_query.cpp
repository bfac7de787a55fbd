#include "ombrel_mcp/tools/cypher_query.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "ombrel/graph/cdc/commit_drain.hpp"
#include "ombrel/graph/core/budget/caller_advice.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/io/graph_writer_lease.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel_mcp/tools/freshness.hpp"
#include "ombrel_mcp/tools/json_bridge.hpp"
#include "ombrel_mcp/tools/warnings.hpp"
#include "ombrel_mcp/tools/write_refusals.hpp"

namespace ombrel_mcp::tools {
namespace {

namespace io = ombrel::graph::io;
using ombrel::graph::session::ExecuteOptions;
using ombrel::graph::session::ExecuteOutcome;
using ombrel::graph::session::TypeScope;

constexpr std::string_view kCypherTool = "cypher_query";
// How long a first write waits for a writer lease another process holds.
constexpr std::chrono::milliseconds kWriteLeaseWait{250};

// `answer` with the stale-graph warning on its text, error or not.
ToolText warned(const GraphState& state, ToolText answer) {
  if (!answer) return std::unexpected(with_rebuild_warning(state, std::move(answer.error())));
  return with_rebuild_warning(state, std::move(*answer));
}

// What one call of the write-enabled form runs with.
struct CypherCall {
  const CypherArgs& args;
  const ombrel::param::QueryValueMap& params;
  const CypherRunOptions& options;
  const std::optional<std::vector<std::string>>& pinned;
  const csv_http::CsvHttpState& csv_state;
};

// Takes the writer lease of `ownership`'s path for `active`'s graph at `now`, as long as the
// file is still the one loaded, with a copy of the graph to fall back on when it asks for one.
std::expected<void, std::string> adopt_writer_lease(ActiveGraph& active, io::WriteOwnership& ownership,
                                                    TimePoint now) {
  auto lease = io::GraphWriterLease::acquire_labeled(ownership.path, kWriteLeaseWait, ownership.label);
  if (!lease) return std::unexpected(refused_write_lease(kCypherTool, lease.error()));
  const auto identity = io::GraphFileIdentity::capture(ownership.path);
  if (!identity) return std::unexpected(fmt::format("{} error: {}", kCypherTool, identity.error().message()));
  if (*identity != ownership.identity) return std::unexpected(refused_write_changed(kCypherTool, ownership.path));
  if (ownership.snapshot_on_write) ownership.snapshot = active.graph.graph;
  ownership.lease = std::move(*lease);
  active.lease_held_since = now;
  return {};
}

// Makes sure the graph's write ownership, when it has one, holds the writer lease; gives true
// when this call took it. Without an ownership the write stays in memory.
std::expected<bool, std::string> hold_writer_lease(ActiveGraph& active, TimePoint now) {
  if (!active.write_ownership) return false;
  io::WriteOwnership& ownership = *active.write_ownership;
  const bool taking = !ownership.lease;
  if (taking) {
    if (auto adopted = adopt_writer_lease(active, ownership, now); !adopted) return std::unexpected(adopted.error());
  }
  ownership.highest_version = std::max(ownership.highest_version, active.graph.graph->generation);
  return taking;
}

// Runs the writing statement on the graph made private, after any deferred index rebuild and
// one step of the version counter; a committed write's change capture is drained.
std::expected<ExecuteOutcome, std::string> execute_write(ombrel::graph::KnowledgeGraph& graph, const CypherCall& call,
                                                         const std::optional<TypeScope>& scope) {
  auto writable = ombrel::graph::dir_graph::make_dir_graph_mut_preserving_lineage(graph.graph);
  if (!writable) return std::unexpected(writable.error().message());
  ombrel::graph::dir_graph::DirGraph& target = **writable;
  if (target.index_rebuild_deferred) {
    target.index_rebuild_deferred = false;
    if (auto rebuilt = ombrel::graph::dir_graph::rebuild_indices_from_keys(target); !rebuilt) {
      return std::unexpected(rebuilt.error().message());
    }
  }
  ++target.generation;
  ExecuteOptions options;
  options.params = std::cref(call.params);
  options.deadline = deadline_after(call.args.timeout_ms);
  options.cancel = call.options.stop;
  options.embedder = graph.embedder;
  options.value_codecs = call.options.value_codecs;
  options.write_scope = scope ? &*scope : nullptr;
  options.git_sha = call.args.git_sha;
  options.modified_by = call.args.modified_by;
  auto outcome = ombrel::graph::session::execute_mut(target, call.args.query, options);
  if (!outcome) {
    namespace budget = ombrel::graph::core::budget;
    return std::unexpected(budget::with_caller_advice(outcome.error().message(), budget::kNarrowAdvice));
  }
  ombrel::graph::cdc::drain_at_commit(target);  // a served graph keeps no change log
  return std::move(*outcome);
}

// A committed write's answer: its rows rendered like a read's when it asked for CSV or returned
// any, else the acknowledgement with the diagnostics; then the identity footer. Rows whose text
// the budget refuses give the acknowledgement with that refusal: the write stands.
std::string written_answer(const ActiveGraph& active, const ExecuteOutcome& outcome,
                           const csv_http::CsvHttpState& csv_state, TimePoint now) {
  const bool csv_format = outcome.output_format == ombrel::graph::languages::cypher::ast::OutputFormat::Csv;
  std::string text;
  if (csv_format || !outcome.result.rows.empty()) {
    auto rendered = render_cypher_output(outcome, csv_format, csv_state);
    if (rendered) {
      text = std::move(*rendered);
    } else {
      namespace budget = ombrel::graph::core::budget;
      text = fmt::format("{}\nIts rows are not shown: {}", format_mutation_ack(outcome),
                         budget::with_caller_advice(std::move(rendered.error()), budget::kNarrowAdvice));
    }
  } else {
    text = format_mutation_ack(outcome) + cypher_diagnostics_block(outcome);
  }
  return text + active.identity_footer(now);
}

// A writing statement under its effective scope and the writer lease; a failure after this
// call took the lease gives the ownership's changes and the lease up again.
ToolText run_writing(const GraphState& state, ActiveGraph& active, const CypherCall& call) {
  const auto scope = effective_write_scope(call.pinned, call.args.write_scope);
  if (!scope) return std::unexpected(scope.error());
  const auto took_lease = hold_writer_lease(active, state.now());
  if (!took_lease) return std::unexpected(took_lease.error());
  const auto outcome = execute_write(active.graph, call, *scope);
  if (!outcome) {
    if (*took_lease) {
      active.write_ownership->discard(active.graph.graph);
      active.lease_held_since.reset();
    }
    return std::unexpected(with_write_lock_wording(kCypherTool, outcome.error()));
  }
  return written_answer(active, *outcome, call.csv_state, state.now());
}

// A statement on the active graph: a read as the read-only form runs it, a write as above.
ToolText run_on_active(const GraphState& state, ActiveGraph& active, const CypherCall& call) {
  const auto writes = statement_writes(call.args.query);
  if (!writes) return std::unexpected(writes.error().message());
  if (!*writes) return run_cypher_tool(active, call.args.query, call.params, call.options, call.csv_state, state.now());
  return run_writing(state, active, call);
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

ToolText handle_cypher(const GraphState& state, const csv_http::CsvHttpStateRef& csv,
                       const std::optional<std::vector<std::string>>& pinned, const CypherArgs& args) {
  ensure_graph_fresh(state);
  const CypherRunOptions options = run_options(state, args.timeout_ms);
  const auto params = params_from_json(args.params ? &args.params->object : nullptr);
  if (!params) return warned(state, std::unexpected(params.error()));
  const CypherCall call{args, *params, options, pinned, csv_state_of(csv)};
  ToolText answer = state.active().update([&](std::optional<ActiveGraph>& active) -> ToolText {
    if (!active) return std::unexpected(std::string(kNoActiveGraph));
    ToolText result = run_on_active(state, *active, call);
    if (!result) return std::unexpected(with_cypher_prefix(std::move(result.error())));
    return result;
  });
  return warned(state, std::move(answer));
}

}  // namespace ombrel_mcp::tools
