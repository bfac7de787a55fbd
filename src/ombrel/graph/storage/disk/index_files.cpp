/*
 * Maps index files read-only and writes them whole, with a process-wide table that keeps the two
 * apart. A mapping enters its file's device and inode in the table when it is constructed and
 * takes them out when it is destroyed. The writer looks the target up there before it opens it,
 * since opening already truncates. Paths are compared by file identity, so another spelling or a
 * link to the same file is recognised too.
 */
#include "ombrel/graph/storage/disk/index_files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "ombrel/graph/storage/disk/fs_shim.hpp"
#include "ombrel/graph/storage/detail/io_failures.hpp"

namespace ombrel::graph::storage::disk {

namespace {

using detail::os_failure;

using FileId = std::pair<std::uint64_t, std::uint64_t>;  // (device, inode)

// The files live mappings read, with their number of mappings.
struct MappedFiles {
  std::mutex mutex;
  std::map<FileId, std::size_t> counts;  // guarded by mutex
};

MappedFiles& mapped_files() {
  // Built on first use, so it is ready however early a mapping is made.
  static MappedFiles files;
  return files;
}

}  // namespace

ReadOnlyMapping::ReadOnlyMapping(const std::uint8_t* data, std::size_t size, std::uint64_t device, std::uint64_t inode)
    : data_(data), size_(size), device_(device), inode_(inode) {
  MappedFiles& files = mapped_files();
  std::lock_guard lock(files.mutex);
  ++files.counts[{device_, inode_}];
}

bool mapped_in_process(const std::filesystem::path& path) {
  struct stat info {};
  // A path that cannot be examined counts as unmapped, which lets a new file be created.
  if (::stat(path.c_str(), &info) != 0) return false;
  MappedFiles& files = mapped_files();
  std::lock_guard lock(files.mutex);
  return files.counts.contains({static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)});
}

std::expected<std::shared_ptr<const ReadOnlyMapping>, IoError> ReadOnlyMapping::open(const std::filesystem::path& path,
                                                                                     std::uint64_t min_size) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return nullptr;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  // Measured again through the descriptor: the path may name another file since the first stat,
  // and size and identity must belong to what gets mapped.
  if (::fstat(fd, &info) != 0) {
    // Saved first because close may overwrite errno.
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
  // mmap rejects a length of zero, so an empty file keeps a null pointer and size 0; it is still
  // counted in the table.
  if (size > 0) {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    const int code = errno;
    ::close(fd);
    if (mapped == MAP_FAILED) return os_failure(code);
    data = static_cast<const std::uint8_t*>(mapped);
  } else {
    ::close(fd);
  }
  // The constructor is private, which rules out make_shared.
  return std::shared_ptr<const ReadOnlyMapping>(new ReadOnlyMapping(
      data, size, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)));
}

ReadOnlyMapping::~ReadOnlyMapping() {
  // Unmapped before the count drops, so the table never reports a file free while this mapping
  // still reads it.
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  MappedFiles& files = mapped_files();
  std::lock_guard lock(files.mutex);
  const auto found = files.counts.find({device_, inode_});
  if (found != files.counts.end() && --found->second == 0) files.counts.erase(found);
}

namespace {

std::expected<void, IoError> write_index_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return os_failure(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    // One call may take only part: of 10 bytes with 6 taken, the next call starts at byte 6 and
    // asks for 4.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return os_failure(code);
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts.
  if (::close(fd) != 0) return os_failure(errno);
  return {};
}

}  // namespace

std::expected<void, IoError> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  auto written = fs_step(FsStep::WriteFile, path);
  // Must precede the open: truncating a mapped file makes later reads of its lost pages fault.
  if (written && mapped_in_process(path)) {
    return std::unexpected(io::os_error(EBUSY, "the file is mapped by a loaded index and cannot be rewritten in place"));
  }
  if (written) written = write_index_bytes(path, bytes);
  if (!written) return std::unexpected(io::io_context("writing", path.string(), written.error()));
  return {};
}

IoError invalid_data(std::string_view prefix, std::string_view reason) {
  std::string text(prefix);
  text += reason;
  return io::io_error(io::IoKind::InvalidData, std::move(text));
}

}  // namespace ombrel::graph::storage::disk
