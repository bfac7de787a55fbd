#include "vireo/server/workspace/workspace.hpp"

#include <array>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "common/text/utf8.hpp"
#include "vireo/server/git/run.hpp"

namespace vireo::server::workspace {

struct Workspace::Inner {
  WorkspaceKind kind;
  std::filesystem::path root;
  mutable std::shared_mutex state_mutex;
  std::optional<std::string> active_name;            // guarded by state_mutex
  std::optional<std::filesystem::path> active_root;  // guarded by state_mutex
};

Workspace::Workspace(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

Workspace Workspace::github(std::filesystem::path root) {
  auto inner = std::make_shared<Inner>();
  inner->kind = WorkspaceKind::kGithub;
  inner->root = std::move(root);
  return Workspace(std::move(inner));
}

Workspace Workspace::local(std::filesystem::path root) {
  auto inner = std::make_shared<Inner>();
  inner->kind = WorkspaceKind::kLocal;
  if (!root.empty()) {
    inner->active_name = synthesize_local_name(root);
    inner->active_root = root;
  }
  inner->root = std::move(root);
  return Workspace(std::move(inner));
}

WorkspaceKind Workspace::kind() const { return inner_->kind; }

const std::filesystem::path& Workspace::root() const { return inner_->root; }

std::optional<std::string> Workspace::active_repo_name() const {
  std::shared_lock lock(inner_->state_mutex);
  return inner_->active_name;
}

std::optional<std::filesystem::path> Workspace::active_repo_path() const {
  std::shared_lock lock(inner_->state_mutex);
  return inner_->active_root;
}

void Workspace::publish_active(std::string name, std::filesystem::path root) const {
  std::unique_lock lock(inner_->state_mutex);
  inner_->active_name = std::move(name);
  inner_->active_root = std::move(root);
}

std::optional<std::string> Workspace::default_github_repo() const {
  if (kind() == WorkspaceKind::kGithub) return active_repo_name();
  const auto root = active_repo_path();
  if (!root) return std::nullopt;
  const std::vector<std::string> args{"-C", root->string(), "remote", "get-url", "origin"};
  const auto output = git::run(args, ".");
  if (!output || output->exit_status != 0 || !common::text::is_valid_utf8(output->standard_output)) {
    return std::nullopt;
  }
  return github_repo_of_remote(output->standard_output);
}

std::string synthesize_local_name(const std::filesystem::path& root) {
  std::string last;
  for (const auto& component : root) {
    if (!component.empty() && component != "/") last = component.string();
  }
  return "local/" + common::text::lossy_utf8(last.empty() ? std::string("local") : last);
}

namespace {

// The part of `remote` after one of the code host's four remote prefixes, or absent.
std::optional<std::string_view> after_host_prefix(std::string_view remote) {
  const std::string host(kGithubHost);
  const std::array<std::string, 4> prefixes{"git@" + host + ":", "https://" + host + "/", "http://" + host + "/",
                                            "ssh://git@" + host + "/"};
  for (const auto& prefix : prefixes) {
    if (remote.starts_with(prefix)) return remote.substr(prefix.size());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> github_repo_of_remote(std::string_view remote) {
  auto rest = after_host_prefix(common::text::trim_unicode(remote));
  if (!rest) return std::nullopt;
  if (rest->ends_with(".git")) rest->remove_suffix(4);
  while (rest->ends_with('/')) rest->remove_suffix(1);
  const auto slash = rest->find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest->size()) return std::nullopt;
  if (rest->find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  return std::string(*rest);
}

}  // namespace vireo::server::workspace
