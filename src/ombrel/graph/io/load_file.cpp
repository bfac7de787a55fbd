#include "ombrel/graph/io/load_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/text/display_path.hpp"
#include "ombrel/graph/io/disk/directory_loader.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/wal_guard.hpp"

namespace ombrel::graph::io {
namespace {

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A read-only shared mapping of a whole file, unmapped when it goes.
class ReadMapping {
 public:
  ReadMapping(const void* data, std::size_t size) : data_(data), size_(size) {}
  ReadMapping(const ReadMapping&) = delete;
  ReadMapping& operator=(const ReadMapping&) = delete;
  ~ReadMapping() { ::munmap(const_cast<void*>(data_), size_); }
  Bytes bytes() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

 private:
  const void* data_;
  std::size_t size_;
};

std::expected<std::vector<std::uint8_t>, IoError> read_whole(const OpenFile& file, std::uint64_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(file.fd(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(os_error(errno));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

std::expected<SharedGraph, IoError> load_bytes(Bytes bytes, const std::string& shown, const LoadOptions& options) {
  if (bytes.size() < 4) return std::unexpected(io_error(IoKind::InvalidData, "File is too small to be a valid ombrel file."));
  auto label = portable_container_format(bytes, fmt::format("'{}'", shown));
  if (!label) return std::unexpected(std::move(label.error()));
  return load_portable_container(bytes, *label, options);
}

std::expected<SharedGraph, IoError> load_directory(const std::filesystem::path& path, const LoadOptions& options) {
  if (options.storage == storage::StorageMode::Memory || options.storage == storage::StorageMode::Mapped) {
    return std::unexpected(io_error(IoKind::InvalidInput, storage::disk_directory_refusal(*options.storage)));
  }
  return disk::load_disk_dir(path);
}

}  // namespace

std::expected<SharedGraph, IoError> load_file_with(const std::filesystem::path& path, const LoadOptions& options) {
  const std::string shown = common::text::display_path(path);
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return load_directory(path, options);

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_context("opening", shown, os_error(errno)));
  const OpenFile file(fd);
  if (::fstat(file.fd(), &info) != 0) {
    return std::unexpected(io_context("reading the metadata of", shown, os_error(errno)));
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size < kMapThreshold) {
    auto bytes = read_whole(file, size);
    if (!bytes) return std::unexpected(io_context("reading", shown, bytes.error()));
    return load_bytes(*bytes, shown, options);
  }
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file.fd(), 0);
  if (data == MAP_FAILED) {
    return std::unexpected(io_context(fmt::format("memory-mapping {} bytes of", size), shown, os_error(errno)));
  }
  const ReadMapping mapping(data, size);
  return load_bytes(mapping.bytes(), shown, options);
}

std::expected<SharedGraph, IoError> load_file(const std::filesystem::path& path) {
  return load_file_with(path, LoadOptions::from_environment());
}

std::expected<SharedGraph, IoError> load_file_without_log(const std::filesystem::path& path,
                                                         const LoadOptions& options) {
  auto loaded = load_file_with(path, options);
  if (!loaded) return loaded;
  if (auto checked = unrecovered_sidecar_check(path, (*loaded)->checkpoint_lsn); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return loaded;
}

}  // namespace ombrel::graph::io
