/*
 * Computes a CRC-32C for each snapshot file that a load reads, keeps the list inside the metadata
 * JSON, and later compares the files with that list. Recording walks the directory tree, reads
 * each chosen file in chunks and rewrites the metadata last, so the other files must be complete
 * by then. Checking opens listed files in batches, gives their descriptors to a parallel CRC and
 * reports the first failure in list order. CSR arrays that are present are passed over here. A
 * load can have compressed files checked up front while the rest are checked through a pending
 * check.
 */
#include "ombrel/graph/storage/disk/snapshot_checksums.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/hash/crc32c.hpp"
#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/storage/detail/io_failures.hpp"
#include "ombrel/graph/storage/detail/snapshot_paths.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "ombrel/graph/storage/disk/disk_graph_meta.hpp"
#include "ombrel/graph/storage/disk/index_naming.hpp"
#include "ombrel/graph/storage/disk/parallel_crc32c.hpp"
#include "ombrel/graph/storage/disk/pending_checks.hpp"
#include "ombrel/graph/storage/disk/segment_csr.hpp"
#include "ombrel/graph/storage/mapped/mapped_file.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadChunk = std::size_t{1} << 20;
// Listed files open at once while they are checked: well within a process's descriptors.
constexpr std::size_t kFilesOpenAtOnce = 256;

using detail::is_file;
using detail::relative_name;

// The whole file name must match, in whatever folder it lies: "seg_000/out_edges.bin" counts as an
// array, "out_edges.bin.zst" does not.
bool is_array_file(const fs::path& file) {
  const std::string name = file.filename().string();
  return std::ranges::any_of(kCsrArrayFiles, [&](const char* array) { return name == array; });
}

// Files the load never reads: the record of the checksums itself, and the property index
// bundles, which are opened (and rebuilt in place) only when a query needs them.
bool read_by_the_load(const fs::path& file, const fs::path& snapshot_dir) {
  const std::string name = file.filename().string();
  if (name.starts_with('.')) return false;
  // Only the metadata file at the snapshot's root is left out; a file of the same name in a
  // subfolder still gets a checksum.
  if (file.parent_path() == snapshot_dir && name == kMetaFile) return false;
  return !name.starts_with(kLegacyTypedPrefix) && !name.starts_with(kLegacyGlobalPrefix);
}

std::expected<std::string, IoError> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(io::io_context("reading", path.string(), io::os_error(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected(io::io_context("reading", path.string(), io::os_error(EIO)));
  return text.str();
}

// A file the checksum list names: open for its check, or the refusal its absence or opening
// earns.
struct ListedFile {
  fs::path path;
  std::uint32_t recorded = 0;
  mapped::FileHandle handle;
  std::uint64_t size = 0;
  // When set, the handle may hold no descriptor and `size` is still 0, so this has to be looked at
  // before any CRC result.
  std::optional<IoError> refusal;
};

// Never fails itself: a missing or unreadable file comes back with its refusal stored, so that
// check_listed_files can report failures in list order and not in the order they were met.
ListedFile open_listed(const fs::path& file, std::uint32_t recorded) {
  ListedFile listed{file, recorded, {}, 0, std::nullopt};
  if (!is_file(file)) {
    listed.refusal = detail::invalid_data(fmt::format(
        "disk graph file {} is missing: the snapshot's checksum list names it, so it was there when the snapshot "
        "was saved. Restore the directory from a backup or rebuild the graph from its source.",
        file.string()));
    return listed;
  }
  listed.handle = mapped::FileHandle(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  // If the open fails, fstat is not called, so errno belongs to whichever of the two calls failed.
  if (listed.handle.fd() < 0 || ::fstat(listed.handle.fd(), &status) != 0) {
    listed.refusal = io::io_context("reading", file.string(), io::os_error(errno));
    return listed;
  }
  listed.size = static_cast<std::uint64_t>(status.st_size);
  return listed;
}

// The stored refusal comes first, because a CRC result for a file that was never opened says
// nothing about its bytes. A read error comes next, and only then are the two checksums compared.
std::expected<void, IoError> check_listed(const ListedFile& listed, const std::expected<std::uint32_t, IoError>& crc) {
  if (listed.refusal) return std::unexpected(*listed.refusal);
  if (!crc) return std::unexpected(io::io_context("reading", listed.path.string(), crc.error()));
  if (*crc == listed.recorded) return {};
  return std::unexpected(detail::invalid_data(
      fmt::format("disk graph file {} is damaged: its CRC-32C is {:08x}, but {:08x} was recorded when it was saved",
                  listed.path.string(), *crc, listed.recorded)));
}

// Checks `files` at once, refusing the first (in their order) that fails.
std::expected<void, IoError> check_listed_files(const std::vector<ListedFile>& files) {
  std::vector<Crc32cInput> inputs;
  // Refused files get an input too, of size 0, so that crcs[i] stays the result for files[i].
  for (const ListedFile& listed : files) inputs.push_back(Crc32cInput::of_file(listed.handle.fd(), listed.size));
  const auto crcs = crc32c_in_parallel(inputs);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto ok = check_listed(files[i], crcs[i]); !ok) return ok;
  }
  return {};
}

// A compressed file of the list, whose header tells how much reading it allocates.
bool is_compressed_listing(const std::string& name) { return name.ends_with(".zst"); }

}  // namespace

