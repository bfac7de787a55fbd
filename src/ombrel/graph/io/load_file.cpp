#include "ombrel/graph/io/load_file.hpp"

#include <sys/stat.h>

#include <array>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/fs/read_file.hpp"
#include "common/text/display_path.hpp"
#include "ombrel/graph/io/disk/directory_loader.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/wal_guard.hpp"

namespace ombrel::graph::io {
namespace {

// The file is read through its descriptor, a section at a time, never mapped: a file replaced
// or cut short while it is read gives fewer or other bytes, which the checks of the load
// refuse, where a mapping of it would end the process on the first page past the new end.
std::expected<SharedGraph, IoError> load_source(const FileSource& file, const std::string& shown,
                                                const LoadOptions& options) {
  std::array<std::uint8_t, 4> magic{};
  if (file.size() < magic.size()) {
    return std::unexpected(io_error(
        IoKind::InvalidData,
        fmt::format("'{}' is too small to be a valid ombrel file: it holds {} bytes", shown, file.size())));
  }
  if (auto read = file.read_at(0, magic); !read) return std::unexpected(std::move(read.error()));
  auto label = portable_container_format(magic, fmt::format("'{}'", shown));
  if (!label) return std::unexpected(std::move(label.error()));
  // Every declared size is checked before it is reserved; what still cannot be had (a process
  // under an address-space limit) ends this load with an error, never the process.
  try {
    return load_portable_container(file, *label, options);
  } catch (const std::bad_alloc&) {
    return std::unexpected(io_error(
        IoKind::OutOfMemory, fmt::format("loading '{}' ran out of memory; nothing of it was loaded", shown)));
  }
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

  auto file = common::fs::RegularFile::open(path, common::fs::Links::kFollow);
  if (!file && file.error() == common::fs::not_regular_file()) {
    return std::unexpected(io_error(IoKind::InvalidInput, fmt::format("not a regular file: {}", shown)));
  }
  if (!file) return std::unexpected(io_context("opening", shown, os_error(file.error().value())));
  const auto opened = file->info();
  if (!opened) return std::unexpected(io_context("reading the metadata of", shown, os_error(opened.error().value())));
  auto loaded = load_source(FileSource(*file, static_cast<std::uint64_t>(opened->st_size), shown), shown, options);
  // The file as it was opened, so that a save over it notices another process replacing it.
  if (loaded && *loaded != nullptr) {
    (*loaded)->portable_source = dir_graph::PortableSource{
        path, static_cast<std::uint64_t>(opened->st_size), static_cast<std::uint64_t>(opened->st_dev),
        static_cast<std::uint64_t>(opened->st_ino), opened->st_mtim.tv_sec, static_cast<std::uint32_t>(opened->st_mtim.tv_nsec)};
  }
  return loaded;
}

std::string load_refusal_text(const std::filesystem::path& path, const IoError& error) {
  const std::string shown = common::text::display_path(path);
  std::string message = error.message();
  if (message.find(shown) != std::string::npos) return message;
  return fmt::format("cannot load '{}': {}", shown, message);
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
