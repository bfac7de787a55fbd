/*
 * Wraps POSIX file and memory-map calls in move-only owners and turns their failures into IoError
 * values. A file is opened or created as a FileHandle, sized, then mapped; changes made through a
 * shared mapping are pushed out by the flush calls. Resize, map, flush and rename first consult a
 * per-thread fault budget, so a test can make them fail without touching the system.
 */
#include "ombrel/graph/storage/mapped/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>

namespace ombrel::graph::storage::mapped {
namespace {

// Must cover every FileOp value, because the enumerator's number is used directly as the index
// into the budget table.
constexpr int kFileOpCount = 4;
// Remaining successes per operation before injected failures start; -1: no fault.
thread_local int tls_fault_budget[kFileOpCount] = {-1, -1, -1, -1};

// With a budget of 2, two calls return false and take it to 1 and then 0; from there every call
// returns true. Zero is not decremented, or the next call would see -1 and the fault would switch
// itself off.
bool injected_failure(FileOp op) {
  int& budget = tls_fault_budget[static_cast<int>(op)];
  if (budget < 0) return false;
  if (budget == 0) return true;
  --budget;
  return false;
}

// Call it directly after the failed system call, before another call can overwrite errno.
std::unexpected<IoError> last_os_error() { return std::unexpected(io::os_error(errno)); }

}  // namespace

ScopedFileFault::ScopedFileFault(FileOp op, int successes) : op_(op) {
  tls_fault_budget[static_cast<int>(op)] = successes;
}
ScopedFileFault::~ScopedFileFault() { tls_fault_budget[static_cast<int>(op_)] = -1; }

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the new one is taken over. Without the self-move
    // check, the handle would close its own descriptor and then keep the dead number.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left empty, so its destructor does not unmap pages that now belong to this object.
Mapping::Mapping(Mapping&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    unmap();
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Mapping::~Mapping() { unmap(); }

void Mapping::unmap() {
  if (base_ != nullptr) ::munmap(base_, size_);
  base_ = nullptr;
  size_ = 0;
}

std::expected<Mapping, IoError> Mapping::map(const FileHandle& file, std::size_t size, MapMode mode) {
  if (size > static_cast<std::size_t>(PTRDIFF_MAX)) {
    return std::unexpected(io::io_error(io::IoKind::InvalidData, "memory map length overflows isize"));
  }
  Mapping mapping;
  // mmap rejects a length of zero, so an empty file gets the empty mapping, whose data() is null
  // and whose flushes succeed at once.
  if (size == 0) return mapping;
  if (injected_failure(FileOp::Map)) return std::unexpected(io::os_error(EIO));
  // A private mapping may be writable even over a descriptor opened for reading, which is why both
  // modes can ask for PROT_WRITE below.
  const int sharing = mode == MapMode::kShared ? MAP_SHARED : MAP_PRIVATE;
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, sharing, file.fd(), 0);
  // mmap signals failure with MAP_FAILED, which is not a null pointer.
  if (base == MAP_FAILED) return last_os_error();
  mapping.base_ = static_cast<std::uint8_t*>(base);
  mapping.size_ = size;
  return mapping;
}

std::expected<void, IoError> Mapping::flush_sync() const {
  // Tested before the fault budget, so flushing an empty mapping uses up none of the injected
  // successes.
  if (base_ == nullptr) return {};
  if (injected_failure(FileOp::Flush)) return std::unexpected(io::os_error(EIO));
  if (::msync(base_, size_, MS_SYNC) != 0) return last_os_error();
  return {};
}

std::expected<void, IoError> Mapping::flush_async() const {
  if (base_ == nullptr) return {};
  if (injected_failure(FileOp::Flush)) return std::unexpected(io::os_error(EIO));
  if (::msync(base_, size_, MS_ASYNC) != 0) return last_os_error();
  return {};
}

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::expected<FileHandle, IoError> create_private_file(const std::filesystem::path& path) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, 0600);
  // O_EXCL makes open fail with EEXIST for any existing entry, a symbolic link included. If
  // another process recreates the name between the unlink and the second open, that EEXIST is
  // returned to the caller.
  if (fd < 0 && errno == EEXIST) {
    if (::unlink(path.c_str()) != 0) return last_os_error();
    fd = ::open(path.c_str(), kFlags, 0600);
  }
  if (fd < 0) return last_os_error();
  return FileHandle(fd);
}

std::expected<FileHandle, IoError> open_existing_file(const std::filesystem::path& path) {
  return open_existing_file(path, MapMode::kShared);
}

std::expected<FileHandle, IoError> open_existing_file(const std::filesystem::path& path, MapMode mode) {
  // Shared mappings need a writable descriptor, while the private view manages with read access.
  const int access = mode == MapMode::kShared ? O_RDWR : O_RDONLY;
  const int fd = ::open(path.c_str(), access | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return last_os_error();
  return FileHandle(fd);
}

std::expected<std::uint64_t, IoError> file_size(const FileHandle& file) {
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return last_os_error();
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<FileHandle, IoError> duplicate(const FileHandle& file) {
  // Starting at 3 keeps the copy off the standard input, output and error numbers, even when one
  // of those is closed.
  const int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return last_os_error();
  return FileHandle(fd);
}

std::expected<void, IoError> resize_file(const FileHandle& file, std::uint64_t size) {
  // off_t is signed, so the range is checked before the cast below.
  if (size > static_cast<std::uint64_t>(LLONG_MAX)) return std::unexpected(io::os_error(EFBIG));
  if (injected_failure(FileOp::Resize)) return std::unexpected(io::os_error(EIO));
  if (::ftruncate(file.fd(), static_cast<off_t>(size)) != 0) return last_os_error();
  return {};
}

std::expected<void, IoError> write_all(const FileHandle& file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.fd(), bytes.data(), bytes.size());
    if (written < 0) {
      // A signal arrived before any byte was written, so the same span is tried again.
      if (errno == EINTR) continue;
      return last_os_error();
    }
    // A write may be short: if 4 of 10 bytes went out, the loop continues with the remaining 6,
    // and the file position has already moved on.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, IoError> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (injected_failure(FileOp::Rename)) return std::unexpected(io::os_error(EIO));
  if (::rename(from.c_str(), to.c_str()) != 0) return last_os_error();
  return {};
}

std::expected<void, IoError> write_private_file(const std::filesystem::path& path,
                                                std::span<const std::uint8_t> bytes) {
  auto file = create_private_file(path);
  // A failed creation is carried on as a failed write, so both kinds of error get the path added
  // in one place.
  auto written = file ? write_all(*file, bytes) : std::unexpected(std::move(file.error()));
  if (!written) return std::unexpected(io::io_context("writing", path.string(), written.error()));
  return {};
}

}  // namespace ombrel::graph::storage::mapped
