/*
 * Builds overflow blobs and their offsets as raw bytes for tests. A blob is a two-byte entry count
 * followed by entries of an eight-byte key, a one-byte code and any payload, with numbers copied
 * in host byte order.
 */
#pragma once
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::storage::testing {

// Builds overflow blobs entry by entry; count() sets the declared entry count.
class BlobBuilder {
 public:
  // Overwrites the count in the blob but not entries_. Each added entry writes the true count
  // again, so a deliberately wrong count must be set last.
  BlobBuilder& count(std::uint16_t n) {
    std::memcpy(bytes_.data(), &n, 2);
    return *this;
  }
  // The payload's type sets its width: an int64_t writes eight bytes, a uint8_t one.
  template <class T>
  BlobBuilder& fixed(std::string_view key, std::uint8_t code, T payload) {
    header(key, code);
    raw(&payload, sizeof payload);
    ++entries_;
    return count(entries_);
  }
  BlobBuilder& null(std::string_view key) {
    header(key, 0);
    ++entries_;
    return count(entries_);
  }
  // The four-byte length counts the payload alone, not itself.
  BlobBuilder& prefixed(std::string_view key, std::uint8_t code, std::vector<std::uint8_t> payload) {
    header(key, code);
    const auto n = static_cast<std::uint32_t>(payload.size());
    raw(&n, 4);
    raw(payload.data(), payload.size());
    ++entries_;
    return count(entries_);
  }
  std::vector<std::uint8_t> bytes() const { return bytes_; }

 private:
  void header(std::string_view key, std::uint8_t code) {
    const std::uint64_t k = InternedKey::from_name(key).value;
    raw(&k, 8);
    raw(&code, 1);
  }
  void raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  std::vector<std::uint8_t> bytes_ = {0, 0};
  std::uint16_t entries_ = 0;
};

// Overflow columns from whole blobs: offsets (as little-endian bytes) and data.
struct OverflowColumnsFixture {
  std::vector<std::uint64_t> offsets{0};
  std::vector<std::uint8_t> data;
  // Offsets start with 0, so n rows give n + 1 offsets: blobs of 2 and 11 bytes give 0, 2, 13.
  void add_row(const std::vector<std::uint8_t>& blob) {
    data.insert(data.end(), blob.begin(), blob.end());
    offsets.push_back(data.size());
  }
};

}  // namespace ombrel::graph::storage::testing
