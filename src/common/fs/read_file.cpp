/*
 * Opens files for reading, accepting only regular ones, and reads them by offset or straight
 * through. The type is checked on the open descriptor, not on the path, so the file that was
 * checked is the file that is read. read_at leaves the descriptor's position alone, while
 * read_rest moves it to the end, so a second read_rest returns only what was appended since.
 */
#include "common/fs/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace common::fs {
namespace {

std::error_code errno_error() { return {errno, std::system_category()}; }

class NotRegularCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "common.fs"; }
  std::string message(int) const override { return "not a regular file"; }
};

}  // namespace

std::error_code not_regular_file() {
  // Error categories compare by address, so this single instance makes two of these codes equal.
  // The value is 1 because a code of zero tests as no error.
  static const NotRegularCategory category;
  return {1, category};
}

std::expected<RegularFile, std::error_code> RegularFile::open(const std::filesystem::path& path, Links links) {
  return open_at(AT_FDCWD, path, links);
}

std::expected<RegularFile, std::error_code> RegularFile::open_at(int dir, const std::filesystem::path& path,
                                                                 Links links) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::kRefuse ? O_NOFOLLOW : 0);
  const int fd = ::openat(dir, path.c_str(), flags);
  // With kRefuse, ELOOP is how O_NOFOLLOW reports a link at the last component; with kFollow it
  // means too many links and is passed on unchanged.
  if (fd < 0) return std::unexpected(errno == ELOOP && links == Links::kRefuse ? not_regular_file() : errno_error());
  // From here the object owns the descriptor, so the refusals below close it by returning.
  RegularFile file(fd);
  auto info = file.info();
  if (!info) return std::unexpected(info.error());
  // Opening a folder read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(info->st_mode)) return std::unexpected(std::error_code(EISDIR, std::system_category()));
  if (!S_ISREG(info->st_mode)) return std::unexpected(not_regular_file());
  // Reads of a regular file never block; the flag only kept the open from waiting.
  (void)::fcntl(fd, F_SETFL, O_RDONLY);
  return file;
}

RegularFile::RegularFile(RegularFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<struct stat, std::error_code> RegularFile::info() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return std::unexpected(errno_error());
  return info;
}

std::expected<std::size_t, std::error_code> RegularFile::read_at(std::uint64_t offset,
                                                                 std::span<std::uint8_t> buffer) const {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    // pread may return less than asked, so the loop goes on until the buffer is full or the file
    // ends: 4 bytes wanted at offset 8 of a 10-byte file give 2.
    const ssize_t n = ::pread(fd_, buffer.data() + filled, buffer.size() - filled,
                              static_cast<off_t>(offset + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_error());
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

std::expected<std::string, std::error_code> RegularFile::read_rest() const {
  std::string content;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_error());
    if (n == 0) return content;
    content.append(buf, static_cast<std::size_t>(n));
  }
}

std::expected<std::filesystem::path, std::error_code> RegularFile::opened_path() const {
  std::error_code error;
  // Linux appends " (deleted)" to this link's text once the file has been unlinked, so the result
  // need not name an existing entry.
  auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd_), error);
  if (error) return std::unexpected(error);
  return path;
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, Links links) {
  auto file = RegularFile::open(path, links);
  if (!file) return std::unexpected(file.error());
  return file->read_rest();
}

}  // namespace common::fs
