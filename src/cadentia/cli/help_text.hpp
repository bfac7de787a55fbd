#pragma once
#include <string_view>

namespace cadentia::cli {
// The command line's help text, ending with a line feed; its first line
// carries the version.
std::string_view help_text();
}  // namespace cadentia::cli
