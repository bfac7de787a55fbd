#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/value_codec.hpp"
#include "ombrel/graph/session/execute_options.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // read only
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::session {

// A query ready to run, as preparation hands it to the session operations.
struct PreparedQuery {
  // One entry per item of the last RETURN: the codec of the property the item reads, or none.
  // Empty without codecs, without a RETURN, and for a plan served from the plan cache.
  std::vector<std::optional<languages::cypher::ValueCodec>> result_codecs;
  std::shared_ptr<const languages::cypher::ast::CypherQuery> query;  // planned; shared with the plan cache
  QueryParams params;  // the options' parameters and the text_score() vectors; empty on a cache hit
  std::shared_ptr<const std::vector<std::string>> warnings;  // the schema warnings, in order
};

// Turns `text` into a planned query for `graph`. A call without parameters, disabled passes
// and value codecs is served from the process-wide plan cache when it holds the text for this
// graph version and lazy switch; otherwise the text is parsed (through the parse cache), its
// parameter labels bound, its literals decoded by the codecs, its scope and patterns checked,
// its schema warnings found, its text_score() texts embedded and the planner's passes run, and
// the plan is stored when such a call missed and nothing in it depends on the findings or on
// parameters. The warnings are printed to standard error as "\twarning: {text}" lines on every
// call, a served one too. Fails with the parser's, the label binding's, the checks' (Schema),
// the text_score() rewrite's and the embedding's errors; nothing is printed then.
[[nodiscard]] std::expected<PreparedQuery, datatypes::OmError> prepare(const dir_graph::DirGraph& graph,
                                                                       std::string_view text,
                                                                       const ExecuteOptions& options);

// How many times this process's preparation parsed a text and ran the planner's passes: probes
// for tests of the plan cache.
struct PreparationCounts {
  std::uint64_t parses = 0;
  std::uint64_t plans = 0;
};
PreparationCounts preparation_counts();

}  // namespace ombrel::graph::session
