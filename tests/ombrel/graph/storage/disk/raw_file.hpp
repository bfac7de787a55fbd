#pragma once
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "ombrel/graph/storage/detail/le_bytes.hpp"
#include "ombrel/graph/storage/file_bytes.hpp"

namespace ombrel::graph::storage::disk::testing {

// Little-endian bytes for hand-made index files.
class RawBytes {
 public:
  RawBytes& text(std::string_view s) {
    detail::append_bytes(bytes_, {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    return *this;
  }
  RawBytes& u8(std::uint8_t v) { return put(v); }
  RawBytes& u32(std::uint32_t v) { return put(v); }
  RawBytes& u64(std::uint64_t v) { return put(v); }
  RawBytes& zeros(std::size_t n) {
    bytes_.resize(bytes_.size() + n, 0);
    return *this;
  }
  RawBytes& raw(const std::vector<std::uint8_t>& more) {
    detail::append_bytes(bytes_, more);
    return *this;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  template <class T>
  RawBytes& put(T v) {
    detail::append_le(bytes_, v);
    return *this;
  }
  std::vector<std::uint8_t> bytes_;
};

using storage::testing::read_bytes;
using storage::testing::write_bytes;
inline void write_bytes(const std::filesystem::path& path, std::initializer_list<std::uint8_t> bytes) {
  storage::testing::write_bytes(path, std::span<const std::uint8_t>(bytes.begin(), bytes.size()));
}

}  // namespace ombrel::graph::storage::disk::testing
