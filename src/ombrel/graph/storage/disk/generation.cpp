/*
 * Publishes saves of a graph directory as numbered generation folders, with a CURRENT file naming
 * the one to load. GenerationTxn::begin removes abandoned stages, picks the next number and
 * creates a stage folder; once the caller has filled it, publish flushes it, renames it to its
 * final name and replaces CURRENT, in that order. resolve_snapshot follows CURRENT the other way
 * to find the folder to read. GenerationHold and prune_generations meet through flock on
 * generation folders: a reader's shared lock makes pruning skip that folder.
 */
#include "ombrel/graph/storage/disk/generation.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <charconv>
#include <limits>
#include <random>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/spill_registry.hpp"

#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/storage/disk/directory.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "ombrel/graph/storage/disk/fs_shim.hpp"
#include "ombrel/graph/storage/detail/io_failures.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;

namespace {

// The largest 64-bit number, 18446744073709551615, has 20 digits, so zero-padding to this width
// fits each number and makes name order equal number order.
constexpr std::size_t kDigits = 20;
constexpr std::string_view kGenPrefix = "gen_";

using detail::invalid_data;
using detail::os_failure;

std::expected<void, IoError> make_dirs(const fs::path& dir) {
  if (auto ok = fs_step(FsStep::CreateDir, dir); !ok) return ok;
  return create_dirs(dir);
}

// The entry's own type: a symbolic link is a link, never what it points at.
std::expected<fs::file_type, IoError> own_type(const fs::directory_entry& entry) {
  std::error_code ec;
  const fs::file_status status = entry.symlink_status(ec);
  if (ec) return std::unexpected(fs_error(ec));
  return status.type();
}

// Calls `visit` with each entry of `dir`; the first error of the listing or of `visit` ends it.
template <class Visit>
std::expected<void, IoError> for_each_entry(const fs::path& dir, Visit visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(fs_error(ec));
  // When increment fails, the iterator becomes the end iterator and the loop stops, so ec has to
  // be looked at again after the loop to tell a failure from a finished listing.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (auto ok = visit(*it); !ok) return ok;
  }
  if (ec) return std::unexpected(fs_error(ec));
  return {};
}

// A stage another live process may still be filling: its name carries a pid other than ours
// that still answers signal 0.
bool stage_of_live_process(std::string_view name) {
  name.remove_prefix(std::string_view(kStagePrefix).size());
  long pid = 0;
  const auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (err != std::errc() || end == name.data() || *end != '-' || pid <= 0) return false;
  // A stage with our own pid counts as left over, so a new begin on the same directory removes a
  // stage this process has not yet published.
  if (pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::expected<void, IoError> sweep_stages(const fs::path& generations) {
  return for_each_entry(generations, [](const fs::directory_entry& entry) -> std::expected<void, IoError> {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kStagePrefix)) return {};
    auto type = own_type(entry);
    if (!type) return std::unexpected(std::move(type.error()));
    // Links and plain files are left alone even when their name starts like a stage, and a name
    // without a readable pid is treated as abandoned.
    if (*type != fs::file_type::directory || stage_of_live_process(name)) return {};
    if (auto ok = fs_step(FsStep::RemoveTree, entry.path()); !ok) return ok;
    return remove_tree(entry.path());
  });
}

// Starts from the caller's number and also counts folders that CURRENT never selected. With
// CURRENT at 4 and a folder numbered 6 left by an unfinished publish, the result is 6 and begin
// takes 7, so the rename target is new. Names that do not parse are passed over.
std::expected<std::uint64_t, IoError> highest_generation(const fs::path& generations, std::uint64_t highest) {
  auto listed = for_each_entry(generations, [&](const fs::directory_entry& entry) -> std::expected<void, IoError> {
    auto type = own_type(entry);
    if (!type) return std::unexpected(std::move(type.error()));
    if (*type != fs::file_type::directory) return {};
    if (auto number = parse_generation_name(entry.path().filename().string()); number && *number > highest) {
      highest = *number;
    }
    return {};
  });
  if (!listed) return std::unexpected(std::move(listed.error()));
  return highest;
}

// The pid comes directly after the prefix and is followed by '-', the form stage_of_live_process
// parses; the two must change together.
std::string stage_name() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return fmt::format("{}{}-{:x}", kStagePrefix, ::getpid(), nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos));
}

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

std::expected<void, IoError> sync_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  auto ok = sync_fd(fd, path);
  ::close(fd);
  return ok;
}

