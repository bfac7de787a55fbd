/*
 * Opens files and folders below an open directory without following symbolic links, and keeps the
 * configured source roots open for the process. open_beneath() checks the path's text, resolves it
 * through openat2 or one component at a time, and passes what opened to refuse_link().
 * open_confined_root() uses it from "/" down, and held_root() and hold_root() share one map of the
 * results under a mutex. beneath_any() turns a canonical path into the root and relative path that
 * open_beneath() needs.
 */
#include "vireo/server/source/confined_root.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "common/fs/read_file.hpp"
#include "common/text/utf8.hpp"
#include "vireo/server/source/roots.hpp"
#include "vireo/server/workspace/is_within.hpp"

namespace vireo::server::source {
namespace {

namespace fs = std::filesystem;

std::error_code error_of(int code) { return {code, std::system_category()}; }

// Cleared once the kernel answers that it has no openat2 (too old, or a sandbox that filters it).
std::atomic<bool> kernel_resolves{true};

// Whether `relative` names a place below its folder by its text alone: relative, no "..".
bool stays_below(const fs::path& relative) {
  // openat() ignores its directory argument for an absolute name, so such a path would escape
  // `dir` in open_by_steps().
  if (relative.has_root_path()) return false;
  for (const auto& component : relative) {
    // Judged without looking at the disk, so "a/../b" is refused too, though it would end below
    // the folder.
    if (component == "..") return false;
  }
  return true;
}

// An O_PATH open of a link's own name hands back the link itself: refused like any other link.
std::expected<Descriptor, std::error_code> refuse_link(Descriptor opened, int flags) {
  // Without O_PATH the O_NOFOLLOW given by both resolvers already fails on a final link, so only
  // O_PATH opens need the fstat.
  if ((flags & O_PATH) == 0) return opened;
  struct stat info {};
  if (::fstat(opened.get(), &info) != 0) return std::unexpected(error_of(errno));
  if (S_ISLNK(info.st_mode)) return std::unexpected(error_of(ELOOP));
  return opened;
}

std::expected<Descriptor, std::error_code> open_by_kernel(int dir, const fs::path& relative, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  // O_NOFOLLOW covers the last component only; RESOLVE_NO_SYMLINKS extends the refusal to the ones
  // before it.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  // openat2 fails on an empty name, while "." opens `dir` again as a descriptor with its own read
  // position.
  const char* name = relative.empty() ? "." : relative.c_str();
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dir, name, &how, sizeof how);
    if (fd >= 0) return Descriptor(static_cast<int>(fd));
    // EINTR and EAGAIN are passing conditions (a signal, or a rename racing with the lookup), so
    // the same call is repeated.
    if (errno != EINTR && errno != EAGAIN) return std::unexpected(error_of(errno));
  }
}

// One component at a time, each folder opened from the one before with O_NOFOLLOW: a link at
// any step fails the open instead of being followed.
std::expected<Descriptor, std::error_code> open_by_steps(int dir, const fs::path& relative, int flags) {
  std::vector<fs::path> names;
  for (const auto& component : relative) {
    // Path iteration yields an empty component for a trailing slash, so "a/./b/" is reduced to "a"
    // and "b".
    if (!component.empty() && component != ".") names.push_back(component);
  }
  if (names.empty()) names.emplace_back(".");
  std::optional<Descriptor> folder;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const int from = folder ? folder->get() : dir;
    // O_PATH needs no read permission on a folder that is merely passed through, and O_DIRECTORY
    // with O_NOFOLLOW makes a link fail here.
    const int fd = ::openat(from, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(error_of(errno));
    // Closes the parent folder, which is no longer needed once its child is open.
    folder.emplace(fd);
  }
  // The caller's flags apply to the last component alone; for a single name `folder` is empty and
  // the open starts at `dir`.
  const int fd = ::openat(folder ? folder->get() : dir, names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error_of(errno));
  return Descriptor(fd);
}

}  // namespace

Descriptor::Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int Descriptor::release() { return std::exchange(fd_, -1); }

std::expected<Descriptor, std::error_code> open_beneath(int dir, const fs::path& relative, int flags,
                                                        Resolution resolution) {
  if (!stays_below(relative)) return std::unexpected(error_of(EXDEV));
  auto opened = resolution == Resolution::kKernel ? open_by_kernel(dir, relative, flags)
                                                  : open_by_steps(dir, relative, flags);
  if (!opened) return opened;
  return refuse_link(std::move(*opened), flags);
}

std::expected<Descriptor, std::error_code> open_beneath(int dir, const fs::path& relative, int flags) {
  if (kernel_resolves.load(std::memory_order_relaxed)) {
    auto opened = open_beneath(dir, relative, flags, Resolution::kKernel);
    // Older container sandboxes answer a system call they filter with EPERM.
    if (opened || (opened.error().value() != ENOSYS && opened.error().value() != EPERM)) return opened;
    // ENOSYS holds for the whole process, so later calls go straight to the steps. EPERM may
    // concern this path alone, so it falls back for this call and leaves the flag set. Relaxed
    // order is enough because the flag guards no other data.
    if (opened.error().value() == ENOSYS) kernel_resolves.store(false, std::memory_order_relaxed);
  }
  return open_beneath(dir, relative, flags, Resolution::kSteps);
}

