#pragma once
// The workspace handle: which source tree the agent works on, shared by every holder.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vireo/server/manifest/sections.hpp"
#include "vireo/server/workspace/activation.hpp"
#include "vireo/server/workspace/inventory.hpp"
#include "vireo/server/workspace/revs_request.hpp"

namespace vireo::server::workspace {

struct PreparedSource;
using manifest::WorkspaceKind;

// Who chose a local workspace's active root: nobody yet, the client (an adopted client root) or
// the operator (`set_root_dir`).
enum class RootOrigin : std::uint8_t { kNone, kClient, kOperator };

// The idle days after which a github workspace's clone is swept, unless the server says otherwise.
inline constexpr std::uint32_t kDefaultStaleAfterDays = 7;
// A local workspace never sweeps.
inline constexpr std::uint32_t kLocalStaleAfterDays = 4294967295;

// The system clock as a workspace reads it; tests give a fixed one.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// A shared handle on one workspace record: copies see the same state. Thread-safe, except the
// `with_` settings, which only apply while this is the only handle.
class Workspace {
 public:
  // A workspace of cloned repositories under `root`, each swept after `stale_after_days` idle
  // days; nothing is active yet.
  static Workspace github(std::filesystem::path root, std::uint32_t stale_after_days = kDefaultStaleAfterDays);
  // A workspace bound to the local `root`, which starts active; an empty root (one adopted from
  // the client later) starts with nothing active.
  static Workspace local(std::filesystem::path root);

  // Lets the server adopt a root the client advertises. Once the handle is shared the flag stays
  // off and a WARN says so.
  Workspace with_adopt_client_roots() &&;
  // Confines every local root `swap_root` binds to `path` (canonicalised when it resolves, as
  // given otherwise). Once the handle is shared nothing changes and a WARN says so.
  Workspace with_sandbox_root(const std::filesystem::path& path) &&;
  // Reads the time from `now` rather than the system clock. Only while this is the only handle.
  Workspace with_clock(Clock now) &&;
  // Hands each activation's build to `transaction`, which lets activations overlap. Once the
  // handle is shared nothing is attached and a WARN says so.
  Workspace with_activation_transaction(ActivationTransaction transaction) &&;
  // The host callbacks of activations without a transaction. Only while this is the only handle.
  Workspace with_activation_hooks(ActivationHooks hooks) &&;
  // Clones "{clone_base}{owner/name}.git" instead of the code host's HTTPS address. Only while
  // this is the only handle; tests point it at local bare repositories.
  Workspace with_clone_base(std::string clone_base) &&;
  // Whether this is the only handle on the record, so that the `with_` settings still apply.
  bool is_sole_handle() const;

  WorkspaceKind kind() const;
  const std::filesystem::path& root() const;
  bool adopt_client_roots() const;
  std::uint32_t stale_after_days() const;

  // The base of the inventory and of the clones: the anchor once set, else the root.
  std::filesystem::path effective_root() const;
  // Makes `base` the anchor; the first call wins and later ones change nothing.
  void set_anchor(std::filesystem::path base) const;

  // Who chose the active root; read and written under the origin's own mutex.
  RootOrigin root_origin() const;
  void set_root_origin(RootOrigin origin) const;
  // The lock without data that orders root swaps: `set_root_dir` holds it shared around its swap,
  // client-root adoption exclusively around its origin test and swap. Taken before the origin's
  // mutex; the workspace's own locks are taken inside `swap_root`.
  std::shared_mutex& root_swap_lock() const;

  // The active repository's name ("owner/name" for a github workspace), if any.
  std::optional<std::string> active_repo_name() const;
  // The active repository's directory, if any.
  std::optional<std::filesystem::path> active_repo_path() const;
  // The "owner/name" that GitHub tools use when the agent names none: the active name of a
  // github workspace, or the origin remote of a local workspace's active root on the code host.
  std::optional<std::string> default_github_repo() const;

