/*
 * Moves whole sidecar files between memory and disk, with one zstd compression step on the way.
 * write_compressed compresses a payload and passes it to write_file, while read_decompressed takes
 * the opposite path through read_file. The lower functions return IoError values; write_compressed
 * turns them into text that names the sidecar.
 */
#include "ombrel/graph/io/disk/sidecar_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/fs/read_file.hpp"
#include "ombrel/graph/io/portable_container.hpp"
#include "ombrel/graph/storage/disk/fs_shim.hpp"

namespace ombrel::graph::io::disk {
namespace {

// Owns one file descriptor and closes it on each way out of the scope. Copying is deleted because
// two owners would close the same number twice; a negative value means that open failed and
// nothing needs closing.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::expected<Buffer, IoError> compress_sidecar(ByteSpan bytes) {
  // ZSTD_compressBound gives the worst-case size, so incompressible input fits too; the buffer is
  // cut to the real size afterwards.
  Buffer out(ZSTD_compressBound(bytes.size()));
  const std::size_t written = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), kSidecarLevel);
  if (ZSTD_isError(written)) return std::unexpected(io_error(IoKind::Other, ZSTD_getErrorName(written)));
  out.resize(written);
  return out;
}

namespace {

std::expected<void, IoError> write_sidecar_bytes(const std::filesystem::path& path, ByteSpan bytes) {
  // Asked before open, because O_TRUNC empties an existing file: a refused step leaves the old
  // content intact.
  if (auto allowed = storage::disk::fs_step(storage::disk::FsStep::WriteFile, path); !allowed) return allowed;
  const Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.fd() < 0) return std::unexpected(os_error(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(file.fd(), bytes.data() + done, bytes.size() - done);
    // A signal interrupted the call before it wrote anything, so the same range is tried again.
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return std::unexpected(os_error(errno));
    // write may take fewer bytes than offered: after 4096 of 10000, the next round offers the
    // remaining 5904.
    done += static_cast<std::size_t>(put);
  }
  return {};
}

}  // namespace

std::expected<void, IoError> write_file(const std::filesystem::path& path, ByteSpan bytes) {
  auto written = write_sidecar_bytes(path, bytes);
  if (!written) return std::unexpected(io_context("writing", path.string(), written.error()));
  return {};
}

std::expected<Buffer, IoError> read_file(const std::filesystem::path& path) {
  auto text = common::fs::read_file(path);
  if (!text) {
    const std::error_code code = text.error();
    // Codes of the system category are errno values and keep their meaning through os_error; codes
    // of other categories are reported as invalid data.
    if (code.category() == std::system_category()) return std::unexpected(os_error(code.value()));
    return std::unexpected(io_error(IoKind::InvalidData, code.message()));
  }
  return Buffer(text->begin(), text->end());
}

bool path_exists(const std::filesystem::path& path) {
  // stat follows symbolic links, so a dangling link gives false, and so does a path that may not
  // be searched.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::expected<void, std::string> write_compressed(const std::filesystem::path& dir, std::string_view file,
                                                  std::string_view label, ByteSpan payload) {
  // Compression finishes before the file is opened, so its failure leaves an existing file
  // untouched.
  auto compressed = compress_sidecar(payload);
  if (!compressed) return std::unexpected(fmt::format("{} compression failed: {}", label, compressed.error().message()));
  if (auto written = write_file(dir / file, *compressed); !written) {
    return std::unexpected(fmt::format("Failed to write {}: {}", file, written.error().message()));
  }
  return {};
}

std::expected<Buffer, IoError> read_decompressed(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return zstd_decompress(*bytes);
}

}  // namespace ombrel::graph::io::disk
