#pragma once
// The workspace handle: which source tree the agent works on, shared by every holder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "vireo/server/manifest/sections.hpp"
#include "vireo/server/workspace/revs_request.hpp"

namespace vireo::server::workspace {

using manifest::WorkspaceKind;

// The code host of cloned repositories and of the remotes `default_github_repo` recognises.
inline constexpr std::string_view kGithubHost = "github.com";

// Who chose a local workspace's active root: nobody yet, the client (an adopted client root) or
// the operator (`set_root_dir`).
enum class RootOrigin : std::uint8_t { kNone, kClient, kOperator };

// A shared handle on one workspace record: copies see the same state. Thread-safe, except the
// `with_` settings, which only apply while this is the only handle.
class Workspace {
 public:
  // A workspace of cloned repositories under `root`; nothing is active yet.
  static Workspace github(std::filesystem::path root);
  // A workspace bound to the local `root`, which starts active; an empty root (one adopted from
  // the client later) starts with nothing active.
  static Workspace local(std::filesystem::path root);

  // Lets the server adopt a root the client advertises. Once the handle is shared the flag stays
  // off and a WARN says so.
  Workspace with_adopt_client_roots() &&;
  // Confines every local root `swap_root` binds to `path` (canonicalised when it resolves, as
  // given otherwise). Once the handle is shared nothing changes and a WARN says so.
  Workspace with_sandbox_root(const std::filesystem::path& path) &&;

  WorkspaceKind kind() const;
  const std::filesystem::path& root() const;
  bool adopt_client_roots() const;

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

  // Makes `name` at `root` the active repository: the last step of an activation.
  void publish_active(std::string name, std::filesystem::path root) const;

  // Binds the directory `path` (relative paths resolve against the current directory) as the
  // active local root, for the root operation `tool`: the activation's summary, or the error
  // text of the first check that fails (kind, existing directory, canonical form, sandbox,
  // activation). Takes the workspace's own locks; callers must not hold them.
  [[nodiscard]] std::expected<std::string, std::string> swap_root(std::string_view tool, std::string_view path,
                                                                  const std::optional<RevsRequest>& revs) const;

 private:
  struct Inner;
  explicit Workspace(std::shared_ptr<Inner> inner);
  std::shared_ptr<Inner> inner_;
};

// The name a local root is recorded under: "local/" and its last path component ("local/local"
// when it has none, as for "/").
std::string synthesize_local_name(const std::filesystem::path& root);

// The "owner/name" of a remote address on the code host, or absent for any other address.
std::optional<std::string> github_repo_of_remote(std::string_view remote);

}  // namespace vireo::server::workspace
