#pragma once
#include <expected>

#include "cadentia/cli/arguments.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::cli {

// `cadentia profile [--format json|human]`: the curation statistics of the configured graph.
std::expected<void, error::CadentiaError> cmd_profile(Args args);

// `cadentia policy [--preset <name>] [--format json|human]`: the complete policy of a preset as
// JSON, pretty by default and on one line with JSON output; either text reads back through
// --policy-json.
std::expected<void, error::CadentiaError> cmd_policy(Args args);

}  // namespace cadentia::cli
