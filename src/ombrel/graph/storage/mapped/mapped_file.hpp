#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "ombrel/graph/io/io_error.hpp"

namespace ombrel::graph::storage::mapped {

using io::IoError;

// The file operations a test can make fail.
enum class FileOp { Resize, Map, Flush, Rename };

// Test seam: while alive, the calls of `op` on this thread succeed `successes` more times and
// then fail with EIO until the fault is dropped. Faults do not nest per operation.
class ScopedFileFault {
 public:
  ScopedFileFault(FileOp op, int successes = 0);
  ~ScopedFileFault();
  ScopedFileFault(const ScopedFileFault&) = delete;
  ScopedFileFault& operator=(const ScopedFileFault&) = delete;

 private:
  FileOp op_;
};

// An open read-write file descriptor, closed on destruction. Move-only.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  ~FileHandle();
  int fd() const { return fd_; }

 private:
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  int fd_ = -1;
};

// How a file is mapped: shared read-write, so writes reach the file; or read-only, from a
// descriptor opened for reading, as a private copy-on-write view whose writes never reach the
// file (for published snapshots that other processes map and that need no write permission).
enum class MapMode { kShared, kReadOnly };

// A read-write shared mapping of the first `size` bytes of a file; unmapped on destruction.
// An empty mapping maps nothing. Move-only.
class Mapping {
 public:
  Mapping() = default;
  Mapping(Mapping&& other) noexcept;
  Mapping& operator=(Mapping&& other) noexcept;
  ~Mapping();

  // Maps `size` bytes of `file`; fails with the system error, or InvalidData when the size
  // does not fit a signed size.
  [[nodiscard]] static std::expected<Mapping, IoError> map(const FileHandle& file, std::size_t size,
                                                           MapMode mode = MapMode::kShared);

  std::uint8_t* data() const { return base_; }
  std::size_t size() const { return size_; }
  // Writes every dirty page back before returning.
  [[nodiscard]] std::expected<void, IoError> flush_sync() const;
  // Schedules the write-back of every dirty page.
  [[nodiscard]] std::expected<void, IoError> flush_async() const;

 private:
  void unmap();
  std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
};

// The system page size, read once per process.
std::size_t page_size();

// Creates a new file readable and writable by this user only (mode 0600), never following a
// symbolic link. An existing entry of that name is unlinked (not followed) and the creation
// retried once, so a file left behind by an earlier attempt is replaced, not reused.
[[nodiscard]] std::expected<FileHandle, IoError> create_private_file(const std::filesystem::path& path);
// Opens an existing regular file for reading and writing, never following a symbolic link.
[[nodiscard]] std::expected<FileHandle, IoError> open_existing_file(const std::filesystem::path& path);
// Opens an existing regular file for reading only (kReadOnly) or reading and writing.
[[nodiscard]] std::expected<FileHandle, IoError> open_existing_file(const std::filesystem::path& path, MapMode mode);
[[nodiscard]] std::expected<std::uint64_t, IoError> file_size(const FileHandle& file);
// A second descriptor of the same open file (the lowest free number from 3, closed on exec).
[[nodiscard]] std::expected<FileHandle, IoError> duplicate(const FileHandle& file);
// Sets the file's size; growth fills with zeros.
[[nodiscard]] std::expected<void, IoError> resize_file(const FileHandle& file, std::uint64_t size);
// Writes all of `bytes` at the file's current position.
[[nodiscard]] std::expected<void, IoError> write_all(const FileHandle& file,
                                                     std::span<const std::uint8_t> bytes);
// Renames `from` over `to` (an existing file `to` is replaced in one step).
[[nodiscard]] std::expected<void, IoError> rename_file(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);
// Makes `path` a new private file holding exactly `bytes`.
[[nodiscard]] std::expected<void, IoError> write_private_file(const std::filesystem::path& path,
                                                              std::span<const std::uint8_t> bytes);

}  // namespace ombrel::graph::storage::mapped
