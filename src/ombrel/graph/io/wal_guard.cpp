/*
 * Compares log sequence numbers in a write-ahead-log sidecar with a checkpoint, to decide whether
 * a save or an open may go on. A save over the graph's own sidecar is measured against the graph's
 * checkpoint; a save elsewhere is measured against the checkpoint read from the destination, and a
 * log wholly covered by it is emptied. An open without a log only checks and changes nothing.
 * Frames above the checkpoint lead to a refusal, and failures to read become errors too, so
 * neither passes as an empty log.
 */
#include "ombrel/graph/io/wal_guard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/file_metadata.hpp"
#include "ombrel/graph/io/graph_file_identity.hpp"
#include "ombrel/graph/io/portable_container.hpp"
#include "ombrel/graph/storage/disk/generation.hpp"
#include "ombrel/graph/wal/durability.hpp"
#include "ombrel/graph/wal/wal_sidecar.hpp"

namespace ombrel::graph::io {
namespace {

namespace fs = std::filesystem;
using wal::DurabilityError;

// Ends both refusal messages of a save and that of an open, so each must lead into it with a
// comma.
constexpr std::string_view kDiscardClause = "or move the sidecar aside first to deliberately discard those commits.";

SaveError io_failure(std::string message) { return SaveError{SaveError::Kind::Io, std::move(message)}; }
SaveError refused(std::string message) { return SaveError{SaveError::Kind::Refused, std::move(message)}; }
// Keeps a refusal apart from an I/O failure; every other durability error is reported as I/O.
SaveError from_durability(const DurabilityError& error) {
  return error.kind == DurabilityError::Kind::Refused ? refused(error.message) : io_failure(error.message);
}

// The head of a file: up to `count` bytes from `offset`.
std::expected<std::vector<std::uint8_t>, IoError> read_at(int fd, std::size_t count, off_t offset) {
  std::vector<std::uint8_t> bytes(count);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, bytes.data() + done, count - done, offset + static_cast<off_t>(done));
    // An interrupted read is simply retried; nothing was transferred, so `done` stands.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(os_error(errno));
    // End of file is no error: the result is just shorter, and callers must look at its size.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

// Gets the checkpoint without loading the graph: header first, then only as much metadata as the
// header declares, then the JSON. The descriptor stays open and belongs to the caller.
std::expected<std::uint64_t, IoError> file_checkpoint(int fd, const std::string& shown) {
  auto head = read_at(fd, kHeaderSize, 0);
  if (!head) return std::unexpected(io_context("reading the header of", shown, head.error()));
  if (head->size() < 4) {
    return std::unexpected(io_error(IoKind::InvalidData, fmt::format("{} is too small to be a valid ombrel graph.", shown)));
  }
  if (auto format = portable_container_format(*head, shown); !format) return std::unexpected(format.error());
  // With a shorter head the length field may be missing, so it is passed on as it is for
  // `read_container_header` to judge.
  if (head->size() == kHeaderSize) {
    // The metadata length is little-endian in bytes 9 to 12: 0x2C, 0x01, 0, 0 gives 300.
    const std::uint32_t declared = (*head)[9] | (*head)[10] << 8 | (*head)[11] << 16 | std::uint32_t((*head)[12]) << 24;
    // The cap keeps a false length from causing a huge allocation, while the extra byte still lets
    // a length over the limit bring in more than the limit.
    auto metadata = read_at(fd, std::min<std::uint32_t>(declared, kMetadataLimit + 1), kHeaderSize);
    if (!metadata) return std::unexpected(io_context("reading the metadata of", shown, metadata.error()));
    head->insert(head->end(), metadata->begin(), metadata->end());
  }
  auto header = read_container_header(*head, shown);
  if (!header) return std::unexpected(header.error());
  auto decoded = decode_metadata_json(header->metadata, shown);
  if (!decoded) return std::unexpected(decoded.error());
  return decoded->checkpoint_lsn;
}

// The checkpoint the destination of a save already holds; 0 when it does not exist. A disk
// graph directory holds it in the snapshot a load of it reads: its current generation.
std::expected<std::uint64_t, IoError> destination_checkpoint(const fs::path& target) {
  const std::string shown = target.string();
  std::error_code ec;
  // The error code overload does not throw; a path that does not exist gives false and is settled
  // by the `open` below.
  if (fs::is_directory(target, ec)) {
    auto snapshot = storage::disk::resolve_snapshot(target);
    if (!snapshot) return std::unexpected(snapshot.error());
    std::ifstream in(snapshot->load_dir / storage::disk::kSnapshotMetadataFile, std::ios::binary);
    if (!in) return std::uint64_t{0};
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto decoded = decode_metadata_json(bytes, shown);
    if (!decoded) return std::unexpected(decoded.error());
    return decoded->checkpoint_lsn;
  }
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  // With no destination the checkpoint is 0, so a leftover log with any frame numbered 1 or higher
  // blocks the save.
  if (fd < 0 && errno == ENOENT) return std::uint64_t{0};
  if (fd < 0) return std::unexpected(io_context("opening", shown, os_error(errno)));
  auto checkpoint = file_checkpoint(fd, shown);
  ::close(fd);
  return checkpoint;
}

// Handles a sidecar that is not the graph's own. With a destination checkpoint of 40, frames 38 to
// 40 are already in the destination and the log is reset; a frame 41 would be lost, so the save is
// refused and the log left alone.
std::expected<void, SaveError> reset_older_sidecar(const fs::path& target, const fs::path& sidecar) {
  auto scan = wal::scan_sidecar(sidecar, wal::FrameDecode::Check);
  if (!scan) return std::unexpected(from_durability(scan.error()));
  if (auto appendable = scan->ensure_appendable(sidecar); !appendable) {
    return std::unexpected(refused(appendable.error().message()));
  }
  // Without frames there is nothing to lose, so the destination need not be read or even be valid.
  if (scan->frames.empty()) return {};
  auto checkpoint = destination_checkpoint(target);
  if (!checkpoint) return std::unexpected(io_failure(checkpoint.error().message()));
  if (std::ranges::any_of(scan->frames, [&](const wal::WalFrame& f) { return f.lsn > *checkpoint; })) {
    return std::unexpected(refused(fmt::format(
        "the write-ahead log at '{}' holds commits its destination checkpoint does not contain; open that destination "
        "at level 'full' or 'normal' to recover them before save-as, {}",
        sidecar.string(), kDiscardClause)));
  }
  // Reached only when the destination holds every logged commit, so dropping the frames loses
  // nothing even if the save then fails.
  auto opened = wal::Wal::open_for_append(sidecar);
  if (!opened) return std::unexpected(io_failure(opened.error().message()));
  if (auto reset = std::move(*opened).reset_to_header(); !reset) return std::unexpected(io_failure(reset.error().message()));
  return {};
}

}  // namespace

// Chooses the checkpoint to measure against. The recorded sidecar is taken off the graph on every
// path, errors included, so a later call finds none recorded and compares with the destination
// instead.
std::expected<void, SaveError> guard_write_ahead_log(dir_graph::DirGraph& graph, const fs::path& target) {
  const fs::path sidecar = wal::wal_path(target);
  if (auto recorded = std::exchange(graph.wal_sidecar, std::nullopt)) {
    // Compares the files themselves, as one sidecar can be reached through different paths.
    auto same = same_existing_file(*recorded, sidecar);
    if (!same) return std::unexpected(io_failure(same.error().message()));
    if (*same) {
      auto newer = wal::unrecovered_sidecar(target, graph.checkpoint_lsn);
      if (!newer) return std::unexpected(from_durability(newer.error()));
      // Two layers: the outer result says whether the log could be examined, the inner one holds a
      // path only when newer commits exist. In this branch the log is not reset.
      if (!*newer) return {};
      return std::unexpected(refused(fmt::format(
          "the write-ahead log at '{}' holds commits the graph being saved does not contain, and saving here would "
          "strand them: they sit past this checkpoint's log-sequence stamp, so a later durable open would replay them "
          "back over the state this save is about to write. Open the graph through a durable entry point (a durable "
          "graph handle, or a Session, at level 'full' or 'normal') to replay them first, {}",
          newer->value().string(), kDiscardClause)));
    }
  }
  return reset_older_sidecar(target, sidecar);
}

// The open-time counterpart of the guard: it takes a bare checkpoint, as no graph is needed, and
// never resets the log.
std::expected<void, IoError> unrecovered_sidecar_check(const fs::path& path, std::uint64_t checkpoint_lsn) {
  auto newer = wal::unrecovered_sidecar(path, checkpoint_lsn);
  if (!newer) return std::unexpected(io_error(IoKind::Other, newer.error().message));
  if (!*newer) return {};
  return std::unexpected(io_error(
      IoKind::InvalidData,
      fmt::format("the write-ahead log at '{}' holds commits this checkpoint does not contain, and this open attaches "
                  "no log — it would neither replay them nor keep them, and the first save over this path would strand "
                  "them in front of a newer checkpoint for a later durable open to replay back over it. Open the graph "
                  "through a durable entry point (a durable graph handle, or a Session, at level 'full' or 'normal') "
                  "to replay them first, {}",
                  newer->value().string(), kDiscardClause)));
}

}  // namespace ombrel::graph::io
