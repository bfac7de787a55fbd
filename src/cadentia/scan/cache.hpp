#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cadentia/error/cadentia_error.hpp"
#include "common/fs/read_file.hpp"

namespace cadentia::record {
struct AnalysisRecord;
}

namespace cadentia::scan::cache {

// What the scan last saw of one file.
struct IndexEntry {
  std::uint64_t size = 0;
  std::int64_t mtime_unix = 0;  // whole seconds since the Unix epoch
  std::string content_hash;     // names the file's record
  bool operator==(const IndexEntry&) const = default;
};

// Relative path ("/" separators) to entry, in byte order of the path.
using IndexEntries = std::map<std::string, IndexEntry>;

// The parsed index.json.
struct IndexFile {
  std::optional<std::string> scan_fingerprint;
  IndexEntries entries;
};

// Whether `text` is a content hash: exactly 64 lower-case hexadecimal digits. Only such
// hashes ever become part of a path.
bool is_content_hash(std::string_view text);

// The BLAKE3 digest (hex) of every entry's "path|size|mtime\n", in key order.
std::string scan_fingerprint(const IndexEntries& entries);

// The UTF-8 text of a cache file, read without waiting on a FIFO and, unless `links` says so,
// without following a link at its name. Fails with Io "cannot read {path}: {reason}": the
// system's text, "not a regular file" or "stream did not contain valid UTF-8" (code
// illegal_byte_sequence).
[[nodiscard]] std::expected<std::string, error::CadentiaError> read_cache_text(
    const std::filesystem::path& path, common::fs::Links links = common::fs::Links::kRefuse);

// Replaces `path` with `bytes` through ".<name>.tmp.<pid>.<seq>" beside it (created
// exclusively, the next sequence number on a clash) and one rename, with fsync before
// and after so the file survives a power cut. The directory must exist. Fails with Cache
// ("no parent dir for {}", "bad file name {}") or Io ("cannot write {path}: {reason}").
[[nodiscard]] std::expected<void, error::CadentiaError> atomic_write(const std::filesystem::path& path,
                                                                     std::string_view bytes);

// One library's cache folder, <library_root>/.cadentia. Holds only the path; creating
// one touches nothing on disk. Callers serialise writes to one file.
class Cache {
 public:
  explicit Cache(const std::filesystem::path& library_root) : dir_(library_root / ".cadentia") {}

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path index_path() const { return dir_ / "index.json"; }
  std::filesystem::path analysis_dir() const { return dir_ / "analysis"; }
  // analysis/<content_hash>.json; the hash is used as given.
  std::filesystem::path record_path(std::string_view content_hash) const;

  // Creates the cache folder and its analysis folder and checks that files can be created in
  // both, so a scan fails before it analyses anything; Io naming the folder otherwise.
  [[nodiscard]] std::expected<void, error::CadentiaError> check_writable() const;
  // Removes the temporary files atomic_write left in the cache folder and its analysis folder
  // when its process was killed before the rename, once they are a minute old.
  void sweep_dead_writer_temps() const;
  // The record of `content_hash`, nothing when its file does not exist, Io naming the file
  // when it cannot be read (or is not a regular file, or not UTF-8), Cache when its text is
  // not a record or the hash is not a content hash. Cache files are read without following
  // links and without waiting on a FIFO.
  [[nodiscard]] std::expected<std::optional<record::AnalysisRecord>, error::CadentiaError> load_record(
      std::string_view content_hash) const;
  // Stores `record` under its own source's content hash, creating the folders first.
  [[nodiscard]] std::expected<void, error::CadentiaError> save_record(const record::AnalysisRecord& record) const;
  // Writes index.json with the fingerprint of `entries`, creating the folders first.
  [[nodiscard]] std::expected<void, error::CadentiaError> save_index(const IndexEntries& entries) const;
  // Reads index.json: an absent file is an empty index; Io as load_record; Cache
  // "index.json: {}" when damaged. Entries whose content hash is not a content hash are
  // dropped, so they never name a file.
  [[nodiscard]] std::expected<IndexFile, error::CadentiaError> load_index_file() const;
  // The index's scan fingerprint; nothing when the index is absent or carries none. Fails
  // as load_index_file does.
  [[nodiscard]] std::expected<std::optional<std::string>, error::CadentiaError> load_scan_fingerprint() const;

 private:
  std::filesystem::path dir_;
};

}  // namespace cadentia::scan::cache
