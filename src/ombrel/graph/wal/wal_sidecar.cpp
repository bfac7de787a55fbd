/*
 * Opens, scans, repairs and resets a write-ahead log: a header of four magic bytes and a codec
 * byte, then frames made of a payload length, a CRC-32 and the payload. read_frame_step classifies
 * what lies at one offset, and scan_frames repeats it until the end or the first damage, then
 * looks for frames that still decode beyond. Wal::open_for_append acts on that result: it cuts off
 * a damaged tail and refuses other damage. The reader does not know its file offset, so callers
 * must advance their own offset in step with it.
 */
#include "ombrel/graph/wal/wal_sidecar.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/io/portable_container.hpp"

namespace ombrel::graph::wal {
namespace {

constexpr std::uint8_t kHeader[kWalHeaderSize] = {'O', 'W', 'A', 'L', kWalCodec};
constexpr std::string_view kMagic = "OWAL";

IoError invalid(std::string message) { return io::io_error(io::IoKind::InvalidData, std::move(message)); }
IoError last_os_error() { return io::os_error(errno); }
IoError end_of_file() { return io::io_error(io::IoKind::UnexpectedEof, "failed to fill whole buffer"); }

// Repeats a system call while it fails with EINTR, so that a signal does not surface as an I/O
// error. After any other failure errno is left for the caller to read.
template <class Call>
auto retry(Call call) {
  decltype(call()) rc;
  do rc = call();
  while (rc < 0 && errno == EINTR);
  return rc;
}

// Builds the value byte by byte, so it does not depend on the host's byte order or on alignment:
// 01 02 00 00 gives 1 + 2 * 256 = 513.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::expected<void, IoError> read_header(BufferedReader& in, std::uint8_t& codec) {
  std::uint8_t head[kWalHeaderSize];
  // The magic is compared before the codec byte is read, so a foreign file of exactly four bytes
  // is reported as bad magic and not as a premature end.
  for (auto [from, size] : {std::pair<std::size_t, std::size_t>{0, 4}, {4, 1}}) {
    auto filled = read_exact_opt(in, std::span(head + from, size));
    if (!filled) return std::unexpected(filled.error());
    if (*filled == ReadFill::EndOfFile) return std::unexpected(end_of_file());
    if (from == 0 && std::memcmp(head, kMagic.data(), 4) != 0) return std::unexpected(invalid("not a ombrel WAL file (bad magic)"));
  }
  codec = head[4];
  return wal_codec(codec);
}

std::string torn_warning(std::uint64_t stop, std::uint64_t file_len, std::size_t frames) {
  return fmt::format(
      "[ombrel] WAL recovery stopped at a torn/corrupt frame at byte offset {} (of {}); recovered {} intact frame(s) "
      "before it. This is expected after a crash mid-commit; the torn tail is discarded from recovered state. A "
      "writer repairs only a trailing frame before appending; it refuses damage with a known following frame "
      "boundary.",
      stop, file_len, frames);
}

std::string mid_file_warning(std::uint64_t stop, std::uint64_t file_len, std::size_t frames, std::size_t later) {
  return fmt::format(
      "[ombrel] WAL recovery stopped at a corrupt frame at byte offset {} (of {}); recovered {} intact frame(s) before "
      "it. At least {} later frame(s) still decode cleanly, and all {} byte(s) from the stop point to the end of the "
      "file are discarded: a frame's effect depends on every frame before it, so the log cannot be trusted past the "
      "corruption. This looks like mid-file damage rather than a crash tail — committed work is being dropped. Check "
      "the storage this log lives on, and treat the last checkpoint plus the {} recovered frame(s) as the surviving "
      "state.",
      stop, file_len, frames, later, file_len > stop ? file_len - stop : 0, frames);
}

// What was found beyond the damage. `lsn` has a meaning only when `count` is above zero;
// unrecovered_sidecar compares it with the checkpoint.
struct LaterFrames {
  std::size_t count = 0;
  std::uint64_t lsn = 0;  // the highest sequence number among them
};

// Counts the frames from `offset` on that still decode; they are dropped at once.
LaterFrames count_later_frames(BufferedReader& in, std::uint64_t file_len, std::uint64_t offset) {
  // `in` must already stand at `offset`. Anything but an intact frame ends the count, a read error
  // included, so the result is a lower bound; the warning says "at least" for that reason.
  LaterFrames later;
  for (;;) {
    auto step = read_frame_step(in, file_len, offset, FrameDecode::Check);
    auto* read = std::get_if<FrameRead>(&step);
    if (read == nullptr) return later;
    ++later.count;
    later.lsn = std::max(later.lsn, read->frame.lsn);
    offset += read->consumed;
  }
}

// Up to `size` bytes of the file from `at`; fewer at its end or on a read error.
std::vector<std::uint8_t> read_bytes_at(int fd, std::uint64_t at, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got =
        retry([&] { return ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(at + done)); });
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

// Looks for a frame that checks and decodes at any offset after damage at `from`, whose own
// length field cannot say where the next frame starts. The file is read through a window twice
// the largest payload it serves, so each byte is read about twice; larger payloads are read
// on their own.
std::optional<std::uint64_t> find_later_frame(int fd, std::uint64_t file_len, std::uint64_t from) {
  constexpr std::size_t kReach = std::size_t{4} << 20;
  std::vector<std::uint8_t> window;
  std::uint64_t window_at = 0;
  // The frame at `from` has already failed, so the search starts one byte on. A candidate needs
  // eight bytes of length and checksum plus at least one byte of payload, hence the strict bound.
  for (std::uint64_t at = from + 1; at + 8 < file_len; ++at) {
    if (at + 8 > window_at + window.size()) {
      window_at = at;
      window = read_bytes_at(fd, at, 2 * kReach);
      if (window.size() < 8) return std::nullopt;
    }
    const std::uint8_t* head = window.data() + (at - window_at);
    const std::uint32_t n = le32(head);
    // The loop condition keeps the subtraction from wrapping. With a file of 100 bytes and `at`
    // 60, a length of up to 32 is possible; a larger one would run past the end.
    if (n == 0 || n > file_len - at - 8) continue;
    // The candidate crosses the end of the window, so the window is read again starting at it. The
    // bytes before `at` are not needed any more, as the search only moves forward. `head` has to
    // be set again because the old buffer is gone.
    if (at + 8 + n > window_at + window.size() && n + 8 <= kReach) {
      window_at = at;
      window = read_bytes_at(fd, at, 2 * kReach);
      head = window.data();
    }
    std::vector<std::uint8_t> owned;
    std::span<const std::uint8_t> payload;
    if (at + 8 + n <= window_at + window.size()) {
      payload = std::span<const std::uint8_t>(head + 8, n);
    } else {
      owned = read_bytes_at(fd, at + 8, n);
      payload = owned;
    }
    // A payload cut short by the end of the file or a read error fails the size test first. The
    // checksum then rules out nearly all chance matches, so few candidates are decoded.
    if (payload.size() != n || crc32(payload) != le32(head + 4)) continue;
    if (check_frame_payload(payload)) return at;
  }
  return std::nullopt;
}

// The frames that still decode after damage at `offset`: from `next` on, where the damaged
// frame says the next one starts, else from the first offset where one is found.
LaterFrames frames_after_damage(BufferedReader& in, std::uint64_t file_len, std::uint64_t offset,
                                std::optional<std::uint64_t> next) {
  // `next` is set after a corrupt frame, whose payload has been consumed, so `in` already stands
  // there and no seek is needed. If the damage hit the length field itself, nothing is likely to
  // decode at `next`, and the search by offset takes over.
  if (next) {
    const LaterFrames later = count_later_frames(in, file_len, *next);
    if (later.count > 0) return later;
  }
  const auto found = find_later_frame(in.fd(), file_len, offset);
  if (!found || ::lseek(in.fd(), static_cast<off_t>(*found), SEEK_SET) < 0) return {};
  // A fresh reader is needed: the buffer of `in` still holds bytes read before the seek.
  BufferedReader from_found(in.fd());
  return count_later_frames(from_found, file_len, *found);
}

std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_os_error());
    // write may accept fewer bytes than asked, so the loop goes on with the remainder.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, IoError> check(int rc) {
  if (rc < 0) return std::unexpected(last_os_error());
  return {};
}

