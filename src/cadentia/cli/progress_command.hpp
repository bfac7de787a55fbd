#pragma once
#include <expected>

#include "cadentia/cli/arguments.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::cli {

// `cadentia progress [<library_root>] [--format json|human] [--json]`: shows the scan and
// enrichment progress files of one root or of every configured source.
std::expected<void, error::CadentiaError> cmd_progress(Args args);

}  // namespace cadentia::cli