// Flushes every regular file below `stage`, then every folder deepest first, the stage last.
// Symbolic links and special files are neither followed nor flushed.
std::expected<void, IoError> sync_tree(const fs::path& stage) {
  std::vector<fs::path> dirs{stage};
  std::error_code ec;
  fs::recursive_directory_iterator it(stage, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (status.type() == fs::file_type::directory) {
      dirs.push_back(it->path());
    } else if (status.type() == fs::file_type::regular) {
      if (auto ok = sync_file(it->path()); !ok) return ok;
    }
  }
  if (ec) return std::unexpected(io::io_error(io::IoKind::Other, ec.message()));
  // The iterator lists a folder before what lies in it, so walking the list backwards flushes
  // children before parents and the stage, pushed first, last.
  for (auto dir = dirs.rbegin(); dir != dirs.rend(); ++dir) {
    if (auto ok = sync_directory(*dir); !ok) return ok;
  }
  return {};
}

// Names may repeat; replace_current relies on O_EXCL, not on this text, to get a new file.
std::string random_suffix() {
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string out(6, '\0');
  for (char& c : out) c = kChars[pick(rng)];
  return out;
}

std::expected<void, IoError> rename_step(const fs::path& from, const fs::path& to) {
  if (auto ok = fs_step(FsStep::Rename, from); !ok) return ok;
  if (::rename(from.c_str(), to.c_str()) != 0) return os_failure(errno);
  return {};
}

// write may take only part of the text, so the loop drops what was written and continues with the
// rest. The hook is asked once per call, not once per write.
std::expected<void, IoError> write_fd(int fd, const fs::path& path, std::string_view text) {
  if (auto ok = fs_step(FsStep::WriteFile, path); !ok) return ok;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure(errno);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes "{name}\n" to a new private ".tmpXXXXXX" file in `dir` and renames it onto CURRENT;
// the temporary file is removed when a step fails.
std::expected<void, IoError> replace_current(const fs::path& dir, std::string_view name) {
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = dir / (".tmp" + random_suffix());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a name collision is retried, up to 101 tries in total; another error ends the loop at
    // once.
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return os_failure(errno);
  }
  const std::string text = std::string(name) + "\n";
  // The text is flushed before the rename, so that after a crash CURRENT holds either the old name
  // or the complete new one.
  auto ok = write_fd(fd, temp, text);
  if (ok) ok = sync_fd(fd, temp);
  if (ok) ok = rename_step(temp, dir / kCurrentFile);
  ::close(fd);
  if (!ok) {
    (void)::unlink(temp.c_str());
    return ok;
  }
  // Flushing the directory makes the rename itself durable. By now the temporary name is gone, so
  // a failure here has nothing to unlink.
  return sync_directory(dir);
}

}  // namespace

std::expected<void, IoError> sync_fd(int fd, const fs::path& path) {
  if (auto ok = fs_step(FsStep::SyncFile, path); !ok) return ok;
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return os_failure(errno);
  return {};
}

std::expected<void, IoError> sync_directory(const fs::path& path) {
  if (auto ok = fs_step(FsStep::SyncDir, path); !ok) return ok;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  const int code = errno;
  ::close(fd);
  if (rc != 0) return os_failure(code);
  return {};
}

std::string generation_name(std::uint64_t number) { return fmt::format("{}{:020}", kGenPrefix, number); }

// Accepts exactly one spelling per number: prefix plus 20 digits. Twenty nines pass the digit test
// but exceed 64 bits, which the range check catches. The directory scans use a failed parse simply
// to skip a name.
std::expected<std::uint64_t, IoError> parse_generation_name(std::string_view name) {
  if (!name.starts_with(kGenPrefix)) return std::unexpected(invalid_data("CURRENT does not name a Ombrel generation"));
  const std::string_view digits = name.substr(kGenPrefix.size());
  const bool all_digits = digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (digits.size() != kDigits || !all_digits) {
    return std::unexpected(invalid_data("CURRENT contains an invalid generation name"));
  }
  std::uint64_t number = 0;
  const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (err == std::errc::result_out_of_range) {
    return std::unexpected(invalid_data("CURRENT generation number is out of range"));
  }
  return number;
}

