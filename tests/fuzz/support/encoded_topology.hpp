#pragma once
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ombrel/graph/io/topology_codec.hpp"
#include "ombrel/graph/storage/interner_slots.hpp"

namespace fuzz {

// The payload that encodes `topology`'s tables again, with the names its decode met.
inline std::vector<std::uint8_t> encoded_topology(const ombrel::graph::io::DecodedTopology& topology) {
  ombrel::graph::storage::SerializeInternerScope names(topology.interner);
  auto bytes = ombrel::graph::io::encode_topology(topology.graph);
  if (!bytes) std::abort();  // every key of a decoded table has its name
  return std::move(*bytes);
}

}  // namespace fuzz
