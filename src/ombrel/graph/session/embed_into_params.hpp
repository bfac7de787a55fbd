#pragma once
#include <expected>
#include <span>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/languages/cypher/planner/text_score.hpp"
#include "ombrel/graph/session/execute_options.hpp"

namespace ombrel::graph::session {

// The options' parameters with one more per rewritten text_score() text: under the entry's name
// (replacing a parameter of that name), the List of Float64 its embedding gives. The model of
// `options` is made ready, asked for every text at once, and released after it answered,
// whatever it answered. Fails as a CypherExecution error without position: without a model,
// with the model's own message, or when it gives another number of vectors than texts.
[[nodiscard]] std::expected<QueryParams, datatypes::OmError> embed_into_params(
    const ExecuteOptions& options, std::span<const languages::cypher::planner::TextScoreRewrite> entries);

}  // namespace ombrel::graph::session
