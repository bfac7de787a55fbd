#pragma once
#include <string_view>

namespace vireo::git {

// Whether `rev` may be handed to git as a revision: not empty, not beginning with "-" (git would
// read it as an option), and free of NUL and other control characters. Callers still pass
// "--end-of-options" before it.
bool check_rev(std::string_view rev);

}  // namespace vireo::git
