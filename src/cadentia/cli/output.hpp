#pragma once
#include <string_view>

namespace cadentia::cli {

// Write to standard output or standard error and flush. A failed write (a
// closed pipe, say) is ignored: the command's outcome is its exit status.
void print_out(std::string_view text);
void print_err(std::string_view text);

}  // namespace cadentia::cli