  // The inventory file: "inventory.json" in the effective root of a github workspace, in its
  // ".mcp-workspace" folder for a local one; absent when the effective root is empty.
  std::optional<std::filesystem::path> inventory_path() const;
  // The lock without data that serialises every load-modify-save of the inventory file; its
  // holder uses the `_unlocked` forms. Taken after the state lock, never held waiting for it.
  std::mutex& inventory_lock() const;
  // The inventory file's content; empty when there is no file or it cannot be read or parsed.
  // load_inventory takes the inventory lock, load_inventory_unlocked expects it held.
  Inventory load_inventory() const;
  Inventory load_inventory_unlocked() const;
  // Replaces the inventory file with `inventory` in one rename (nothing without an inventory
  // path). A file there that does not parse is first copied to "inventory.json.bak" beside it,
  // with a WARN. Fails with "failed to serialise inventory" or "failed to write {path}: {cause}".
  [[nodiscard]] std::expected<void, std::string> save_inventory_unlocked(const Inventory& inventory) const;
  // Records an activation of `name` whose source preparation said `status` ("cloned",
  // "updated" or "current"), creating its entry when there is none. A failed save is dropped.
  void bump_access(std::string_view name, std::string_view status) const;
  // Records the last build of `name` (`revs` absent clears the stored request), when the
  // inventory has an entry for it; otherwise writes nothing. A failed save is dropped.
  void record_built(std::string_view name, std::string_view sha, const std::optional<RevsRequest>& revs) const;
  // The stored build fields of `name`; absent too when it has no entry.
  std::optional<std::string> last_built_sha(std::string_view name) const;
  std::optional<RevsRequest> last_built_revs(std::string_view name) const;
  // Brings the inventory in line with the clones under "repos" of the effective root, holding the
  // inventory lock throughout: a clone it lacks gets an entry timed by the clone's modification
  // time and counted 0, an entry without a clone is marked stale, none is removed; then saves.
  // Fails with the error of listing "repos" or one of its owner folders, or the save's error.
  [[nodiscard]] std::expected<void, std::string> reconcile_inventory() const;

  // Makes `name` at `root` the active repository: the last step of an activation.
  void publish_active(std::string name, std::filesystem::path root) const;

  // Makes `name` the active root: prepares its source (a clone of "owner/name" for a github
  // workspace, the intent's directory or the active one for a local one), resolves `revs`, lets
  // the host build it unless nothing changed since its last build (or `force_rebuild`), and
  // publishes it unless a newer request superseded it. The summary, or the notice of a request
  // superseded or abandoned; an error leaves the active root as it was.
  [[nodiscard]] std::expected<std::string, ActivationError> activate(const std::string& name, bool force_rebuild,
                                                                     const std::optional<RevsRequest>& revs,
                                                                     const ActivationIntent& intent) const;

  // Binds the directory `path` (relative paths resolve against the current directory) as the
  // active local root, for the root operation `tool`: the activation's summary, or the error
  // text of the first check that fails (kind, existing directory, canonical form, sandbox,
  // activation). Takes the workspace's own locks; callers must not hold them.
  [[nodiscard]] std::expected<std::string, std::string> swap_root(std::string_view tool, std::string_view path,
                                                                  const std::optional<RevsRequest>& revs) const;

  // The repo_management tool's work on a github workspace: sweeps idle clones first, then
  // refreshes the active repository (`update`), deletes or activates `name`, or lists the
  // inventory. The sweep's notice followed by the action's text; every failure is a text too.
  // Takes the workspace's own locks; callers must not hold them.
  std::string repo_management(const std::optional<std::string>& name, bool delete_repo, bool update,
                              bool force_rebuild, const std::optional<RevsRequest>& revs) const;
  // Removes every folder of "repos" (links followed) that holds no entry but hidden ones and no
  // clone `inventory` knows: an organisation's ".github" repository is a hidden entry too.
  void prune_empty_org_dirs(const Inventory& inventory) const;

 private:
  struct Inner;
  explicit Workspace(std::shared_ptr<Inner> inner);
  // The steps of `activate`.
  std::expected<std::pair<std::filesystem::path, PreparedSource>, ActivationError> prepare_source(
      const std::string& name, const ActivationIntent& intent, const std::optional<std::string>& last_sha) const;
  ActivationBuild decide_build(const std::string& name, const std::filesystem::path& root, bool force_rebuild,
                               const PreparedSource& source, std::optional<std::vector<std::string>> list,
                               bool built_with_revs, const std::optional<std::string>& last_sha) const;
  std::expected<PreparedActivation, std::string> prepare_build(const ActivationRequest& request) const;
  std::expected<std::string, ActivationError> publish(ActivationId id, const std::string& name,
                                                      const ActivationIntent& intent,
                                                      const std::filesystem::path& root, const PreparedSource& source,
                                                      const ActivationBuild& build,
                                                      const std::optional<RevsRequest>& revs,
                                                      PreparedActivation prepared) const;
  void anchor_at(const std::filesystem::path& root, const std::string& name, const std::string& status) const;
  // The steps of `repo_management`.
  std::vector<std::string> sweep_idle(const std::optional<std::string>& active) const;
  std::string refresh_active(bool force_rebuild, const std::optional<RevsRequest>& revs) const;
  std::string delete_clone(const std::string& name, const std::filesystem::path& dir) const;
  std::string list_repos() const;
  std::shared_ptr<Inner> inner_;
};

// The name a local root is recorded under: "local/" and its last path component ("local/local"
// when it has none, as for "/").
std::string synthesize_local_name(const std::filesystem::path& root);

// The "owner/name" of a remote address on the code host, or absent for any other address.
std::optional<std::string> github_repo_of_remote(std::string_view remote);

}  // namespace vireo::server::workspace
