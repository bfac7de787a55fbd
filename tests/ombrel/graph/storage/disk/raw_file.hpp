#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ombrel/graph/storage/detail/le_bytes.hpp"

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

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ombrel::graph::storage::disk::testing
