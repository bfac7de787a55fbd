#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace common::fs {

class RegularFile;

// Name of the temporary file for creation attempt `attempt` (0 first); an attempt
// is repeated with the next number when the name is already taken.
using TempNameFn = std::function<std::string(unsigned attempt)>;

// Whether a replacement must survive a power cut (fsync before and after the rename).
enum class Durability { kBestEffort, kDurable };

// A new temporary file beside the file it will replace. It is created exclusively
// and never through a symbolic link, so a stale or planted entry of the same name is
// skipped rather than reused. Removed on destruction unless committed. Move-only.
class PendingFile {
 public:
  // Creates the file in `dir` under the first free name `names` yields (at most 1000
  // attempts); fails with the platform's error.
  [[nodiscard]] static std::expected<PendingFile, std::error_code> create(const std::filesystem::path& dir,
                                                                          const TempNameFn& names);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  const std::filesystem::path& path() const { return path_; }
  // Appends all of `bytes`.
  [[nodiscard]] std::expected<void, std::error_code> write_all(std::span<const std::uint8_t> bytes);
  // Appends the whole content of `source` from its start, copied inside the kernel where the
  // file systems allow; returns the number of bytes copied.
  [[nodiscard]] std::expected<std::uint64_t, std::error_code> write_from(const RegularFile& source);
  // Sets the file's permission bits to `mode` (the process umask does not apply).
  [[nodiscard]] std::expected<void, std::error_code> set_permissions(mode_t mode);
  // Flushes the contents to stable storage.
  [[nodiscard]] std::expected<void, std::error_code> sync();
  // Closes the file and renames it over `target`; with kDurable the directory entry is
  // flushed as well. After success the temporary name no longer exists.
  [[nodiscard]] std::expected<void, std::error_code> commit(const std::filesystem::path& target,
                                                            Durability durability);
  // As commit, but never replaces anything: when `target` names an entry already (a link
  // included), fails with file_exists and the file stays pending, so it may be committed under
  // another name or dropped.
  [[nodiscard]] std::expected<void, std::error_code> commit_new(const std::filesystem::path& target,
                                                                Durability durability);

 private:
  PendingFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  void discard();
  std::expected<void, std::error_code> close_for_commit();
  void committed(const std::filesystem::path& target, Durability durability);

  int fd_ = -1;  // -1 once closed
  std::filesystem::path path_;
  bool committed_ = false;
};

// Which step of replace_file failed, with the temporary file's name.
struct ReplaceError {
  enum class Step { kCreate, kWrite, kRename };
  Step step;
  std::error_code code;
  std::filesystem::path temp_path;  // empty when no temporary file was created
};

// Replaces `target` with `bytes` through a temporary file in the same directory named
// by `names`, then one rename; readers see the old or the new file whole. On failure
// the temporary file is removed and the target is untouched.
[[nodiscard]] std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target,
                                                             std::span<const std::uint8_t> bytes,
                                                             const TempNameFn& names, Durability durability);
[[nodiscard]] std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target,
                                                             std::string_view bytes, const TempNameFn& names,
                                                             Durability durability);

}  // namespace common::fs
