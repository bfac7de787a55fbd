/*
 * Gives one process at a time the right to write a graph, by an exclusive flock on a sibling lock
 * file. The lock alone decides ownership; a second sibling holds a text record of the holder, used
 * only to word refusals, so failures to write it are ignored. Acquiring takes the lock, writes the
 * record and then sweeps old temporaries, while releasing appends to the record before unlocking.
 * A contender that runs out of time reads the record back and puts it in its refusal.
 */
#include "ombrel/graph/io/graph_writer_lease.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/io/portable_writer.hpp"
#include "common/fs/dead_writer_temps.hpp"

namespace ombrel::graph::io {
namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(50);
constexpr auto kRecordPause = std::chrono::milliseconds(20);
constexpr int kRecordReads = 10;

// O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so a link's
// target is not written.
void write_file_ignoring_errors(const std::filesystem::path& path, int flags, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | flags, 0666);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

// None means the file could not be opened. A read error later on ends the loop and returns the
// text gathered so far.
std::optional<std::string> read_record(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

template <class T>
std::optional<T> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number in range: "12x" stops early and 4294967296 overflows 32 bits,
  // and both give none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Lines without '=' and unknown keys, such as the "released" line, are skipped. A repeated key
// overrides the earlier value, except that an empty label changes nothing.
LeaseHolder parse_record(std::string_view text) {
  LeaseHolder holder;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Splits at the first '=' only, so "label=a=b" yields the label "a=b".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = trim(line.substr(eq + 1));
    if (key == "pid") holder.pid = parse_number<std::uint32_t>(value);
    if (key == "since") holder.since = std::string(value);
    if (key == "label" && !value.empty()) holder.label = std::string(value);
  }
  return holder;
}

// The record of the current holder, re-read while it shows no pid (it may be being written).
LeaseHolder read_holder(const std::filesystem::path& owner_path) {
  // Ten reads with nine pauses of 20 ms, so an incomplete record delays the refusal by about 180
  // ms. A record that cannot be opened ends the wait at once.
  for (int attempt = 1; attempt <= kRecordReads; ++attempt) {
    const auto text = read_record(owner_path);
    if (!text) return {};
    LeaseHolder holder = parse_record(*text);
    if (holder.pid) return holder;
    if (attempt < kRecordReads) std::this_thread::sleep_for(kRecordPause);
  }
  return {};
}

LeaseRefusal busy(const std::filesystem::path& path, const std::filesystem::path& lock_path) {
  // The message is built from the holder before the holder is moved into the refusal.
  LeaseHolder holder = read_holder(writer_owner_path(path));
  IoError error = os_error(
      EWOULDBLOCK, fmt::format("{} is open for writing by {}; only one process may write a graph at a time. The lock is "
                               "released automatically when that process exits, even on a crash — deleting {} does "
                               "not release it.",
                               path.string(), describe_holder(holder), lock_path.string()));
  return LeaseRefusal{std::move(holder), std::move(error)};
}

std::string owner_record(const std::optional<std::string>& label) {
  std::string record = fmt::format("pid={}\nsince={}\n", ::getpid(), record_timestamp());
  if (label) record += fmt::format("label={}\n", clean_label(*label));
  return record;
}

}  // namespace

// The suffix is appended to the full path, extension included: "a.bin" gives "a.bin.lock".
std::filesystem::path writer_lock_path(const std::filesystem::path& path) { return path.string() + ".lock"; }
std::filesystem::path writer_owner_path(const std::filesystem::path& path) { return path.string() + ".lock-owner"; }

