#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace common::fs {

// Whether opening a file may go through a symbolic link at the last component.
enum class Links { kFollow, kRefuse };

// The error of a path that names something other than a regular file or a folder (a FIFO, a
// device, or a symbolic link opened with Links::kRefuse); its message is "not a regular file".
std::error_code not_regular_file();

// A regular file open for reading, closed on destruction. Move-only.
class RegularFile {
 public:
  // Opens `path` without blocking (a FIFO or a device is refused before anything waits on it).
  // Fails with the platform's error (a folder: "Is a directory") or not_regular_file().
  [[nodiscard]] static std::expected<RegularFile, std::error_code> open(const std::filesystem::path& path,
                                                                        Links links);
  // As open(), with a relative `path` taken from the open folder `dir`.
  [[nodiscard]] static std::expected<RegularFile, std::error_code> open_at(int dir, const std::filesystem::path& path,
                                                                           Links links);
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // The file's metadata as of now.
  [[nodiscard]] std::expected<struct stat, std::error_code> info() const;
  // Reads up to `buffer.size()` bytes at `offset`; fewer only at the end of the file.
  [[nodiscard]] std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset,
                                                                    std::span<std::uint8_t> buffer) const;
  // Everything from the current position to the end.
  [[nodiscard]] std::expected<std::string, std::error_code> read_rest() const;
  // The absolute path, links resolved, that the kernel holds for the open file: the file that
  // was opened, even when a folder on the way was renamed or swapped for a link since.
  [[nodiscard]] std::expected<std::filesystem::path, std::error_code> opened_path() const;
  // The open descriptor, still owned by this object.
  int native_handle() const { return fd_; }

 private:
  explicit RegularFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The whole content of the regular file at `path`; fails with the platform's error or
// not_regular_file(), as RegularFile::open does.
[[nodiscard]] std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                                    Links links = Links::kFollow);

}  // namespace common::fs
