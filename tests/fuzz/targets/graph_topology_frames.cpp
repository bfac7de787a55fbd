// libFuzzer target: a stored topology section in frames. Whatever its frames decode to at
// once, the section read as one stream gives too: the same tables, encoded to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "ombrel/graph/io/section_stream.hpp"
#include "ombrel/graph/io/topology_codec.hpp"
#include "support/encoded_topology.hpp"

namespace io = ombrel::graph::io;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const io::Bytes stored(data, size);
  const auto framed = io::decode_topology_frames({io::FileSource(stored), 0, size, std::nullopt}, std::nullopt);
  if (!framed) return 0;
  io::SectionCursor cursor(stored, 0, {});
  auto stream = cursor.open(size, "topology", io::kCodecPayloadLimit);
  if (!stream) std::abort();
  const auto plain = io::decode_topology(*stream, std::nullopt);
  if (!plain || fuzz::encoded_topology(*plain) != fuzz::encoded_topology(*framed)) std::abort();
  return 0;
}