// Empties the file and writes a bare header at its start, synchronised.
std::expected<void, IoError> write_bare_header(int fd) {
  // Truncating does not move the file offset. Without the seek, a header written through a
  // descriptor standing at 100 would land there, behind a gap of zero bytes.
  if (auto cut = check(retry([fd] { return ::ftruncate(fd, 0); })); !cut) return cut;
  if (auto seek = check(static_cast<int>(::lseek(fd, 0, SEEK_SET))); !seek) return seek;
  if (auto written = write_all(fd, kHeader); !written) return written;
  return check(retry([fd] { return ::fsync(fd); }));
}

std::expected<std::uint64_t, IoError> file_length(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<void, IoError> repair_existing(int fd, const std::filesystem::path& sidecar, std::uint64_t length) {
  std::uint8_t head[kWalHeaderSize] = {};
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kWalHeaderSize));
  if (::pread(fd, head, want, 0) != static_cast<ssize_t>(want)) {
    return std::unexpected(errno != 0 ? last_os_error() : end_of_file());
  }
  const bool magic = want >= 4 && std::memcmp(head, kMagic.data(), 4) == 0;
  // No frame fits in so few bytes, so the file is started over. This also covers a file left empty
  // or with part of a header when write_bare_header was interrupted.
  if (length < 5 || (length == 5 && !magic)) return write_bare_header(fd);
  if (!magic) {
    return std::unexpected(invalid(fmt::format(
        "{} is not a ombrel WAL file (bad magic) and is not empty; refusing to overwrite it. Move the file aside if "
        "it is stale.",
        sidecar.string())));
  }
  // Checked before anything is written, so a log of an unsupported version is left as it was.
  if (auto codec = wal_codec(head[4]); !codec) return codec;
  if (auto seek = check(static_cast<int>(::lseek(fd, 0, SEEK_SET))); !seek) return seek;
  BufferedReader in(fd);
  auto scan = scan_frames(in, length, FrameDecode::Check);
  if (!scan) return std::unexpected(scan.error());
  // This must come before repair_tail, which would otherwise cut off intact frames lying beyond
  // the damage.
  if (auto appendable = scan->ensure_appendable(sidecar); !appendable) return appendable;
  if (auto repaired = repair_tail(fd, scan->file_len, scan->valid_len); !repaired) return repaired;
  if (head[4] == kWalCodec) return {};
  // Marks a log of an older accepted codec with the current one before new frames are appended.
  // The existing frames stay as they are, since the scan decodes them the same way for each
  // accepted codec. Coming last, it leaves the byte alone when the scan or the repair fails.
  if (::pwrite(fd, &kWalCodec, 1, 4) != 1) return std::unexpected(last_os_error());
  return check(retry([fd] { return ::fdatasync(fd); }));
}

}  // namespace

