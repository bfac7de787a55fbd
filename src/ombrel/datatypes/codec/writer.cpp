#include "ombrel/datatypes/codec/writer.hpp"

#include "ombrel/datatypes/codec/reader.hpp"

namespace ombrel::datatypes::codec {

void Writer::raw(const void* data, std::size_t size) {
  const auto* first = static_cast<const std::uint8_t*>(data);
  bytes_.insert(bytes_.end(), first, first + size);
}

void Writer::u64_long(std::uint64_t value) {
  std::uint8_t groups[10];
  std::size_t count = 0;
  while (value >= 0x80) {
    groups[count++] = static_cast<std::uint8_t>(value) | 0x80;
    value >>= 7;
  }
  groups[count++] = static_cast<std::uint8_t>(value);
  raw(groups, count);
}

bool Writer::enter_compound() {
  if (depth_ == Reader::kMaxNesting) {
    fail(WireError::kNestingTooDeep);
    return false;
  }
  ++depth_;
  return true;
}

}  // namespace ombrel::datatypes::codec
