#pragma once
// Source roots opened once and files below them opened from the root's descriptor, with no
// symbolic link followed on the way: what a path named at the start of a call leads to cannot
// be swapped for a link out of the root while the call runs, and a root's own path swapped for
// a link after it was opened leads nowhere.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace common::fs {
class RegularFile;
}

namespace vireo::server::source {

// An open descriptor, closed on destruction. Move-only.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept;
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  int get() const { return fd_; }
  // Gives the descriptor up to the caller, who then closes it.
  int release();

 private:
  int fd_ = -1;
};

// How a path below a folder is resolved: by the kernel's confined resolution (openat2), or a
// component at a time where the kernel lacks it.
enum class Resolution { kKernel, kSteps };

// Opens `relative` below the open folder `dir` with `flags`, refusing a symbolic link at every
// component (the last one too) and every ".." or absolute part, so that what opens lies beneath
// `dir`. An empty `relative` opens `dir` itself again. Fails with the system's error (ELOOP or
// ENOTDIR where a link stood, EXDEV for a path that would leave `dir`).
[[nodiscard]] std::expected<Descriptor, std::error_code> open_beneath(int dir, const std::filesystem::path& relative,
                                                                      int flags);
// As open_beneath(), resolved the way `resolution` names; a test runs both.
[[nodiscard]] std::expected<Descriptor, std::error_code> open_beneath(int dir, const std::filesystem::path& relative,
                                                                      int flags, Resolution resolution);

// The regular file at `relative` below the open folder `dir`, opened as open_beneath() opens
// (its folder first, then the file from it), the file refused as common::fs::RegularFile
// refuses what is not a regular file. An empty `relative` names `dir` itself, a folder.
[[nodiscard]] std::expected<common::fs::RegularFile, std::error_code> open_file_beneath(
    int dir, const std::filesystem::path& relative);

// A source root open for the process: its folder (readable; list it through a descriptor of its
// own from open_beneath(), as a shared one shares its position) and its canonical path.
struct ConfinedRoot {
  Descriptor folder;
  std::filesystem::path canonical;
};

// Canonicalises `root` (a link in the configured path is taken there, once) and opens that
// canonical folder with no link on its way, so the descriptor is the folder the canonical path
// named. Nothing when the root is missing, unreadable, not a folder or swapped in between.
[[nodiscard]] std::optional<ConfinedRoot> open_confined_root(const std::string& root);

using HeldRoot = std::shared_ptr<const ConfinedRoot>;

// The source root `root` (the text it was configured with) held for the life of the process:
// opened by open_confined_root() the first time it is asked for, then that same folder at every
// later call, wherever its path leads by then. Nothing while it cannot be opened; it is tried
// again at the next call. Thread-safe.
[[nodiscard]] HeldRoot held_root(const std::string& root);

// Opens `root` anew, as it is configured now (a workspace root activated, the server's roots at
// start), and holds that folder in place of what was held under the same text, which calls
// already running keep. Nothing, and nothing held, when it cannot be opened. Thread-safe.
HeldRoot hold_root(const std::string& root);
// hold_root() of `root` under the text the source-roots providers give it (lossy UTF-8).
HeldRoot hold_root_at(const std::filesystem::path& root);

// held_root() of each root that opens, in order.
[[nodiscard]] std::vector<HeldRoot> held_roots(const std::vector<std::string>& roots);

// The canonical paths of `roots`, in order.
[[nodiscard]] std::vector<std::filesystem::path> canonical_paths_of(const std::vector<HeldRoot>& roots);

// The root of `roots` that `canonical` (a canonical path) lies in, and the path below it;
// nothing when it lies in none.
struct Beneath {
  const ConfinedRoot* root = nullptr;  // never null; one of `roots`, living as long
  std::filesystem::path relative;      // empty for the root itself
};
[[nodiscard]] std::optional<Beneath> beneath_any(const std::filesystem::path& canonical,
                                                 const std::vector<HeldRoot>& roots);

}  // namespace vireo::server::source