// The suffix is added to the whole file name, extension included: "/data/g.db" gives
// "/data/g.db-wal", in the same folder.
std::filesystem::path wal_path(const std::filesystem::path& graph) { return graph.native() + "-wal"; }

std::expected<void, IoError> wal_codec(std::uint8_t codec) {
  if (codec >= 2 && codec <= kWalCodec) return {};
  if (codec == 1) return std::unexpected(invalid(io::pre_014_refusal("WAL format v1")));
  return std::unexpected(invalid(fmt::format(
      "unsupported WAL format version {} (this build reads v{}-v{}). A WAL newer than the binary cannot be replayed "
      "safely: open the graph with a matching ombrel build to recover it, or delete the '-wal' sidecar to discard "
      "work committed since the last save() checkpoint.",
      codec, 2, kWalCodec)));
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) { return io::crc32_ieee(bytes); }

std::expected<std::size_t, IoError> BufferedReader::read_some(std::span<std::uint8_t> out) {
  // Buffered bytes are handed out before the file is read again, even for a large request, which
  // keeps the bytes in order. The result may be shorter than asked; for a non-empty `out`, zero
  // means the end of the file.
  if (at_ == end_) {
    if (out.size() >= kCapacity) {  // large reads bypass the buffer
      const ssize_t n = retry([&] { return ::read(fd_, out.data(), out.size()); });
      if (n < 0) return std::unexpected(last_os_error());
      return static_cast<std::size_t>(n);
    }
    const ssize_t n = retry([&] { return ::read(fd_, buffer_.get(), kCapacity); });
    if (n < 0) return std::unexpected(last_os_error());
    at_ = 0;
    end_ = static_cast<std::size_t>(n);
  }
  const std::size_t n = std::min(out.size(), end_ - at_);
  std::memcpy(out.data(), buffer_.get() + at_, n);
  at_ += n;
  return n;
}

std::expected<std::span<const std::uint8_t>, IoError> BufferedReader::take(std::size_t n) {
  // `n` must not exceed kCapacity, as the bytes have to lie together in the buffer; the unread
  // rest is moved to the front to make room. The returned span points into that buffer and holds
  // only until the next read through this reader.
  if (end_ - at_ < n) {
    std::memmove(buffer_.get(), buffer_.get() + at_, end_ - at_);
    end_ -= at_;
    at_ = 0;
    while (end_ < n) {
      const ssize_t got = retry([&] { return ::read(fd_, buffer_.get() + end_, kCapacity - end_); });
      if (got < 0) return std::unexpected(last_os_error());
      // The empty span signals that the file ended before `n` bytes; the position stays where it
      // was.
      if (got == 0) return std::span<const std::uint8_t>{};
      end_ += static_cast<std::size_t>(got);
    }
  }
  const std::span<const std::uint8_t> bytes(buffer_.get() + at_, n);
  at_ += n;
  return bytes;
}

