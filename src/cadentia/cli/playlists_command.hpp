#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "cadentia/cli/arguments.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::cli {

// `cadentia playlists [list|show|update|delete ...]`: browses and maintains the playlist store.
std::expected<void, error::CadentiaError> cmd_playlists(Args args);

// "{minutes}m{seconds:02}s" of whole seconds, the division truncating toward zero.
std::string duration_text(std::int64_t seconds);

}  // namespace cadentia::cli
