/*
 * Reads a graph's write-ahead log without changing it and tells whether it holds work newer than a
 * checkpoint. Both read_sidecar and unrecovered_sidecar go through scan_sidecar, which opens the
 * file, bounds the scan by the length it has at that moment and turns I/O failures into a
 * DurabilityError. Damage is not an error here: the scan succeeds with the frames before it.
 */
#include "ombrel/graph/wal/durability.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "ombrel/graph/io/io_error.hpp"

namespace ombrel::graph::wal {

std::expected<FrameScan, DurabilityError> scan_sidecar(const std::filesystem::path& sidecar, FrameDecode decode) {
  const auto failed = [&](const IoError& error) {
    return std::unexpected(DurabilityError{
        DurabilityError::Kind::Io,
        fmt::format("failed to read the write-ahead log at '{}': {}", sidecar.string(), error.message())});
  };
  const int fd = ::open(sidecar.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return FrameScan{};  // no folder, so no sidecar
  if (fd < 0) return failed(io::os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Taken before close, which may overwrite errno.
    const IoError error = io::os_error(errno);
    ::close(fd);
    return failed(error);
  }
  BufferedReader in(fd);
  auto scan = scan_frames(in, static_cast<std::uint64_t>(st.st_size), decode);
  ::close(fd);
  if (!scan) return failed(scan.error());
  if (scan->warning) std::fprintf(stderr, "%s\n", scan->warning->c_str());
  return std::move(*scan);
}

std::expected<std::vector<WalFrame>, DurabilityError> read_sidecar(const std::filesystem::path& sidecar,
                                                                         FrameDecode decode) {
  auto scan = scan_sidecar(sidecar, decode);
  if (!scan) return std::unexpected(std::move(scan.error()));
  return std::move(scan->frames);
}

std::expected<std::optional<std::filesystem::path>, DurabilityError> unrecovered_sidecar(
    const std::filesystem::path& graph, std::uint64_t checkpoint) {
  const auto sidecar = wal_path(graph);
  auto scan = scan_sidecar(sidecar, FrameDecode::Check);
  if (!scan) return std::unexpected(std::move(scan.error()));
  // The comparison is strict, since a frame numbered `checkpoint` is already in the graph file.
  // With checkpoint 7, frames 6 and 7 give none. If damage follows them and a frame 8 still
  // decodes after it, the sidecar is returned.
  const bool newer = std::ranges::any_of(scan->frames, [&](const WalFrame& f) { return f.lsn > checkpoint; }) ||
                     (scan->later_frames > 0 && scan->later_lsn > checkpoint);
  return newer ? std::optional(sidecar) : std::nullopt;
}

}  // namespace ombrel::graph::wal