std::expected<ReadFill, IoError> read_exact_opt(BufferedReader& in, std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    auto n = in.read_some(buffer);
    if (!n) return std::unexpected(n.error());
    // Also the answer when some bytes were read before the end, so a caller cannot tell an empty
    // read from a partial one.
    if (*n == 0) return ReadFill::EndOfFile;
    buffer = buffer.subspan(*n);
  }
  return ReadFill::Filled;
}

FrameStep read_frame_step(BufferedReader& in, std::uint64_t file_len, std::uint64_t offset, FrameDecode decode) {
  std::uint8_t field[4];
  auto length = read_exact_opt(in, field);
  if (!length) return length.error();
  // Since a partial length field also ends here, the offset decides: at exactly `file_len` the log
  // ends cleanly, while one to three leftover bytes are a torn frame.
  if (*length == ReadFill::EndOfFile) return offset == file_len ? FrameStep(CleanEnd{}) : FrameStep(TornFrame{});
  const std::uint32_t n = le32(field);
  auto checksum = read_exact_opt(in, field);
  if (!checksum) return checksum.error();
  if (*checksum == ReadFill::EndOfFile) return TornFrame{};
  // The bytes left after the two four-byte fields. With `file_len` 100 and `offset` 60 that is 32,
  // so a length of 33 is torn. Checking it here keeps a damaged length from causing a huge
  // allocation below.
  const std::uint64_t room = offset + 8 > file_len ? 0 : file_len - offset - 8;
  if (n == 0 || n > room) return TornFrame{};
  // A payload that fits the reader's buffer is checked where it lies; a larger one gets a buffer of
  // its exact length, allocated only now that the length fits the file.
  std::vector<std::uint8_t> owned;
  std::span<const std::uint8_t> payload;
  if (n <= BufferedReader::kCapacity) {
    auto taken = in.take(n);
    if (!taken) return taken.error();
    payload = *taken;
  } else {
    owned.resize(n);
    auto read = read_exact_opt(in, owned);
    if (!read) return read.error();
    if (*read == ReadFill::Filled) payload = owned;
  }
  // A length of zero was refused above, so an empty payload means that the file ended early.
  if (payload.empty()) return TornFrame{};
  // Widened to 64 bits first, so that a length near the 32-bit limit does not wrap. A corrupt
  // frame carries this total too, which lets the scan look at the place where the next frame
  // should start.
  const std::uint64_t total = std::uint64_t{n} + 8;
  if (crc32(payload) != le32(field)) return CorruptFrame{total};
  if (decode == FrameDecode::Check) {
    auto checked = check_frame_payload(payload);
    if (!checked) return CorruptFrame{total};
    return FrameRead{WalFrame{checked->lsn, {}}, total};
  }
  auto frame = decode_frame_payload(payload);
  if (!frame) return CorruptFrame{total};
  return FrameRead{std::move(*frame), total};
}

std::expected<FrameScan, IoError> scan_frames(BufferedReader& in, std::uint64_t file_len, FrameDecode decode) {
  FrameScan scan;
  scan.file_len = file_len;
  if (auto header = read_header(in, scan.codec); !header) return std::unexpected(header.error());
  std::uint64_t offset = kWalHeaderSize;
  for (;;) {
    auto step = read_frame_step(in, file_len, offset, decode);
    if (auto* read = std::get_if<FrameRead>(&step)) {
      scan.frames.push_back(std::move(read->frame));
      offset += read->consumed;
      continue;
    }
    if (auto* failed = std::get_if<IoError>(&step)) return std::unexpected(std::move(*failed));
    // The end of the last intact frame, or of the header when there is none; repair_tail cuts the
    // file here.
    scan.valid_len = offset;
    if (std::holds_alternative<CleanEnd>(step)) return scan;
    std::optional<std::uint64_t> next;
    if (auto* corrupt = std::get_if<CorruptFrame>(&step)) {
      // A corrupt frame at offset 105 with length 40 ends at 145. In a file of 200 bytes it is not
      // the tail; in one of 145 bytes it is, unless a later frame is found below. A torn frame has
      // no usable length, so only such a find marks it as non-tail.
      scan.non_tail_damage = offset + corrupt->length < file_len;
      next = offset + corrupt->length;
    }
    const LaterFrames later = frames_after_damage(in, file_len, offset, next);
    scan.later_frames = later.count;
    scan.later_lsn = later.lsn;
    scan.non_tail_damage = scan.non_tail_damage || later.count > 0;
    scan.warning = later.count > 0 ? mid_file_warning(offset, file_len, scan.frames.size(), later.count)
                                   : torn_warning(offset, file_len, scan.frames.size());
    return scan;
  }
}

