#pragma once
#include <string>
#include <string_view>

namespace cadentia::mcp {

// `text` as one word for a POSIX shell: wrapped in single quotes, each "'" inside written as
// "'\''", so spaces, globs and `$(...)` stay literal.
std::string command_quote(std::string_view text);

}  // namespace cadentia::mcp
