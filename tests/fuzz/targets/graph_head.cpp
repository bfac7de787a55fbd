// libFuzzer target: the metadata head of a portable graph file. Whatever decodes writes a head
// that decodes again to a head written with the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ombrel/graph/io/file_metadata.hpp"

namespace io = ombrel::graph::io;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = io::decode_metadata_json({data, size}, "'fuzz'");
  if (!decoded) return 0;
  const std::string first = io::portable_metadata_json(*decoded);
  const auto* text = reinterpret_cast<const std::uint8_t*>(first.data());
  auto again = io::decode_metadata_json({text, first.size()}, "'fuzz'");
  if (!again) std::abort();  // a written head always reads back
  if (io::portable_metadata_json(*again) != first) std::abort();
  return 0;
}
