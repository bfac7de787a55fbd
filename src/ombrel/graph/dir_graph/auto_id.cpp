/*
 * Reads the 32-bit number out of an id, testing an Int64's range before narrowing, so 4294967296
 * gives none instead of 0.
 */
#include "ombrel/graph/dir_graph/auto_id.hpp"

namespace ombrel::graph::dir_graph {

std::optional<std::uint32_t> counted_id(const datatypes::Value& id) {
  if (id.is(datatypes::Kind::UniqueId)) return id.as_unique_id();
  if (id.is(datatypes::Kind::Int64) && id.as_int64() >= 0 && id.as_int64() <= kMaxAutoId) {
    return static_cast<std::uint32_t>(id.as_int64());
  }
  return std::nullopt;
}

}  // namespace ombrel::graph::dir_graph
