#include "ombrel/graph/storage/disk/index_files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ombrel::graph::storage::disk {

namespace {

std::unexpected<IoError> os_failure(int code) { return std::unexpected(io::os_error(code)); }

}  // namespace

std::expected<std::shared_ptr<const ReadOnlyMapping>, IoError> ReadOnlyMapping::open(const std::filesystem::path& path,
                                                                                     std::uint64_t min_size) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return nullptr;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    ::close(fd);
    return os_failure(code);
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size < min_size) {
    ::close(fd);
    return nullptr;
  }
  const std::uint8_t* data = nullptr;
  if (size > 0) {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    const int code = errno;
    ::close(fd);
    if (mapped == MAP_FAILED) return os_failure(code);
    data = static_cast<const std::uint8_t*>(mapped);
  } else {
    ::close(fd);
  }
  return std::shared_ptr<const ReadOnlyMapping>(new ReadOnlyMapping(data, size));
}

ReadOnlyMapping::~ReadOnlyMapping() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

std::expected<void, IoError> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return os_failure(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return os_failure(code);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return os_failure(errno);
  return {};
}

IoError invalid_data(std::string_view prefix, std::string_view reason) {
  std::string text(prefix);
  text += reason;
  return io::io_error(io::IoKind::InvalidData, std::move(text));
}

}  // namespace ombrel::graph::storage::disk
