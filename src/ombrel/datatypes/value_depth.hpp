#pragma once
// The bound on how deep lists and maps may nest in a value that a query builds.
#include <cstdint>
#include <expected>
#include <string>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::datatypes {

// The deepest a built list or map may nest. The walks that recurse on a value's depth (its
// text, its JSON, its order and hash) take a few hundred bytes a level, so this many levels
// fit with room in the stack of every thread that runs a query, the query pool's included.
inline constexpr std::uint32_t kMaxValueDepth = 2000;

// `value` itself when it nests at most kMaxValueDepth deep; else the refusal's text.
[[nodiscard]] std::expected<Value, std::string> within_depth(Value value);

}  // namespace ombrel::datatypes
