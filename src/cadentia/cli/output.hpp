#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace cadentia::cli {

// Write to standard output or standard error and flush. A failed write (a
// closed pipe, say) is ignored: the command's outcome is its exit status.
void print_out(std::string_view text);
void print_err(std::string_view text);

// `text` with every control character (C0, DEL and, in UTF-8, C1) written as an
// escape: \n, \r, \t, or \x.. / \u{..}. Names from a library then cannot start
// lines of their own in a report or send commands to the terminal.
std::string escape_controls(std::string_view text);
// The same, but line feeds stay line feeds: for error messages, whose query excerpt and
// caret stand on lines of their own.
std::string escape_controls_but_line_feeds(std::string_view text);
// A path as human output shows it: lossily decoded, control characters escaped.
std::string shown_path(const std::filesystem::path& path);

}  // namespace cadentia::cli
