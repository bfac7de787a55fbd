#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace cadentia::cli {
// The command line's help text, ending with a line feed; its first line
// carries the version.
std::string_view help_text();
// The usage and description of one subcommand, as its block of the help text tells them, with
// a pointer to the whole text; none for a word that has no block.
std::optional<std::string> subcommand_help(std::string_view word);
}  // namespace cadentia::cli
