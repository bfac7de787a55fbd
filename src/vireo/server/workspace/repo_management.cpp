// The repo_management tool's work: the idle sweep, and the list, activation, refresh and
// deletion of a github workspace's clones.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/text/debug_text.hpp"
#include "vireo/server/workspace/detail/workspace_inner.hpp"
#include "vireo/server/workspace/iso_time.hpp"
#include "vireo/server/workspace/workspace.hpp"

namespace vireo::server::workspace {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::sys_seconds;

constexpr std::int64_t kSecondsPerHour = 3600;

// The two parts of an "org/repo" name.
struct RepoName {
  std::string_view org;
  std::string_view repo;
};

// The parts of `name` when it has exactly one slash and neither part is empty, "." or "..". The
// sweep checks the names it reads back the same way, so that no name can reach outside its own
// clone folder (an empty owner would name a whole owner folder).
std::optional<RepoName> split_repo_name(std::string_view name) {
  const auto slash = name.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const RepoName parts{name.substr(0, slash), name.substr(slash + 1)};
  const auto usable = [](std::string_view part) {
    return !part.empty() && part != "." && part != ".." && part.find('/') == std::string_view::npos;
  };
  if (!usable(parts.org) || !usable(parts.repo)) return std::nullopt;
  return parts;
}

bool plain_name_part(std::string_view part) {
  return std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

// The parts of a name an agent gave, or the text that refuses it.
std::expected<RepoName, std::string> validate_repo_name(std::string_view name) {
  const auto parts = split_repo_name(name);
  if (!parts) {
    return std::unexpected(fmt::format("Invalid repo name {}. Expected 'org/repo' (exactly one slash).",
                                       common::text::debug_quoted(name)));
  }
  if (!plain_name_part(parts->org) || !plain_name_part(parts->repo)) {
    return std::unexpected(fmt::format("Invalid repo name {}. Letters/digits/dots/hyphens/underscores only.",
                                       common::text::debug_quoted(name)));
  }
  return *parts;
}

fs::path clone_dir_of(const fs::path& base, const RepoName& parts) {
  return base / "repos" / std::string(parts.org) / std::string(parts.repo);
}

// Whether something is at `path`, links followed; unreadable metadata counts as nothing.
bool exists_following_links(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// The first whole second at which an access is recent enough to keep its clone, `days` before
// `now`; absent when that reaches back before 1970, where no timestamp lies, so nothing is idle.
// Computed in seconds, since a long window overflows the clock's own unit.
std::optional<sys_seconds> idle_cutoff(std::chrono::system_clock::time_point now, std::uint32_t days) {
  const seconds window(static_cast<std::int64_t>(days) * kSecondsPerDay);
  if (window > std::chrono::floor<seconds>(now.time_since_epoch())) return std::nullopt;
  return std::chrono::ceil<seconds>(now - window);
}

// A clone is idle when its last access lies before the cutoff; a timestamp that does not parse
// counts as 1970-01-01T00:00:00.
bool is_idle(const InventoryEntry& entry, sys_seconds cutoff) {
  return parse_iso(entry.last_accessed).value_or(sys_seconds{}) < cutoff;
}

// How long ago `last_accessed` was at `now`.
std::string age_text(const std::string& last_accessed, sys_seconds now) {
  const auto then = parse_iso(last_accessed);
  if (!then) return "unknown";
  const std::int64_t age = std::max<std::int64_t>(0, (now - *then).count());
  if (age < kSecondsPerHour) return "just now";
  if (age < kSecondsPerDay) return fmt::format("{}h ago", age / kSecondsPerHour);
  return fmt::format("{}d ago", age / kSecondsPerDay);
}

std::string list_line(const std::string& name, const InventoryEntry& entry, bool active, sys_seconds now) {
  const std::string info = fmt::format("{} access{}, last {}", entry.access_count, entry.access_count == 1 ? "" : "es",
                                       age_text(entry.last_accessed, now));
  if (entry.stale) {
    return fmt::format("  {}  [STALE \u2014 re-fetch with repo_management('{}')]  ({})", name, name, info);
  }
  return fmt::format("  {}{}  ({})", name, active ? " [active]" : "", info);
}

// Whether `dir` can be listed and holds no entry but hidden ones; entries that cannot be read
// are not counted.
bool holds_only_hidden(const fs::path& dir) {
  std::error_code error;
  fs::directory_iterator listing(dir, error);
  if (error) return false;
  for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
    if (!listing->path().filename().native().starts_with('.')) return false;
  }
  return true;
}

}  // namespace

std::string Workspace::repo_management(const std::optional<std::string>& name, bool delete_repo, bool update,
                                       bool force_rebuild, const std::optional<RevsRequest>& revs) const {
  const auto swept = sweep_idle(active_repo_name());
  const std::string notice =
      swept.empty() ? std::string()
                    : fmt::format("[Swept {} idle repo(s) (>{}d): {}]\n\n", swept.size(), stale_after_days(),
                                  fmt::join(swept, ", "));
  if (update) return notice + refresh_active(force_rebuild, revs);
  if (!name) return notice + list_repos();
  const auto parts = validate_repo_name(*name);
  if (!parts) return notice + parts.error();
  if (delete_repo) return notice + delete_clone(*name, clone_dir_of(effective_root(), *parts));
  auto activated = activate(*name, force_rebuild, revs, Activate{});
  if (!activated) return notice + "activate failed: " + activated.error().display();
  return notice + *activated;
}

// Marks stale, and removes the clone of, every entry idle past the cutoff other than the active
// one, holding the inventory lock throughout; the names swept, in inventory order. Failures to
// remove or to save are passed over: the entry is still marked and named.
std::vector<std::string> Workspace::sweep_idle(const std::optional<std::string>& active) const {
  std::lock_guard lock(inner_->inventory_mutex);
  Inventory inventory = load_inventory_unlocked();
  std::vector<std::string> swept;
  const auto cutoff = idle_cutoff(inner_->now(), stale_after_days());
  if (!cutoff) return swept;
  const fs::path base = effective_root();
  for (auto& [name, entry] : inventory) {
    if (entry.stale || active == name || !is_idle(entry, *cutoff)) continue;
    const auto parts = split_repo_name(name);
    if (!parts) continue;
    // remove_all takes a link at the clone's place away as a link, never entering its target.
    if (const fs::path dir = clone_dir_of(base, *parts); exists_following_links(dir)) {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
    entry.stale = true;
    swept.push_back(name);
  }
  if (!swept.empty()) {
    (void)save_inventory_unlocked(inventory);
    prune_empty_org_dirs(inventory);
  }
  return swept;
}

std::string Workspace::refresh_active(bool force_rebuild, const std::optional<RevsRequest>& revs) const {
  std::optional<std::string> name;
  std::optional<fs::path> root;
  {
    std::shared_lock lock(inner_->state_mutex);
    name = inner_->state.active_name;
    root = inner_->state.active_root;
  }
  if (!name) return "No active repository. Call repo_management('org/repo') first.";
  // A repository last built with revisions is refreshed with the same request.
  const auto wanted = revs ? revs : last_built_revs(*name);
  auto refreshed = activate(*name, force_rebuild, wanted, Refresh{std::move(root)});
  if (!refreshed) return "update failed: " + refreshed.error().display();
  return std::move(*refreshed);
}

std::string Workspace::delete_clone(const std::string& name, const fs::path& dir) const {
  bool removed = false;
  if (exists_following_links(dir)) {
    std::error_code error;
    fs::remove_all(dir, error);
    if (error) return "delete failed: failed to remove repo dir";
    removed = true;
  }
  {
    std::lock_guard lock(inner_->inventory_mutex);
    Inventory inventory = load_inventory_unlocked();
    if (const auto found = inventory.find(name); found != inventory.end()) {
      found->second.stale = true;
      (void)save_inventory_unlocked(inventory);
    }
    prune_empty_org_dirs(inventory);
  }
  if (!removed) return fmt::format("Nothing to delete \u2014 '{}' not found.", name);
  std::unique_lock lock(inner_->state_mutex);
  auto& state = inner_->state;
  if (state.active_name != name) return "Deleted repo.";
  // The activation ids and the counter stay, so request numbers never repeat.
  state.active_name.reset();
  state.active_root.reset();
  state.active_build.reset();
  return "Deleted repo. Active repo cleared.";
}

std::string Workspace::list_repos() const {
  const Inventory inventory = load_inventory();
  if (inventory.empty()) return "No repos cloned yet. Call repo_management('org/repo') to clone one.";
  const auto active = active_repo_name();
  const auto now = std::chrono::floor<seconds>(inner_->now());
  std::vector<std::string> live;
  std::vector<std::string> stale;
  for (const auto& [name, entry] : inventory) {
    (entry.stale ? stale : live).push_back(list_line(name, entry, active == name, now));
  }
  std::string body;
  if (!live.empty()) body = fmt::format("{} live repo(s):\n{}", live.size(), fmt::join(live, "\n"));
  if (!stale.empty()) {
    if (!body.empty()) body += "\n\n";
    body += fmt::format("{} stale repo(s):\n{}", stale.size(), fmt::join(stale, "\n"));
  }
  return body;
}

void Workspace::prune_empty_org_dirs(const Inventory& inventory) const {
  const auto holds_known_clone = [&](const fs::path& org) {
    const std::string prefix = org.filename().string() + "/";
    return std::ranges::any_of(inventory, [&](const auto& entry) { return !entry.second.stale && entry.first.starts_with(prefix); });
  };
  std::error_code error;
  fs::directory_iterator listing(effective_root() / "repos", error);
  if (error) return;
  // Collected first, so that no removal runs under the open listing.
  std::vector<fs::path> empty;
  for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
    std::error_code unreadable;
    if (listing->is_directory(unreadable) && holds_only_hidden(listing->path()) && !holds_known_clone(listing->path())) {
      empty.push_back(listing->path());
    }
  }
  for (const auto& dir : empty) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
}

}  // namespace vireo::server::workspace