std::string record_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Keeps a label on one line of the record, since a newline in it could otherwise start a forged
// "pid=" entry. "a\nb" becomes "a b".
std::string clean_label(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (std::size_t i = 0; i < label.size(); ++i) {
    const auto byte = static_cast<unsigned char>(label[i]);
    if (byte < 0x20 || byte == 0x7F) {
      // In UTF-8 these control characters take two bytes, C2 80 to C2 9F, so both are consumed for
      // one space; C2 A0 and above pass through unchanged.
      out += ' ';
    } else if (byte == 0xC2 && i + 1 < label.size() && static_cast<unsigned char>(label[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(label[i + 1]) <= 0x9F) {
      out += ' ';  // U+0080 to U+009F
      ++i;
    } else {
      out += label[i];
    }
  }
  return std::string(trim(out));
}

std::string describe_holder(const LeaseHolder& holder) {
  // Checked first because flock also conflicts between two separate opens within one process,
  // where naming a foreign holder would mislead.
  if (holder.pid && *holder.pid == static_cast<std::uint32_t>(::getpid())) {
    return fmt::format("this same process (pid {}), which has not closed an earlier open() of it", *holder.pid);
  }
  if (holder.label) {
    if (holder.pid && holder.since) return fmt::format("\"{}\" (pid {}, since {})", *holder.label, *holder.pid, *holder.since);
    if (holder.pid) return fmt::format("\"{}\" (pid {})", *holder.label, *holder.pid);
    return fmt::format("\"{}\"", *holder.label);
  }
  if (holder.pid && holder.since) return fmt::format("pid {} (since {})", *holder.pid, *holder.since);
  if (holder.pid) return fmt::format("pid {}", *holder.pid);
  return "another process";
}

void sweep_stale_save_temps(const std::filesystem::path& path) {
  const std::string prefix = save_temp_prefix(path);
  // Drops the five characters of ".tmp." from the end of the prefix. The stem is a view into
  // prefix, which must therefore outlive the sweep.
  const std::string_view stem = std::string_view(prefix).substr(0, prefix.size() - std::string_view(".tmp.").size());
  common::fs::sweep_dead_writer_temps(path.parent_path(), [stem](std::string_view name) { return name == stem; });
}

// At least one attempt is made, even with a zero wait. The deadline is tested only after a failed
// attempt, so a wait of 100 ms gives tries at about 0, 50 and 100 ms before the refusal.
std::expected<GraphWriterLease, LeaseRefusal> GraphWriterLease::acquire_labeled(const std::filesystem::path& path,
                                                                                std::chrono::milliseconds wait,
                                                                                std::optional<std::string> label) {
  const std::filesystem::path lock_path = writer_lock_path(path);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    // An empty holder marks a refusal caused by a system error, not by another writer.
    if (fd < 0) return std::unexpected(LeaseRefusal{std::nullopt, io_context("opening", lock_path.string(), os_error(errno))});
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Runs only under the lock, because O_TRUNC would otherwise wipe the record of the current
      // holder.
      write_file_ignoring_errors(writer_owner_path(path), O_CREAT | O_TRUNC, owner_record(label));
      sweep_stale_save_temps(path);
      // The descriptor passes to the lease and must stay open, since closing it would drop the
      // lock.
      return GraphWriterLease(writer_owner_path(path), fd);
    }
    // Taken before close, which may change errno and so hide whether the lock was merely busy.
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) return std::unexpected(LeaseRefusal{std::nullopt, os_error(error)});
    if (std::chrono::steady_clock::now() - start >= wait) return std::unexpected(busy(path, lock_path));
    std::this_thread::sleep_for(kRetryPause);
  }
}

// The source is left with -1, which turns its own release into a no-op, so the lock is given up
// once.
GraphWriterLease::GraphWriterLease(GraphWriterLease&& other) noexcept
    : owner_path_(std::move(other.owner_path_)), fd_(std::exchange(other.fd_, -1)) {}

GraphWriterLease& GraphWriterLease::operator=(GraphWriterLease&& other) noexcept {
  if (this != &other) {
    // Gives up the lease already held before its path and descriptor are overwritten.
    release();
    owner_path_ = std::move(other.owner_path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

GraphWriterLease::~GraphWriterLease() { release(); }

void GraphWriterLease::release() {
  if (fd_ < 0) return;
  // Must precede the unlock: afterwards a new holder may have written its own record, and this
  // line would land in it. Without O_CREAT a record that has been deleted is not created again.
  write_file_ignoring_errors(owner_path_, O_APPEND, fmt::format("released={}\n", record_timestamp()));
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  // Makes a second call, such as the one from the destructor, return at once.
  fd_ = -1;
}

}  // namespace ombrel::graph::io
