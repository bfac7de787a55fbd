#pragma once
#include <expected>

#include "cadentia/cli/arguments.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::cli {

// `cadentia scan [<library_root>] [--no-enrich]`: scans one root or every configured
// source, with Last.fm enrichment beside it unless --no-enrich, and prints the reports.
std::expected<void, error::CadentiaError> cmd_scan(Args args);

}  // namespace cadentia::cli
