/*
 * Runs an agent's Cypher statement as a read and words what comes of it. execute_cypher_inner
 * parses through the shared cache, turns away a statement with a writing clause, fills the engine
 * options and calls execute_read; its failures travel as a CypherRunError, which run_error_text
 * turns into text. The "Cypher " prefix is a separate step, so a caller can leave some texts
 * without it. statement_writes and deadline_after also serve the write-enabled form of the tool,
 * which uses the first to choose a path instead of refusing.
 */
#include "ombrel_mcp/tools/cypher_exec.hpp"

#include <chrono>
#include <limits>
#include <ranges>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "common/overloaded.hpp"
#include "ombrel/graph/core/budget/caller_advice.hpp"
#include "ombrel/graph/languages/cypher/executor/write/clause_mutation.hpp"
#include "ombrel/graph/languages/cypher/parse_cache.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel_mcp/tools/state.hpp"

namespace ombrel_mcp::tools {
namespace {

namespace cypher = ombrel::graph::languages::cypher;
using ombrel::graph::session::ExecuteOptions;
using ombrel::graph::session::ExecuteOutcome;

constexpr std::uint64_t kDefaultTimeoutMs = 180'000;
constexpr std::string_view kEngineVersion = "0.17.1";

}  // namespace

// Only an absent timeout takes the default; an explicit 0 passes through value_or unchanged and
// means no deadline.
ombrel::graph::storage::Deadline deadline_after(std::optional<std::uint64_t> requested_ms) {
  const std::uint64_t timeout_ms = requested_ms.value_or(kDefaultTimeoutMs);
  if (timeout_ms == 0) return std::nullopt;
  using SteadyClock = std::chrono::steady_clock;
  const SteadyClock::time_point now = SteadyClock::now();
  // The room left on the clock is measured before adding, because the sum itself could overflow.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::time_point::max() - now);
  // The sign is tested first: a negative count cast to unsigned would turn huge and let every
  // timeout through. Past this test timeout_ms fits in int64, which the cast below relies on.
  if (room.count() < 0 || timeout_ms > static_cast<std::uint64_t>(room.count())) return std::nullopt;
  return now + std::chrono::milliseconds(static_cast<std::int64_t>(timeout_ms));
}

// A namespace-scope const is local to its source file by default; the extern declaration in the
// header is what makes this one linkable elsewhere.
const std::string_view kMutationRefused =
    "mutation Cypher (CREATE/SET/DELETE/REMOVE/MERGE, and schema DDL such as CREATE INDEX / DROP INDEX / CREATE "
    "CONSTRAINT / DROP CONSTRAINT) is not allowed through the MCP cypher_query tool. This server is read-only: an "
    "operator enables writes with the --writable flag or extensions.writable: true in the manifest "
    "(builtins.save_graph alone does not), and until then graph edits go through the ombrel CLI. SHOW INDEXES and "
    "SHOW CONSTRAINTS are reads and are accepted.";

// The visit must cover each alternative, so a new kind of CypherRunError does not compile until it
// has a text here.
std::string run_error_text(const CypherRunError& error, std::string_view advice) {
  return std::visit(common::Overloaded{
                        [](const NoActiveGraph&) { return std::string(kNoActiveGraph); },
                        [](const MutationRefused&) { return std::string(kMutationRefused); },
                        [advice](const EngineError& engine) {
                          return ombrel::graph::core::budget::with_caller_advice(engine.error.message(), advice);
                        },
                    },
                    error);
}

// Applying it twice changes nothing, since "Cypher error: " itself begins with the tested bytes.
// The test is case-sensitive.
std::string with_cypher_prefix(std::string text) {
  if (text.starts_with("Cypher ")) return text;
  return "Cypher error: " + text;
}

// Callers must check for the error and then dereference: the expected object itself tests true for
// a read as well.
std::expected<bool, ombrel::datatypes::OmError> statement_writes(std::string_view query) {
  const cypher::ParseResult parsed = cypher::parse_cypher_cached(query);
  if (!parsed) return std::unexpected(parsed.error());
  return std::ranges::any_of(parsed->clauses, cypher::executor::write::clause_is_mutation);
}

Seam<ExecuteOptions>& execute_read_seam() {
  static Seam<ExecuteOptions> seam;
  return seam;
}

std::expected<ExecuteOutcome, CypherRunError> execute_cypher_inner(const ombrel::graph::KnowledgeGraph& graph,
                                                                   std::string_view query,
                                                                   const ombrel::param::QueryValueMap& params,
                                                                   const CypherRunOptions& options) {
  // The runner's own refusal comes before the engine's, whose text agents must never see.
  const auto writes = statement_writes(query);
  if (!writes) return std::unexpected(EngineError{writes.error()});
  if (*writes) return std::unexpected(MutationRefused{});
  ExecuteOptions engine_options;
  // The options refer to the caller's map instead of copying it, so `params` must live until
  // execute_read returns.
  engine_options.params = std::cref(params);
  engine_options.embedder = graph.embedder;
  engine_options.value_codecs = options.value_codecs;
  engine_options.parallel = options.parallel;
  // The clock starts here, after the parse, so parsing time does not count against the timeout.
  engine_options.deadline = deadline_after(options.timeout_ms);
  engine_options.cancel = options.stop;
  // Runs after the last field is set, so a test sees the options just as the engine is about to
  // get them.
  execute_read_seam().run(engine_options);
  auto outcome = ombrel::graph::session::execute_read(*graph.graph, query, engine_options);
  if (!outcome) return std::unexpected(EngineError{std::move(outcome.error())});
  return std::move(*outcome);
}

std::string cypher_diagnostics_block(const ExecuteOutcome& outcome) {
  const auto& diagnostics = outcome.result.diagnostics;
  if (!diagnostics) return {};
  std::string block;
  if (!diagnostics->warnings.empty()) {
    block += "\nwarnings:\n";
    for (const std::string& warning : diagnostics->warnings) block += fmt::format("  - {}\n", warning);
  }
  if (!diagnostics->retrieval.empty()) {
    block += fmt::format("\nretrieval: {}\n", cypher::retrieval_diagnostics_json(diagnostics->retrieval).dump());
  }
  return block;
}

std::string format_mutation_ack(const ExecuteOutcome& outcome) {
  const auto& stats = outcome.result.mutation_stats;
  if (!stats) return "OK (write applied).";
  // The order here is the order in the text: 2 nodes created and 3 properties set give "OK: 2
  // node(s) created, 3 property(ies) set. [engine 0.17.1]".
  const std::pair<std::uint64_t, std::string_view> counts[] = {
      {stats->nodes_created, "node(s) created"},         {stats->relationships_created, "relationship(s) created"},
      {stats->properties_set, "property(ies) set"},      {stats->nodes_deleted, "node(s) deleted"},
      {stats->relationships_deleted, "relationship(s) deleted"}, {stats->properties_removed, "property(ies) removed"},
  };
  std::vector<std::string> parts;
  for (const auto& [count, label] : counts) {
    if (count != 0) parts.push_back(fmt::format("{} {}", count, label));
  }
  // Reached when counters exist but are all zero, unlike the case above, where the outcome has no
  // counters at all.
  if (parts.empty()) return fmt::format("OK (no changes). [engine {}]", kEngineVersion);
  return fmt::format("OK: {}. [engine {}]", fmt::join(parts, ", "), kEngineVersion);
}

}  // namespace ombrel_mcp::tools