std::expected<common::fs::RegularFile, std::error_code> open_file_beneath(int dir, const fs::path& relative) {
  using common::fs::Links;
  using common::fs::RegularFile;
  if (relative.empty()) return RegularFile::open_at(dir, ".", Links::kRefuse);
  if (!relative.has_parent_path()) return RegularFile::open_at(dir, relative, Links::kRefuse);
  // For "a/b/c.txt" this opens "a/b", and the file is then opened by its bare name from that
  // descriptor, so the folders are not looked up a second time.
  const auto folder = open_beneath(dir, relative.parent_path(), O_PATH | O_DIRECTORY);
  if (!folder) return std::unexpected(folder.error());
  return RegularFile::open_at(folder->get(), relative.filename(), Links::kRefuse);
}

std::optional<ConfinedRoot> open_confined_root(const std::string& root) {
  // Links in the configured path are resolved here, so a link met by the open below was put there
  // afterwards and makes it fail.
  auto canonical = canonical_path(root);
  if (!canonical) return std::nullopt;
  const int top = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return std::nullopt;
  const Descriptor slash(top);
  // relative_path() drops the leading "/" that stays_below() would refuse: "/srv/code" is opened
  // as "srv/code" from "/". O_RDONLY instead of O_PATH leaves the folder readable.
  auto folder = open_beneath(slash.get(), canonical->relative_path(), O_RDONLY | O_DIRECTORY);
  if (!folder) return std::nullopt;
  return ConfinedRoot{std::move(*folder), std::move(*canonical)};
}

namespace {

// The roots held by the texts they were configured with. A root opened by its path at each call
// would follow that path wherever it was moved to lead, a link out included; held, the root
// stays the folder that was configured.
struct HeldRoots {
  std::mutex mutex;
  std::map<std::string, HeldRoot, std::less<>> held;  // guarded by mutex
};

HeldRoots& held_by_text() {
  static HeldRoots roots;
  return roots;
}

}  // namespace

HeldRoot held_root(const std::string& root) {
  HeldRoots& roots = held_by_text();
  // Held across the open as well, so two first callers with the same text get the same folder.
  const std::lock_guard lock(roots.mutex);
  if (const auto found = roots.held.find(root); found != roots.held.end()) return found->second;
  auto confined = open_confined_root(root);
  if (!confined) return nullptr;
  auto opened = std::make_shared<const ConfinedRoot>(std::move(*confined));
  roots.held.emplace(root, opened);
  return opened;
}

HeldRoot hold_root(const std::string& root) {
  // Opened before the lock is taken, so a slow file system does not hold up callers asking for
  // other roots.
  auto confined = open_confined_root(root);
  HeldRoots& roots = held_by_text();
  const std::lock_guard lock(roots.mutex);
  if (!confined) {
    // Drops the map's reference only; the folder stays open until the last HeldRoot to it is gone.
    roots.held.erase(root);
    return nullptr;
  }
  auto opened = std::make_shared<const ConfinedRoot>(std::move(*confined));
  // emplace() would keep an existing entry; the new folder has to replace it.
  roots.held.insert_or_assign(root, opened);
  return opened;
}

HeldRoot hold_root_at(const fs::path& root) { return hold_root(common::text::lossy_utf8(root.native())); }

std::vector<HeldRoot> held_roots(const std::vector<std::string>& roots) {
  std::vector<HeldRoot> opened;
  for (const auto& root : roots) {
    // Roots that do not open are left out, so positions in the result need not match those in
    // `roots`.
    if (auto confined = held_root(root)) opened.push_back(std::move(confined));
  }
  return opened;
}

std::vector<fs::path> canonical_paths_of(const std::vector<HeldRoot>& roots) {
  std::vector<fs::path> paths;
  paths.reserve(roots.size());
  for (const auto& root : roots) paths.push_back(root->canonical);
  return paths;
}

std::optional<Beneath> beneath_any(const fs::path& canonical, const std::vector<HeldRoot>& roots) {
  for (const auto& root : roots) {
    // The first root that contains the path wins: with "/a" listed before "/a/b", the path
    // "/a/b/c" gives root "/a" and "b/c".
    if (!workspace::is_within(canonical, root->canonical)) continue;
    fs::path relative = canonical.lexically_relative(root->canonical);
    // lexically_relative() gives "." for the root itself, which Beneath represents as an empty
    // path.
    if (relative == ".") relative.clear();
    return Beneath{root.get(), std::move(relative)};
  }
  return std::nullopt;
}

}  // namespace vireo::server::source
