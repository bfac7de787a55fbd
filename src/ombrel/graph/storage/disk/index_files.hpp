#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ombrel/graph/io/io_error.hpp"

namespace ombrel::graph::storage::disk {

using io::IoError;

// The whole of a file mapped read-only and shared; unmapped when the last holder drops it.
class ReadOnlyMapping {
 public:
  // The file at `path` when it holds at least `min_size` bytes; nullptr when its metadata
  // cannot be read or it is shorter. Opening, measuring or mapping an existing file fails
  // with the system's error.
  [[nodiscard]] static std::expected<std::shared_ptr<const ReadOnlyMapping>, IoError> open(
      const std::filesystem::path& path, std::uint64_t min_size);
  ReadOnlyMapping(const ReadOnlyMapping&) = delete;
  ReadOnlyMapping& operator=(const ReadOnlyMapping&) = delete;
  ~ReadOnlyMapping();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  ReadOnlyMapping(const std::uint8_t* data, std::size_t size, std::uint64_t device, std::uint64_t inode);
  const std::uint8_t* data_;
  std::size_t size_;
  std::uint64_t device_;
  std::uint64_t inode_;
};

// Whether a live ReadOnlyMapping maps the file at `path`, which a write in place would then
// change under its readers.
bool mapped_in_process(const std::filesystem::path& path);

// Writes `bytes` to `path` in one call, creating or truncating the file (mode 0644 before
// the umask); the system's error on failure. Refuses (EBUSY) a file a live ReadOnlyMapping maps.
[[nodiscard]] std::expected<void, IoError> write_whole_file(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> bytes);

// An InvalidData error reading "{prefix}{reason}".
IoError invalid_data(std::string_view prefix, std::string_view reason);

}  // namespace ombrel::graph::storage::disk
