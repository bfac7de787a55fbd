#pragma once
// The workspace handle: which source tree the agent works on, shared by every holder.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vireo/server/manifest/sections.hpp"

namespace vireo::server::workspace {

using manifest::WorkspaceKind;

// The code host of cloned repositories and of the remotes `default_github_repo` recognises.
inline constexpr std::string_view kGithubHost = "github.com";

// A shared handle on one workspace record: copies see the same state. Thread-safe.
class Workspace {
 public:
  // A workspace of cloned repositories under `root`; nothing is active yet.
  static Workspace github(std::filesystem::path root);
  // A workspace bound to the local `root`, which starts active; an empty root (one adopted from
  // the client later) starts with nothing active.
  static Workspace local(std::filesystem::path root);

  WorkspaceKind kind() const;
  const std::filesystem::path& root() const;

  // The active repository's name ("owner/name" for a github workspace), if any.
  std::optional<std::string> active_repo_name() const;
  // The active repository's directory, if any.
  std::optional<std::filesystem::path> active_repo_path() const;
  // The "owner/name" that GitHub tools use when the agent names none: the active name of a
  // github workspace, or the origin remote of a local workspace's active root on the code host.
  std::optional<std::string> default_github_repo() const;

  // Makes `name` at `root` the active repository: the last step of an activation.
  void publish_active(std::string name, std::filesystem::path root) const;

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
