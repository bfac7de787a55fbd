#pragma once
#include <expected>

#include "cadentia/cli/arguments.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::cli {

// `cadentia sources [list] | add <dir> | remove <dir>`: manages the configured
// source folders. Argument errors are Config errors.
std::expected<void, error::CadentiaError> cmd_sources(Args args);

}  // namespace cadentia::cli
