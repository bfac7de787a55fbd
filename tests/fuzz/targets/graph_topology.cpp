// libFuzzer target: the decompressed topology section of a portable graph file. Whatever
// decodes encodes again, and that encoding survives a second decode and encode unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ombrel/graph/io/topology_codec.hpp"
#include "ombrel/graph/storage/interner_slots.hpp"

namespace io = ombrel::graph::io;
namespace storage = ombrel::graph::storage;

namespace {

std::vector<std::uint8_t> encoded(const io::DecodedTopology& topology) {
  storage::SerializeInternerScope names(topology.interner);
  auto bytes = io::encode_topology(topology.graph);
  if (!bytes) std::abort();  // every key of a decoded table has its name
  return std::move(*bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = io::decode_topology({data, size});
  if (!decoded) return 0;
  const auto first = encoded(*decoded);
  auto again = io::decode_topology(first);
  if (!again) std::abort();
  if (encoded(*again) != first) std::abort();
  return 0;
}
