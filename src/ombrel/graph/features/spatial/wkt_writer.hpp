#pragma once
#include <string>

#include "ombrel/graph/features/spatial/geometry.hpp"

namespace ombrel::graph::features::spatial {

// The WKT text of `geometry`: the upper-case keyword, then its content in parentheses with no
// blanks after commas (POINT(1 2), POLYGON((0 0,1 0,1 1,0 0))), or the keyword and " EMPTY"
// for a geometry without members; numbers in their shortest positional form.
std::string write_wkt(const Geometry& geometry);

}  // namespace ombrel::graph::features::spatial
