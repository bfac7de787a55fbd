#pragma once
// The write-ahead-log sidecar beside a graph file: "OWAL", a codec byte, then checksummed
// frames. This system scans, repairs and resets sidecars; it never appends or replays frames.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/wal/wal_frame.hpp"

namespace ombrel::graph::wal {

using datatypes::IoError;

inline constexpr std::uint64_t kWalHeaderSize = 5;
inline constexpr std::uint8_t kWalCodec = 7;

// The graph path with "-wal" appended.
std::filesystem::path wal_path(const std::filesystem::path& graph);
// Accepts codec bytes 2 to 7.
[[nodiscard]] std::expected<void, IoError> wal_codec(std::uint8_t codec);
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// A sequential reader over an open file descriptor with a 1 MiB buffer; it does not own the
// descriptor.
class BufferedReader {
 public:
  static constexpr std::size_t kCapacity = std::size_t{1} << 20;
  explicit BufferedReader(int fd) : fd_(fd), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kCapacity)) {}
  // Reads up to `out.size()` bytes; 0 at the end of the file.
  [[nodiscard]] std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> out);
  // The next `n` bytes (1 to kCapacity) in place, valid until the next read; empty when the file
  // ends before them.
  [[nodiscard]] std::expected<std::span<const std::uint8_t>, IoError> take(std::size_t n);
  int fd() const { return fd_; }

 private:
  int fd_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

enum class ReadFill : std::uint8_t { Filled, EndOfFile };
// Fills the buffer completely, or reports the end of the file.
[[nodiscard]] std::expected<ReadFill, IoError> read_exact_opt(BufferedReader& in, std::span<std::uint8_t> buffer);

struct FrameRead {
  WalFrame frame;
  std::uint64_t consumed = 0;
};
struct CleanEnd {};
struct TornFrame {};
struct CorruptFrame {
  std::uint64_t length = 0;
};
// The outcome of reading the frame at one offset.
using FrameStep = std::variant<FrameRead, CleanEnd, TornFrame, CorruptFrame, IoError>;

// How far frames are decoded: Keep builds every operation; Check refuses the same frames but
// keeps only each frame's sequence number, so its frames carry no operations.
enum class FrameDecode : std::uint8_t { Keep, Check };

FrameStep read_frame_step(BufferedReader& in, std::uint64_t file_len, std::uint64_t offset,
                          FrameDecode decode = FrameDecode::Keep);

// Where and why a scan of a whole sidecar stopped.
struct FrameScan {
  std::vector<WalFrame> frames;
  std::optional<std::string> warning;
  std::uint64_t file_len = 0;
  std::uint64_t valid_len = kWalHeaderSize;
  std::uint8_t codec = kWalCodec;
  bool non_tail_damage = false;
  // The frames after the damage that still decode, and the highest sequence number among them.
  std::size_t later_frames = 0;
  std::uint64_t later_lsn = 0;
  // Refuses damage that a later frame boundary, or a later frame that decodes, shows is not a
  // crash tail; the refusal names `sidecar`.
  [[nodiscard]] std::expected<void, IoError> ensure_appendable(const std::filesystem::path& sidecar) const;
};

// The reader stands at the start of the file. Damage whose frame length cannot be trusted is
// followed by a search for a later frame that decodes at any offset: only when none does is it
// a torn tail.
[[nodiscard]] std::expected<FrameScan, IoError> scan_frames(BufferedReader& in, std::uint64_t file_len,
                                                            FrameDecode decode = FrameDecode::Keep);
// Cuts the file to `valid_len` and synchronises it when it is longer.
[[nodiscard]] std::expected<void, IoError> repair_tail(int fd, std::uint64_t file_len, std::uint64_t valid_len);
// Best effort: synchronises the directory holding `path`.
void sync_parent_dir(const std::filesystem::path& path);

// A sidecar opened for a writer.
class Wal {
 public:
  // Creates or repairs the sidecar so that frames could be appended after it, and refuses when the
  // path names another file by the time it is opened for appending.
  [[nodiscard]] static std::expected<Wal, IoError> open_for_append(const std::filesystem::path& sidecar);
  // As above, running `before_reopen` between the repair and the append open, where the
  // identity check applies (tests replace the file there).
  [[nodiscard]] static std::expected<Wal, IoError> open_for_append(const std::filesystem::path& sidecar,
                                                                   const std::function<void()>& before_reopen);
  // Leaves the sidecar as exactly "OWAL" 0x07 and closes it.
  [[nodiscard]] std::expected<void, IoError> reset_to_header() &&;

  Wal(Wal&& other) noexcept;
  Wal& operator=(Wal&&) = delete;
  ~Wal();

 private:
  Wal(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace ombrel::graph::wal
