// The workspace's inventory file: where it is, reading, replacing, and the records of
// activations and builds.
#include <unistd.h>

#include <fmt/format.h>

#include "common/fs/pending_file.hpp"
#include "common/fs/read_file.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/workspace/detail/workspace_inner.hpp"
#include "vireo/server/workspace/iso_time.hpp"
#include "vireo/server/workspace/workspace.hpp"

namespace vireo::server::workspace {
namespace {

namespace fs = std::filesystem;

// Names for the temporary file beside `target`: ".inventory.json.tmp.<pid>", then numbered.
common::fs::TempNameFn inventory_temp_names(const fs::path& target) {
  // The process id keeps two processes saving at once from starting with the same name. For
  // inventory.json in process 42, attempt 0 gives ".inventory.json.tmp.42" and attempt 1 gives
  // ".inventory.json.tmp.42.1".
  std::string base = fmt::format(".{}.tmp.{}", target.filename().string(), ::getpid());
  return [base = std::move(base)](unsigned attempt) {
    return attempt == 0 ? base : fmt::format("{}.{}", base, attempt);
  };
}

std::expected<void, std::string> replace_inventory_file(const fs::path& target, std::string_view bytes) {
  const auto replaced =
      common::fs::replace_file(target, bytes, inventory_temp_names(target), common::fs::Durability::kDurable);
  if (!replaced) {
    return std::unexpected(fmt::format("failed to write {}: {}", target.string(), replaced.error().code.message()));
  }
  return {};
}

// Copies the file at `path` to "<name>.bak" beside it when it holds something that does not parse
// as an inventory, so that the save about to replace it loses nothing for good.
std::expected<void, std::string> keep_unparsable(const fs::path& path) {
  const auto old = common::fs::read_file(path);
  // A failed read, as on the first save when no file exists, ends here without a backup, and so
  // does a file that parses.
  if (!old || parse_inventory(*old)) return {};
  fs::path backup = path;
  backup += ".bak";
  // A backup that cannot be written is returned as an error, which stops the save before it
  // overwrites the only copy.
  if (auto kept = replace_inventory_file(backup, *old); !kept) return kept;
  log::warn(detail::kLogTarget,
            fmt::format("inventory {} is unreadable; kept as {} and starting empty", path.string(), backup.string()));
  return {};
}

}  // namespace

// Absent when the workspace has no root; loading then yields an empty inventory and saving
// succeeds without writing.
std::optional<fs::path> Workspace::inventory_path() const {
  const fs::path base = effective_root();
  if (base.empty()) return std::nullopt;
  if (kind() == WorkspaceKind::kLocal) return base / ".mcp-workspace" / "inventory.json";
  return base / "inventory.json";
}

// The mutex is not recursive: a caller holding it must use the _unlocked functions, since
// load_inventory would lock it again.
std::mutex& Workspace::inventory_lock() const { return inner_->inventory_mutex; }

Inventory Workspace::load_inventory() const {
  std::lock_guard lock(inner_->inventory_mutex);
  return load_inventory_unlocked();
}

// The caller holds inventory_mutex. A missing path, a failed read and an unparsable text all come
// back as an empty map, indistinguishable to the caller.
Inventory Workspace::load_inventory_unlocked() const {
  const auto path = inventory_path();
  if (!path) return {};
  const auto text = common::fs::read_file(*path);
  if (!text) return {};
  return parse_inventory(*text).value_or(Inventory{});
}

std::expected<void, std::string> Workspace::save_inventory_unlocked(const Inventory& inventory) const {
  const auto path = inventory_path();
  if (!path) return {};
  // Serialising comes first, so a refused inventory leaves both the file and its backup untouched.
  const auto text = serialise_inventory(inventory);
  if (!text) return std::unexpected(text.error());
  if (auto kept = keep_unparsable(*path); !kept) return kept;
  return replace_inventory_file(*path, *text);
}

void Workspace::bump_access(std::string_view name, std::string_view status) const {
  // One lock spans load, change and save, so that no other update in this process is lost in
  // between.
  std::lock_guard lock(inner_->inventory_mutex);
  Inventory inventory = load_inventory_unlocked();
  const std::string now = format_iso(std::chrono::floor<std::chrono::seconds>(inner_->now()));
  // A known record is left as it is; a new one starts at count 0 and the increment below makes it
  // 1.
  auto& entry = inventory.try_emplace(std::string(name), first_record(now)).first->second;
  entry.last_accessed = now;
  ++entry.access_count;
  entry.stale = false;
  // A fresh clone restarts cloned_at, while any other activation keeps it unless the stored text
  // is empty.
  if (status == "cloned" || entry.cloned_at.empty()) entry.cloned_at = now;
  (void)save_inventory_unlocked(inventory);
}

void Workspace::record_built(std::string_view name, std::string_view sha,
                             const std::optional<RevsRequest>& revs) const {
  std::lock_guard lock(inner_->inventory_mutex);
  Inventory inventory = load_inventory_unlocked();
  const auto found = inventory.find(std::string(name));
  // A build never creates a record; an unknown name leaves the file unwritten.
  if (found == inventory.end()) return;
  found->second.last_built_sha = std::string(sha);
  // Overwritten even when absent, so a build without revisions clears the request of the one
  // before.
  found->second.last_built_revs = revs;
  (void)save_inventory_unlocked(inventory);
}

std::optional<std::string> Workspace::last_built_sha(std::string_view name) const {
  const Inventory inventory = load_inventory();
  const auto found = inventory.find(std::string(name));
  // Absent both for an unknown name and for a repository with no recorded build.
  return found == inventory.end() ? std::nullopt : found->second.last_built_sha;
}

// Takes the inventory lock through load_inventory, so it must not be called with that lock held.
std::optional<RevsRequest> Workspace::last_built_revs(std::string_view name) const {
  const Inventory inventory = load_inventory();
  const auto found = inventory.find(std::string(name));
  return found == inventory.end() ? std::nullopt : found->second.last_built_revs;
}

}  // namespace vireo::server::workspace