std::expected<ResolvedSnapshot, IoError> resolve_snapshot(const fs::path& dir) {
  const fs::path current = dir / kCurrentFile;
  const int fd = ::open(current.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Without a CURRENT file the directory itself is the load folder and there is no generation
    // number; other open errors are reported rather than taken for this case.
    if (errno == ENOENT) return ResolvedSnapshot{std::nullopt, dir, dir};
    return os_failure(errno);
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return os_failure(code);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // One newline is cut off; a second one would stay in the name, make 21 characters after the
  // prefix and fail the parse.
  if (text.empty() || text.back() != '\n') return std::unexpected(invalid_data("CURRENT must end with one newline"));
  const std::string_view name = std::string_view(text).substr(0, text.size() - 1);
  if (name.find_first_of("/\\") != std::string_view::npos || name.find("..") != std::string_view::npos) {
    return std::unexpected(invalid_data("CURRENT contains a path component"));
  }
  auto number = parse_generation_name(name);
  if (!number) return std::unexpected(std::move(number.error()));
  const fs::path generation = dir / kGenerationsDir / name;
  std::error_code ec;
  // symlink_status refuses a link standing in for the generation folder, and the metadata file
  // checked is one that publish requires before renaming a stage.
  if (fs::is_directory(fs::symlink_status(generation, ec)) && is_regular(generation / kSnapshotMetadataFile)) {
    return ResolvedSnapshot{*number, dir, generation};
  }
  return std::unexpected(invalid_data(fmt::format("CURRENT selects incomplete or missing generation {}", name)));
}

std::expected<GenerationTxn, IoError> GenerationTxn::begin(const fs::path& dir) {
  const fs::path generations = dir / kGenerationsDir;
  if (auto ok = make_dirs(dir); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = make_dirs(generations); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = sweep_stages(generations); !ok) return std::unexpected(std::move(ok.error()));
  auto resolved = resolve_snapshot(dir);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto highest = highest_generation(generations, resolved->generation.value_or(0));
  if (!highest) return std::unexpected(std::move(highest.error()));
  // Adding 1 to the maximum would wrap to 0, so the transaction ends here.
  if (*highest == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(invalid_data("generation counter exhausted"));
  }
  // The qualification is needed because GenerationTxn has a member of the same name, which publish
  // passes to replace_current.
  const std::string name = disk::generation_name(*highest + 1);
  const fs::path stage = generations / stage_name();
  if (auto ok = fs_step(FsStep::CreateDir, stage); !ok) return std::unexpected(std::move(ok.error()));
  // mkdir fails when the name exists, so a stage starts as a new, empty folder.
  if (::mkdir(stage.c_str(), 0777) != 0) return os_failure(errno);
  std::optional<fs::path> current;
  if (resolved->generation.has_value()) current = resolved->load_dir;
  return GenerationTxn{dir, generations, stage, generations / name, name, std::move(current)};
}

// Each step prepares the next: contents are flushed before the folder gets its final name, and the
// rename is flushed before CURRENT can name it. If replace_current fails before its rename,
// CURRENT still selects the old generation and the new folder stays, to be counted by
// highest_generation next time.
std::expected<fs::path, IoError> GenerationTxn::publish() && {
  if (!is_regular(stage_dir / kSnapshotMetadataFile) || !is_regular(stage_dir / kMetaFile)) {
    return std::unexpected(invalid_data("generation stage is missing completion metadata"));
  }
  if (auto ok = sync_tree(stage_dir); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = rename_step(stage_dir, target_dir); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = sync_directory(generations_dir); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = replace_current(graph_dir, generation_name); !ok) return std::unexpected(std::move(ok.error()));
  return target_dir;
}

namespace {

// Every regular file below `root` by its path relative to `root`, with its size; none when the
// tree holds anything else (a link, a special file) or cannot be listed.
std::optional<std::map<fs::path, std::uintmax_t>> regular_files(const fs::path& root) {
  std::map<fs::path, std::uintmax_t> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return std::nullopt;
    // Folders are not recorded, so two trees that differ only in empty folders compare equal.
    if (status.type() == fs::file_type::directory) continue;
    if (status.type() != fs::file_type::regular) return std::nullopt;
    const std::uintmax_t size = it->file_size(ec);
    if (ec) return std::nullopt;
    files.emplace(fs::relative(it->path(), root), size);
  }
  if (ec) return std::nullopt;
  return files;
}

// Both files must hold at least size bytes, because reading a mapping past the end of its file
// raises a signal; stage_repeats passes a size found equal on both sides.
std::expected<bool, IoError> same_bytes(const fs::path& a, const fs::path& b, std::uintmax_t size) {
  // mmap rejects a length of 0, and two empty files are equal anyway.
  if (size == 0) return true;
  const auto mapped = [size](const fs::path& path) -> std::expected<const void*, IoError> {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    void* bytes = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    const int code = errno;
    ::close(fd);
    if (bytes == MAP_FAILED) return os_failure(code);
    return bytes;
  };
  auto left = mapped(a);
  if (!left) return std::unexpected(std::move(left.error()));
  auto right = mapped(b);
  if (!right) {
    ::munmap(const_cast<void*>(*left), size);
    return std::unexpected(std::move(right.error()));
  }
  const bool same = std::memcmp(*left, *right, size) == 0;
  ::munmap(const_cast<void*>(*left), size);
  ::munmap(const_cast<void*>(*right), size);
  return same;
}

// A generation folder in `generations` and its number.
struct Generation {
  std::uint64_t number;
  std::string name;
};

std::expected<std::vector<Generation>, IoError> list_generations(const fs::path& generations) {
  std::vector<Generation> found;
  auto listed = for_each_entry(generations, [&](const fs::directory_entry& entry) -> std::expected<void, IoError> {
    auto type = own_type(entry);
    if (!type) return std::unexpected(std::move(type.error()));
    std::string name = entry.path().filename().string();
    auto number = parse_generation_name(name);
    if (*type == fs::file_type::directory && number) found.push_back({*number, std::move(name)});
    return {};
  });
  if (!listed) return std::unexpected(std::move(listed.error()));
  // Newest first, the order prune_generations depends on when it skips the first entries.
  std::sort(found.begin(), found.end(), [](const Generation& a, const Generation& b) { return a.number > b.number; });
  return found;
}

// Removes the generation `name` below the open folder `parent` unless it is a link, not a
// folder, or held: the folder is opened without following a link and locked exclusively,
// without waiting, for as long as its removal takes.
bool remove_unheld(int parent, const std::string& name) {
  struct stat seen {};
  if (::fstatat(parent, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seen.st_mode)) return false;
  const int dir = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return false;
  struct stat opened {};
  // Comparing device and inode detects a folder exchanged between fstatat and openat. The lock
  // attempt fails at once while a GenerationHold has its shared lock, and the folder is then left
  // in place.
  if (::fstat(dir, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino ||
      ::flock(dir, LOCK_EX | LOCK_NB) != 0) {
    ::close(dir);
    return false;
  }
  dir_graph::remove_open_tree_at(parent, name.c_str(), dir);
  return true;
}

}  // namespace

std::expected<bool, IoError> stage_repeats(const fs::path& stage, const fs::path& generation) {
  const auto staged = regular_files(stage);
  const auto published = regular_files(generation);
  // The maps compare paths and sizes first, so bytes are read only when a match is still possible.
  // A tree that cannot be listed counts as different, not as an error.
  if (!staged || !published || *staged != *published) return false;
  for (const auto& [relative, size] : *staged) {
    auto same = same_bytes(stage / relative, generation / relative, size);
    if (!same || !*same) return same;
  }
  return true;
}

std::expected<std::shared_ptr<const GenerationHold>, IoError> GenerationHold::take(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  // LOCK_SH lets several readers hold one generation, and the call waits while an exclusive lock
  // is held.
  while (::flock(fd, LOCK_SH) != 0) {
    if (errno == EINTR) continue;
    const int code = errno;
    ::close(fd);
    return os_failure(code);
  }
  return std::shared_ptr<const GenerationHold>(new GenerationHold(fd));
}

// Closing the descriptor releases the flock taken in take.
GenerationHold::~GenerationHold() { ::close(fd_); }

std::expected<std::size_t, IoError> prune_generations(const fs::path& dir, std::size_t keep) {
  const fs::path generations = dir / kGenerationsDir;
  auto found = list_generations(generations);
  if (!found) return std::unexpected(std::move(found.error()));
  const auto resolved = resolve_snapshot(dir);
  const std::uint64_t current = resolved ? resolved->generation.value_or(0) : 0;  // generations start at 1
  const int parent = ::open(generations.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return os_failure(errno);
  std::size_t removed = 0;
  // The newest keep folders are skipped, and keep 0 still spares one. For generations 9, 8, 7, 6
  // with keep 2 and CURRENT at 7, 9 and 8 are spared by position and 7 by number; 6 goes unless
  // held, and the result is 1.
  for (std::size_t i = std::max<std::size_t>(keep, 1); i < found->size(); ++i) {
    const Generation& generation = (*found)[i];
    if (generation.number == current) continue;
    if (remove_unheld(parent, generation.name)) ++removed;
  }
  ::close(parent);
  return removed;
}

}  // namespace ombrel::graph::storage::disk