// The CRC of each chunk is the starting value for the next, so the result does not depend on how
// the reads split the file. An empty file gives 0.
std::expected<std::uint32_t, IoError> file_crc32c(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io::os_error(errno));
  std::vector<std::uint8_t> chunk(kReadChunk);
  std::uint32_t crc = 0;
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    // A read interrupted by a signal has consumed nothing, so it is simply tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // errno is saved before close, which may overwrite it.
      const IoError error = io::os_error(errno);
      ::close(fd);
      return std::unexpected(error);
    }
    if (got == 0) break;
    crc = common::hash::crc32c(std::span(chunk.data(), static_cast<std::size_t>(got)), crc);
  }
  ::close(fd);
  return crc;
}

std::expected<ArrayChecksums, IoError> snapshot_checksums(const fs::path& snapshot_dir) {
  ArrayChecksums sums;
  std::error_code ec;
  fs::recursive_directory_iterator walk(snapshot_dir, ec);
  if (ec) return std::unexpected(io::os_error(ec.value()));
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(ec)) {
    if (ec) return std::unexpected(io::os_error(ec.value()));
    const std::string name = walk->path().filename().string();
    if (walk->is_directory(ec) && (name == kZstCacheDir || name.starts_with('.'))) {
      // `continue` alone would skip just the folder's own entry; the next increment would still go
      // down into it and record the files inside.
      walk.disable_recursion_pending();
      continue;
    }
    if (!is_file(walk->path()) || !read_by_the_load(walk->path(), snapshot_dir)) continue;
    auto crc = file_crc32c(walk->path());
    if (!crc) return std::unexpected(std::move(crc.error()));
    sums.emplace(relative_name(snapshot_dir, walk->path()), *crc);
  }
  return sums;
}

std::expected<void, IoError> record_snapshot_checksums(const fs::path& snapshot_dir) {
  const fs::path meta_file = snapshot_dir / kMetaFile;
  auto text = read_whole(meta_file);
  if (!text) return std::unexpected(std::move(text.error()));
  // With exceptions turned off, malformed text gives a discarded value, which the next test
  // catches. The ordered JSON type keeps the other keys in their places when the file is written
  // back.
  auto meta = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (meta.is_discarded() || !meta.is_object()) {
    return std::unexpected(detail::invalid_data(fmt::format("disk graph metadata {} is not a JSON object", meta_file.string())));
  }
  auto sums = snapshot_checksums(snapshot_dir);
  if (!sums) return std::unexpected(std::move(sums.error()));
  // Replaces a list recorded earlier. The metadata file is not in the list itself, so rewriting it
  // makes none of these checksums stale.
  meta[kArrayChecksumsKey] = *sums;
  const std::string out = meta.dump(2);
  return mapped::write_private_file(meta_file, {reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
}

std::expected<void, IoError> verify_snapshot_files(const fs::path& snapshot_dir, const ArrayChecksums& recorded) {
  std::vector<ListedFile> files;
  for (const auto& [name, expected] : recorded) {
    const fs::path file = snapshot_dir / name;
    // An array may be kept packed beside its name; the array loader checks that form.
    if (is_array_file(file) && is_file(file.string() + ".zst")) continue;
    // An array found in neither form falls through to open_listed, which refuses it as missing.
    if (is_file(file) && is_array_file(file)) continue;
    files.push_back(open_listed(file, expected));
    // Bounds the open descriptors: 600 files to check go in batches of 256, 256 and 88. A failing
    // batch ends the work before later files are opened, and clearing the vector drops its handles
    // before the next batch.
    if (files.size() == kFilesOpenAtOnce) {
      if (auto ok = check_listed_files(files); !ok) return ok;
      files.clear();
    }
  }
  return check_listed_files(files);
}

std::expected<void, IoError> start_snapshot_file_checks(const fs::path& snapshot_dir, ArrayChecksums recorded,
                                                        PendingChecks& pending) {
  ArrayChecksums compressed;
  for (const auto& [name, crc] : recorded) {
    if (is_compressed_listing(name)) compressed.emplace(name, crc);
  }
  // On a failure the whole list is checked again, in the foreground, so that the refusal is the
  // first in list order: if a plain file listed before the damaged compressed one is missing, the
  // plain file is the one named.
  if (auto ok = verify_snapshot_files(snapshot_dir, compressed); !ok) return verify_snapshot_files(snapshot_dir, recorded);
  // The compressed files have just passed, so they are taken out and not read a second time.
  std::erase_if(recorded, [](const auto& listed) { return is_compressed_listing(listed.first); });
  // The check may run after this function has returned, so the lambda owns its copy of the path
  // and the remaining list.
  pending.start([snapshot_dir, rest = std::move(recorded)] { return verify_snapshot_files(snapshot_dir, rest); });
  return {};
}

}  // namespace ombrel::graph::storage::disk