std::expected<void, IoError> FrameScan::ensure_appendable(const std::filesystem::path& sidecar) const {
  // Damage that reaches the end of the file passes, because repair_tail can remove it without
  // losing a frame that still decodes. The two refusals below differ in whether intact frames were
  // found after the damage.
  if (!non_tail_damage) return {};
  if (later_frames > 0) {
    return std::unexpected(invalid(fmt::format(
        "the write-ahead log at '{}' is damaged at byte offset {} and {} intact frame(s) after it still decode; "
        "refusing to append or truncate non-tail damage, which would discard them. Recover the sidecar or move it "
        "aside explicitly.",
        sidecar.string(), valid_len, later_frames)));
  }
  return std::unexpected(invalid(fmt::format(
      "WAL corruption at byte offset {} ends before EOF ({} bytes); refusing to append or truncate non-tail damage. "
      "Recover the sidecar or move it aside explicitly.",
      valid_len, file_len)));
}

std::expected<void, IoError> repair_tail(int fd, std::uint64_t file_len, std::uint64_t valid_len) {
  // Nothing lies beyond the last intact frame, so the file is neither cut nor synchronised.
  if (valid_len >= file_len) return {};
  if (auto cut = check(retry([&] { return ::ftruncate(fd, static_cast<off_t>(valid_len)); })); !cut) return cut;
  return check(retry([fd] { return ::fsync(fd); }));
}

void sync_parent_dir(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  if (parent.empty()) return;
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Synchronising the folder makes the entry of a newly created file durable, which fsync on the
  // file alone need not do. It is best effort: failures here are not reported.
  retry([fd] { return ::fsync(fd); });
  ::close(fd);
}

std::expected<Wal, IoError> Wal::open_for_append(const std::filesystem::path& sidecar) {
  return open_for_append(sidecar, [] {});
}

std::expected<Wal, IoError> Wal::open_for_append(const std::filesystem::path& sidecar,
                                                 const std::function<void()>& before_reopen) {
  // Opened without O_APPEND, because the repair writes at fixed positions, and on Linux pwrite
  // ignores its offset on an append descriptor.
  const int fd = ::open(sidecar.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_os_error());
  const auto fail = [fd](IoError error) {
    ::close(fd);
    return std::unexpected(std::move(error));
  };
  auto length = file_length(fd);
  if (!length) return fail(length.error());
  // A new or empty file gets its header synchronised before its folder entry; a file with content
  // goes through repair_existing instead.
  if (*length == 0) {
    if (auto written = write_all(fd, kHeader); !written) return fail(written.error());
    if (auto synced = check(retry([fd] { return ::fsync(fd); })); !synced) return fail(synced.error());
    sync_parent_dir(sidecar);
  } else if (auto repaired = repair_existing(fd, sidecar, *length); !repaired) {
    return fail(repaired.error());
  }
  before_reopen();
  const int append = ::open(sidecar.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (append < 0) return fail(last_os_error());
  struct stat first {}, second {};
  // The path may have been pointed at another file since the first open, and that one was not
  // scanned or repaired. Device and inode must match; `fd` stays open until after the comparison
  // so that the inode number cannot be reused meanwhile.
  const bool same = ::fstat(fd, &first) == 0 && ::fstat(append, &second) == 0 && first.st_dev == second.st_dev &&
                    first.st_ino == second.st_ino;
  ::close(fd);
  if (!same) {
    ::close(append);
    return std::unexpected(invalid("WAL identity changed before append open; refusing to append"));
  }
  return Wal(sidecar, append);
}

std::expected<void, IoError> Wal::reset_to_header() && {
  // Uses its own descriptor, as the one held by this object is in append mode. The call needs an
  // rvalue, so the caller gives up the Wal, whose own descriptor is still closed by its
  // destructor.
  const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  auto written = write_bare_header(fd);
  ::close(fd);
  return written;
}

// The source is left with -1, which the destructor skips, so the descriptor is closed once.
Wal::Wal(Wal&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

Wal::~Wal() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace ombrel::graph::wal
