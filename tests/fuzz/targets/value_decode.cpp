// libFuzzer target: decoding arbitrary bytes as a Value never crashes, and whatever decodes
// re-encodes to bytes that decode to an equal value and encode to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ombrel/datatypes/codec/value_codec.hpp"

namespace codec = ombrel::datatypes::codec;
using ombrel::datatypes::Value;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = codec::decode_exact<Value>(std::span(data, size));
  if (!decoded) return 0;
  auto first = codec::encode_bounded(*decoded);
  if (!first) std::abort();  // a decodable value is always encodable
  auto again = codec::decode_exact<Value>(*first);
  if (!again || !(*again == *decoded)) std::abort();
  auto second = codec::encode_bounded(*again);
  if (!second || *second != *first) std::abort();
  return 0;
}
