#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "ombrel/graph/features/spatial/geometry.hpp"

namespace ombrel::graph::features::spatial {

// Collections nested deeper than this are refused, so a crafted text cannot exhaust the stack.
inline constexpr int kMaxWktNesting = 64;

// The geometry of the WKT text that `text` begins with (keywords in any case, Z and M
// ordinates read and dropped, tokens after the geometry not read), or "Invalid WKT: " followed
// by InvalidWKT("<description>") or PointConversionError. Pure; thread-safe.
[[nodiscard]] std::expected<Geometry, std::string> parse_wkt(std::string_view text);

}  // namespace ombrel::graph::features::spatial
