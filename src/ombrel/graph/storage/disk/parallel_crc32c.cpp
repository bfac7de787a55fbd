#include "ombrel/graph/storage/disk/parallel_crc32c.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <tbb/parallel_for.h>

#include "common/hash/crc32c.hpp"
#include "ombrel/graph/io/io_error.hpp"

namespace ombrel::graph::storage::disk {

namespace {

// Small enough to spread a few megabytes over many workers and for a piece read into a buffer
// to stay in a core's own cache while it is checked; large enough that a piece's scheduling
// and join cost little beside it.
constexpr std::uint64_t kPiece = std::uint64_t{256} << 10;

struct Piece {
  std::size_t input;
  std::uint64_t offset;
  std::size_t length;
};

std::vector<Piece> cut(std::span<const Crc32cInput> inputs) {
  std::vector<Piece> pieces;
  for (std::size_t input = 0; input < inputs.size(); ++input) {
    const std::uint64_t size = inputs[input].size;
    for (std::uint64_t offset = 0; offset < size; offset += kPiece) {
      pieces.push_back({input, offset, static_cast<std::size_t>(std::min(kPiece, size - offset))});
    }
  }
  return pieces;
}

// A buffer of each thread for the pieces it reads, kept for its next ones.
std::span<std::uint8_t> piece_buffer(std::size_t length) {
  thread_local std::vector<std::uint8_t> buffer;
  if (buffer.size() < length) buffer.resize(length);
  return {buffer.data(), length};
}

std::expected<std::uint32_t, IoError> file_piece_crc32c(int fd, std::uint64_t offset, std::size_t length) {
  const std::span<std::uint8_t> buffer = piece_buffer(length);
  if (auto read = pread_exactly(fd, offset, buffer); !read) return std::unexpected(std::move(read.error()));
  return common::hash::crc32c(buffer);
}

std::expected<std::uint32_t, IoError> piece_crc32c(const Crc32cInput& input, const Piece& piece) {
  if (input.fd >= 0) return file_piece_crc32c(input.fd, piece.offset, piece.length);
  return common::hash::crc32c({input.memory + piece.offset, piece.length});
}

}  // namespace

std::expected<void, IoError> pread_exactly(int fd, std::uint64_t offset, std::span<std::uint8_t> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    const ssize_t read = ::pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return std::unexpected(io::os_error(errno));
    if (read == 0) return std::unexpected(io::io_error(io::IoKind::InvalidData, "the file ended while it was checked"));
    got += static_cast<std::size_t>(read);
  }
  return {};
}

std::vector<std::expected<std::uint32_t, IoError>> crc32c_in_parallel(std::span<const Crc32cInput> inputs) {
  const std::vector<Piece> pieces = cut(inputs);
  std::vector<std::optional<std::expected<std::uint32_t, IoError>>> results(pieces.size());
  const auto check = [&](std::size_t i) { results[i].emplace(piece_crc32c(inputs[pieces[i].input], pieces[i])); };
  // A few small inputs cost less checked here than the workers' waking would.
  std::uint64_t total = 0;
  for (const Piece& piece : pieces) total += piece.length;
  if (total < kPiece) {
    for (std::size_t i = 0; i < pieces.size(); ++i) check(i);
  } else {
    tbb::parallel_for(std::size_t{0}, pieces.size(), check);
  }
  std::vector<std::expected<std::uint32_t, IoError>> crcs(inputs.size(), std::uint32_t{0});
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    auto& crc = crcs[pieces[i].input];
    auto& piece = *results[i];
    if (!crc) continue;
    if (!piece) {
      crc = std::unexpected(std::move(piece.error()));
    } else {
      crc = common::hash::crc32c_combine(*crc, *piece, pieces[i].length);
    }
  }
  return crcs;
}

}  // namespace ombrel::graph::storage::disk
