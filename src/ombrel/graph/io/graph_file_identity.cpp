/*
 * Reduces whatever stands at a graph path to a value that can be compared later. One status call
 * decides between nothing, a plain file and a directory; a directory is then told apart by its
 * CURRENT entry, whose bytes and stamp stand for the whole graph. A missing path is an ordinary
 * result throughout, while other system failures travel up as errors.
 */
#include "ombrel/graph/io/graph_file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ombrel::graph::io {
namespace {

constexpr std::size_t kMaxPointerBytes = 4096;

// An error in a parent component that is not a directory (ENOTDIR) counts as absence, just like
// ENOENT.
std::expected<std::optional<struct stat>, IoError> status_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return info;
  if (errno == ENOENT || errno == ENOTDIR) return std::optional<struct stat>{};
  return std::unexpected(os_error(errno));
}

std::expected<FileStamp, IoError> stamp_of(const struct stat& info) {
  // The range check is what makes the later narrowing of the nanoseconds to 32 bits lossless.
  if (info.st_mtim.tv_nsec < 0 || info.st_mtim.tv_nsec >= 1000000000) {
    return std::unexpected(io_error(IoKind::InvalidData, "modification time out of range"));
  }
  return FileStamp{static_cast<std::uint64_t>(info.st_size), static_cast<std::uint64_t>(info.st_dev),
                   static_cast<std::uint64_t>(info.st_ino), static_cast<std::int64_t>(info.st_mtim.tv_sec),
                   static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

std::expected<std::string, IoError> read_pointer(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  // One byte beyond the limit: filling all 4097 proves the file is too long without reading the
  // rest.
  std::string bytes(kMaxPointerBytes + 1, '\0');
  std::size_t used = 0;
  while (used < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return std::unexpected(os_error(error));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (used > kMaxPointerBytes) {
    return std::unexpected(io_error(IoKind::InvalidData, "disk graph CURRENT pointer exceeds 4096 bytes"));
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace

std::expected<std::optional<FileStamp>, IoError> file_stamp(const std::filesystem::path& path) {
  auto info = status_of(path);
  if (!info) return std::unexpected(std::move(info.error()));
  if (!*info) return std::optional<FileStamp>{};
  auto stamp = stamp_of(**info);
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  return std::optional<FileStamp>(*stamp);
}

std::expected<bool, IoError> same_existing_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto first = file_stamp(a);
  if (!first) return std::unexpected(std::move(first.error()));
  auto second = file_stamp(b);
  if (!second) return std::unexpected(std::move(second.error()));
  // Two missing paths give false, not equality.
  return first->has_value() && second->has_value() && **first == **second;
}

std::expected<GraphFileIdentity, IoError> GraphFileIdentity::capture(const std::filesystem::path& path) {
  auto info = status_of(path);
  if (!info) return std::unexpected(std::move(info.error()));
  if (!*info) return GraphFileIdentity{AbsentShape{}};
  auto stamp = stamp_of(**info);
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  if (!S_ISDIR((*info)->st_mode)) return GraphFileIdentity{FileShape{*stamp}};
  const std::filesystem::path pointer = path / "CURRENT";
  auto pointer_info = status_of(pointer);
  if (!pointer_info) return std::unexpected(std::move(pointer_info.error()));
  // Only device and inode are kept, as adding or removing entries changes a directory's size and
  // modification time.
  if (!*pointer_info) return GraphFileIdentity{BareDirectoryShape{stamp->device, stamp->inode}};
  // Refuses early on the reported size; read_pointer checks again because the file can grow in
  // between.
  if (static_cast<std::uint64_t>((*pointer_info)->st_size) > kMaxPointerBytes) {
    return std::unexpected(io_error(IoKind::InvalidData, "disk graph CURRENT pointer exceeds 4096 bytes"));
  }
  auto pointer_stamp = stamp_of(**pointer_info);
  if (!pointer_stamp) return std::unexpected(std::move(pointer_stamp.error()));
  auto contents = read_pointer(pointer);
  if (!contents) return std::unexpected(std::move(contents.error()));
  // With the stamp beside the bytes, a pointer replaced by identical text still compares unequal
  // once its inode or modification time differs.
  return GraphFileIdentity{DirectoryShape{std::move(*contents), *pointer_stamp}};
}

}  // namespace ombrel::graph::io
