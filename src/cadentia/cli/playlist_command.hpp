#pragma once
#include <expected>

#include "cadentia/cli/arguments.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::cli {

// `cadentia playlist [<library_root> <graph.omb>] (--cypher <query> | --ids <hashes>) ...`:
// writes the chosen tracks as an .m3u8 file, a self-contained folder and/or a stored playlist.
std::expected<void, error::CadentiaError> cmd_playlist(Args args);

}  // namespace cadentia::cli
