// The inventory brought in line with the clones found on disk when a workspace starts.
#include <sys/stat.h>

#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "common/text/utf8.hpp"
#include "vireo/server/workspace/detail/workspace_inner.hpp"
#include "vireo/server/workspace/iso_time.hpp"
#include "vireo/server/workspace/workspace.hpp"

namespace vireo::server::workspace {
namespace {

namespace fs = std::filesystem;

struct NamedDirectory {
  std::string name;  // the folder's name, invalid UTF-8 replaced
  fs::path path;
};

// The folders in `dir` (links followed) whose names do not begin with ".", in the listing's order.
// Entries that cannot be read are passed over; failing to list `dir` is the error.
std::expected<std::vector<NamedDirectory>, std::string> visible_subdirectories(const fs::path& dir) {
  std::error_code error;
  fs::directory_iterator listing(dir, error);
  if (error) return std::unexpected(error.message());
  std::vector<NamedDirectory> found;
  for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
    std::error_code unreadable;
    if (!listing->is_directory(unreadable)) continue;
    std::string name = common::text::lossy_utf8(listing->path().filename().native());
    if (!name.starts_with('.')) found.push_back(NamedDirectory{std::move(name), listing->path()});
  }
  return found;
}

// Every clone "<owner>/<name>" under `repos`, with its folder; none when `repos` is no folder.
std::expected<std::map<std::string, fs::path>, std::string> clones_under(const fs::path& repos) {
  std::map<std::string, fs::path> clones;
  std::error_code error;
  if (!fs::is_directory(repos, error)) return clones;
  const auto owners = visible_subdirectories(repos);
  if (!owners) return std::unexpected(owners.error());
  for (const auto& owner : *owners) {
    const auto repositories = visible_subdirectories(owner.path);
    if (!repositories) return std::unexpected(repositories.error());
    for (const auto& repository : *repositories) clones.emplace(owner.name + "/" + repository.name, repository.path);
  }
  return clones;
}

std::optional<std::chrono::sys_seconds> modification_time(const fs::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::chrono::sys_seconds(std::chrono::seconds(info.st_mtim.tv_sec));
}

}  // namespace

std::expected<void, std::string> Workspace::reconcile_inventory() const {
  std::lock_guard lock(inner_->inventory_mutex);
  Inventory inventory = load_inventory_unlocked();
  const auto clones = clones_under(effective_root() / "repos");
  if (!clones) return std::unexpected(clones.error());
  for (const auto& [name, path] : *clones) {
    if (inventory.contains(name)) continue;
    const auto modified = modification_time(path);
    const std::string time = format_iso(modified ? *modified : std::chrono::floor<std::chrono::seconds>(inner_->now()));
    inventory.emplace(name, first_record(time));
  }
  for (auto& [name, entry] : inventory) {
    if (!clones->contains(name)) entry.stale = true;
  }
  return save_inventory_unlocked(inventory);
}

}  // namespace vireo::server::workspace
