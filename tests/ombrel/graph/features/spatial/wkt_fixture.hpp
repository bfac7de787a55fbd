#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ombrel/graph/features/spatial/geometry.hpp"
#include "ombrel/graph/features/spatial/wkt_reader.hpp"

namespace ombrel::graph::features::spatial::testing {

// The geometry of a WKT text the test knows to be valid; a parse error fails the test.
inline Geometry wkt(std::string_view text) {
  auto parsed = parse_wkt(text);
  if (!parsed) {
    ADD_FAILURE() << "cannot parse " << text << ": " << parsed.error();
    return Geometry{GeometryCollection{}};
  }
  return *parsed;
}

}  // namespace ombrel::graph::features::spatial::testing
