#pragma once
#include <expected>

#include "cadentia/cli/arguments.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::cli {

// `cadentia skill show | install [--dir <skills_root>] [--force]`: prints the cadentia-playlist
// agent skill, or installs it filled for this machine into an MCP client's skills folder.
std::expected<void, error::CadentiaError> cmd_skill(Args args);

}  // namespace cadentia::cli
