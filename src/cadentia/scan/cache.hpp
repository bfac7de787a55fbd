#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cadentia/error/cadentia_error.hpp"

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

// Replaces `path` with `bytes` through ".<name>.tmp.<pid>.<seq>" beside it (created
// exclusively, the next sequence number on a clash) and one rename, with fsync before
// and after so the file survives a power cut. The directory must exist. Fails with Cache
// ("no parent dir for {}", "bad file name {}") or Io.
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

  // The record of `content_hash`, nothing when its file does not exist, Io when it cannot
  // be read (or is not UTF-8), Cache when its text is not a record or the hash is not a
  // content hash.
  [[nodiscard]] std::expected<std::optional<record::AnalysisRecord>, error::CadentiaError> load_record(
      std::string_view content_hash) const;
  // Stores `record` under its own source's content hash, creating the folders first.
  [[nodiscard]] std::expected<void, error::CadentiaError> save_record(const record::AnalysisRecord& record) const;
  // Writes index.json with the fingerprint of `entries`, creating the folders first.
  [[nodiscard]] std::expected<void, error::CadentiaError> save_index(const IndexEntries& entries) const;
  // Reads index.json: an absent file is an empty index; Io when unreadable; Cache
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
