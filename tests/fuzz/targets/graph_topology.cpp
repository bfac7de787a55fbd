// libFuzzer target: the decompressed topology section of a portable graph file. Whatever
// decodes encodes again, and that encoding survives a second decode and encode unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ombrel/graph/io/topology_codec.hpp"
#include "support/encoded_topology.hpp"

namespace io = ombrel::graph::io;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = io::decode_topology({data, size});
  if (!decoded) return 0;
  const auto first = fuzz::encoded_topology(*decoded);
  auto again = io::decode_topology(first);
  if (!again) std::abort();
  if (fuzz::encoded_topology(*again) != first) std::abort();
  return 0;
}
