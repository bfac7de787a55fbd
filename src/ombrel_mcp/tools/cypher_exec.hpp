#pragma once
// The one road by which graph tools run Cypher for an agent: a guarded read-only engine call,
// and the texts its outcome or failure become.
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/knowledge_graph.hpp"
#include "ombrel/graph/languages/cypher/value_codec.hpp"
#include "ombrel/graph/session/execute_options.hpp"
#include "ombrel/param/json_conversion.hpp"
#include "ombrel_mcp/csv_http/state.hpp"
#include "ombrel_mcp/tools/seam.hpp"

namespace ombrel_mcp::tools {

// What a tool hands to the guarded read.
struct CypherRunOptions {
  std::optional<std::uint64_t> timeout_ms;  // absent: 180000; 0: no deadline
  std::vector<ombrel::graph::languages::cypher::ValueCodec> value_codecs{};
  bool parallel = false;
  const std::atomic<bool>* stop = nullptr;  // may be null; set: the statement stops as cancelled
};

// How a run fails before anything is rendered.
struct NoActiveGraph {};
struct MutationRefused {};
struct EngineError {
  ombrel::datatypes::OmError error;
};
using CypherRunError = std::variant<NoActiveGraph, MutationRefused, EngineError>;

// Now plus `timeout_ms` (absent: 180000) on the monotonic clock; none for 0, and none when the
// sum would not fit.
ombrel::graph::storage::Deadline deadline_after(std::optional<std::uint64_t> timeout_ms);

// The refusal of a writing statement, the same for every tool.
extern const std::string_view kMutationRefused;

// The error's text before the "Cypher " rule: the no-active-graph text, the mutation refusal,
// or the engine error's display text, a refusal of the query's size with `advice`.
std::string run_error_text(const CypherRunError& error, std::string_view advice);
// `text` unchanged when it begins with the seven bytes "Cypher ", else "Cypher error: {text}".
std::string with_cypher_prefix(std::string text);

// Whether any clause of `query` writes, parsed through the shared parse cache; the parse error
// when it does not parse.
[[nodiscard]] std::expected<bool, ombrel::datatypes::OmError> statement_writes(std::string_view query);

// Parses `query` through the shared parse cache, refuses it when any clause writes (the engine
// is not called), then runs execute_read with `params`, the graph's embedder, the options'
// codecs and parallel flag, and a deadline of now plus the timeout. Thread-safe; the caller
// keeps `graph` alive and unchanged for the call.
[[nodiscard]] std::expected<ombrel::graph::session::ExecuteOutcome, CypherRunError> execute_cypher_inner(
    const ombrel::graph::KnowledgeGraph& graph, std::string_view query, const ombrel::param::QueryValueMap& params,
    const CypherRunOptions& options);

// Test seam: every engine call of execute_cypher_inner runs it first with the options it passes.
Seam<ombrel::graph::session::ExecuteOptions>& execute_read_seam();

// The text of an outcome: the inline table (at most 15 rows) or, with `csv_format`, the CSV body
// as a served file or capped inline, followed by the diagnostics block. May write one file into
// the side server's directory. The CSV body is counted against the outcome's memory budget:
// fails with the budget's refusal when it would outgrow it, or its allocation failure.
[[nodiscard]] std::expected<std::string, std::string> render_cypher_output(
    const ombrel::graph::session::ExecuteOutcome& outcome, bool csv_format, const csv_http::CsvHttpState& csv_state);

// The CSV body to show inline: at most 200 data rows, with the state's note, and a truncation
// line when rows were left out.
std::string cap_inline_csv(std::string_view csv_text, const csv_http::CsvHttpState& csv_state);

// The CSV records of `csv_text`: quoted fields may hold line ends; LF, CR and CRLF end a record;
// bytes after the last line end form one more.
std::size_t count_csv_records(std::string_view csv_text);

// "\nwarnings:\n" with one "  - {warning}\n" a warning, then "\nretrieval: {json}\n"; each part
// only when it has entries, the empty text without diagnostics.
std::string cypher_diagnostics_block(const ombrel::graph::session::ExecuteOutcome& outcome);

// The acknowledgement of a committed write: its non-zero counters, or that nothing changed.
std::string format_mutation_ack(const ombrel::graph::session::ExecuteOutcome& outcome);

}  // namespace ombrel_mcp::tools
