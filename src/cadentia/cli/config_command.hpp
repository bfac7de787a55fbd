#pragma once
#include <expected>

#include "cadentia/cli/arguments.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::cli {

// `cadentia config [show] | set graph|playlists_dir <path>`: shows the resolved
// configuration or stores one location. Argument errors are Config errors.
std::expected<void, error::CadentiaError> cmd_config(Args args);

}  // namespace cadentia::cli
