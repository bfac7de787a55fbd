#pragma once
// The files whose analysis failed for a reason that analysing the same bytes again repeats (not
// audio, a format the decoder cannot read, damage it cannot decode through), kept in
// <library_root>/.cadentia/failed.json so that neither the scan nor the status probe asks for
// them again until the file changes.
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "cadentia/error/cadentia_error.hpp"

namespace tymbra::error {
class TymbraError;
}

namespace cadentia::scan {

namespace cache {
class Cache;
}

// One file that failed, as the scan saw it.
struct FailedFile {
  std::uint64_t size = 0;
  std::int64_t mtime_unix = 0;  // whole seconds since the Unix epoch
  std::string content_hash;
  std::string message;  // the scan report's failure text
  bool operator==(const FailedFile&) const = default;
};

// Relative path ("/" separators) to the file's failure.
using FailedFiles = std::map<std::string, FailedFile>;

// Whether analysing the same bytes again would fail the same way: the file is not audio, its
// format or codec cannot be read, or its audio cannot be decoded. Input faults of the moment
// (a file that cannot be opened) and faults of the analysis itself are retried.
bool fails_lastingly(const tymbra::error::TymbraError& error);

// The remembered failures of `cache`. A missing or unreadable file, one of another analysis
// schema or one that is not the form this writes remembers nothing: the cost is one analysis.
FailedFiles load_failed_files(const cache::Cache& cache);

// Replaces the remembered failures with `files` (removing the file when there are none); the
// errors of atomic_write.
[[nodiscard]] std::expected<void, error::CadentiaError> save_failed_files(const cache::Cache& cache,
                                                                         const FailedFiles& files);

// The remembered failures and their lookups. Immutable, so it may be read from many threads.
class RememberedFailures {
 public:
  explicit RememberedFailures(FailedFiles files);
  // The failure of the file at `relative` when its size and modification time are still those
  // it failed with; null otherwise.
  const FailedFile* unchanged(const std::string& relative, std::uint64_t size, std::int64_t mtime_unix) const;
  // A remembered failure of the content `content_hash`, with the path it was remembered under;
  // null when there is none.
  const FailedFiles::value_type* of_content(std::string_view content_hash) const;

 private:
  FailedFiles files_;
  std::map<std::string, const FailedFiles::value_type*, std::less<>> by_hash_;
};

}  // namespace cadentia::scan
