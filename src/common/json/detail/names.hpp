#pragma once
#include <span>
#include <string>
#include <string_view>

#include "common/text/debug_text.hpp"

namespace common::json::detail {

// The accepted names as fault texts list them: "`a`", "`a` or `b`", "one of `a`, `b`, `c`";
// empty for no names.
std::string one_of(std::span<const std::string_view> names);

using common::text::debug_escape;

}  // namespace common::json::detail
