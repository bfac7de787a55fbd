/*
 * Implements the handle's construction, its settings, the access to the shared record and the
 * switch to another local root. State lives in one Inner record that copies of the handle share,
 * which is why even methods that change it are const. Settings are applied while a single handle
 * exists; after that, the active name and root go through the state mutex, the origin through its
 * own, and the anchor through a write-once flag. swap_root validates a path and passes it to
 * `activate`, and publish_active stores a new active root. The free functions at the end derive
 * names from paths and remote addresses.
 */
#include "vireo/server/workspace/workspace.hpp"

#include <fmt/format.h>

#include <array>
#include <cassert>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "common/text/utf8.hpp"
#include "vireo/git/run.hpp"
#include "vireo/github/repo_name.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/source/confined_root.hpp"
#include "vireo/server/workspace/detail/workspace_inner.hpp"
#include "vireo/server/workspace/is_within.hpp"

namespace vireo::server::workspace {

Workspace::Workspace(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

Workspace Workspace::github(std::filesystem::path root, std::uint32_t stale_after_days) {
  auto inner = std::make_shared<Inner>();
  inner->kind = WorkspaceKind::kGithub;
  inner->root = std::move(root);
  inner->stale_after_days = stale_after_days;
  return Workspace(std::move(inner));
}

Workspace Workspace::local(std::filesystem::path root) {
  auto inner = std::make_shared<Inner>();
  inner->kind = WorkspaceKind::kLocal;
  inner->stale_after_days = kLocalStaleAfterDays;
  if (!root.empty()) {
    // These lines copy `root`, so they must come before the move into `inner->root` below.
    inner->state.active_name = synthesize_local_name(root);
    inner->state.active_root = root;
    static_cast<void>(source::hold_root_at(root));  // the source tools keep to this folder
  }
  inner->root = std::move(root);
  return Workspace(std::move(inner));
}

// The settings are written without a lock, which is sound only while no other handle can read
// them. Returning by move keeps the use count at 1, so further `with_` calls can be chained.
Workspace Workspace::with_adopt_client_roots() && {
  if (inner_.use_count() == 1) {
    inner_->adopt_client_roots = true;
  } else {
    log::warn(detail::kLogTarget,
              "with_adopt_client_roots called after the workspace was cloned; client roots will not be adopted");
  }
  return std::move(*this);
}

Workspace Workspace::with_sandbox_root(const std::filesystem::path& path) && {
  if (inner_.use_count() != 1) {
    log::warn(detail::kLogTarget, "with_sandbox_root called after the workspace was cloned; sandbox root not set");
    return std::move(*this);
  }
  std::error_code error;
  // swap_root compares canonical paths with this one, so links in it are resolved up front. The
  // error_code form keeps a path that does not exist yet from throwing.
  auto canonical = std::filesystem::canonical(path, error);
  inner_->sandbox_root = error ? path : std::move(canonical);
  return std::move(*this);
}

Workspace Workspace::with_clock(Clock now) && {
  // A shared handle is a caller's mistake here, so it is asserted rather than logged.
  assert(inner_.use_count() == 1);
  inner_->now = std::move(now);
  return std::move(*this);
}

bool Workspace::is_sole_handle() const { return inner_.use_count() == 1; }

WorkspaceKind Workspace::kind() const { return inner_->kind; }

const std::filesystem::path& Workspace::root() const { return inner_->root; }

bool Workspace::adopt_client_roots() const { return inner_->adopt_client_roots; }

std::uint32_t Workspace::stale_after_days() const { return inner_->stale_after_days; }

std::filesystem::path Workspace::effective_root() const {
  // The acquire load pairs with the release store in set_anchor: a reader that sees the flag also
  // sees the finished anchor, and can copy it without a lock.
  return inner_->anchored.load(std::memory_order_acquire) ? inner_->anchor : inner_->root;
}

void Workspace::set_anchor(std::filesystem::path base) const {
  std::call_once(inner_->anchor_once, [&] {
    inner_->anchor = std::move(base);
    // Must follow the assignment; set earlier, it would let effective_root read a path still being
    // written.
    inner_->anchored.store(true, std::memory_order_release);
  });
}

RootOrigin Workspace::root_origin() const {
  std::lock_guard lock(inner_->origin_mutex);
  return inner_->origin;
}

void Workspace::set_root_origin(RootOrigin origin) const {
  std::lock_guard lock(inner_->origin_mutex);
  inner_->origin = origin;
}

// Hands out the mutex itself, so the caller does the locking, and some handle must stay alive
// while the reference is used.
std::shared_mutex& Workspace::root_swap_lock() const { return inner_->root_swap; }

std::optional<std::string> Workspace::active_repo_name() const {
  // Returns a copy made under the lock. The name and the path are separate calls, so an activation
  // between them can make the two belong to different roots.
  std::shared_lock lock(inner_->state_mutex);
  return inner_->state.active_name;
}

std::optional<std::filesystem::path> Workspace::active_repo_path() const {
  std::shared_lock lock(inner_->state_mutex);
  return inner_->state.active_root;
}

void Workspace::publish_active(std::string name, std::filesystem::path root) const {
  // One exclusive lock covers name, held folder and root, so no reader sees a half-made change,
  // and concurrent calls leave all three from the same activation.
  std::unique_lock lock(inner_->state_mutex);
  inner_->state.active_name = std::move(name);
  static_cast<void>(source::hold_root_at(root));  // the source tools keep to this folder
  inner_->state.active_root = std::move(root);
}

// The checks run from cheap to costly and change nothing; only the call to `activate` at the end
// can replace the active root.
std::expected<std::string, std::string> Workspace::swap_root(std::string_view tool, std::string_view path,
                                                            const std::optional<RevsRequest>& revs) const {
  if (kind() != WorkspaceKind::kLocal) {
    return std::unexpected(fmt::format("{} is only valid in local-workspace mode.", tool));
  }
  const std::filesystem::path given(path);
  std::error_code error;
  if (!std::filesystem::is_directory(given, error)) {
    return std::unexpected(fmt::format("Path does not exist or is not a directory: {}", path));
  }
  // Resolves links and ".." before the sandbox test. With a sandbox of "/box", a link "/box/out"
  // to "/etc" is judged as "/etc" and refused.
  const auto canonical = std::filesystem::canonical(given, error);
  if (error) return std::unexpected(fmt::format("canonicalize failed: {}", error.message()));
  const auto& sandbox = inner_->sandbox_root;
  // Without a sandbox root any existing directory is accepted.
  if (sandbox && !is_within(canonical, *sandbox)) {
    return std::unexpected(fmt::format("{}: {} escapes workspace.sandbox_root ({}). The active root is unchanged.",
                                       tool, canonical.string(), sandbox->string()));
  }
  // The name comes from the canonical path, so a link is recorded under its target's name. The
  // rebuild is not forced, which leaves `activate` free to skip an unchanged root.
  auto activated = activate(synthesize_local_name(canonical), false, revs, Activate{canonical});
  if (!activated) return std::unexpected(fmt::format("{} failed: {}", tool, activated.error().display()));
  return std::move(*activated);
}

std::optional<std::string> Workspace::default_github_repo() const {
  if (kind() == WorkspaceKind::kGithub) return active_repo_name();
  const auto root = active_repo_path();
  if (!root) return std::nullopt;
  const std::vector<std::string> args{"-C", root->string(), "remote", "get-url", "origin"};
  const auto output = git::run(args, ".");
  // A missing remote, a folder outside git or a git that cannot start all mean "no default" rather
  // than an error.
  if (!output || output->exit_status != 0 || !common::text::is_valid_utf8(output->standard_output)) {
    return std::nullopt;
  }
  return github_repo_of_remote(output->standard_output);
}

std::string synthesize_local_name(const std::filesystem::path& root) {
  std::string last;
  for (const auto& component : root) {
    // A trailing slash yields an empty last component; skipping it makes "/srv/app/" give
    // "local/app", just like "/srv/app".
    if (!component.empty() && component != "/") last = component.string();
  }
  return "local/" + common::text::lossy_utf8(last.empty() ? std::string("local") : last);
}

namespace {

// The part of `remote` after one of the code host's four remote prefixes, or absent.
std::optional<std::string_view> after_host_prefix(std::string_view remote) {
  const std::string host(vireo::github::kGithubHost);
  const std::array<std::string, 4> prefixes{"git@" + host + ":", "https://" + host + "/", "http://" + host + "/",
                                            "ssh://git@" + host + "/"};
  // No prefix is the beginning of another, so their order does not matter. The match is exact,
  // including letter case.
  for (const auto& prefix : prefixes) {
    if (remote.starts_with(prefix)) return remote.substr(prefix.size());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> github_repo_of_remote(std::string_view remote) {
  // Trimming removes the newline that git prints after the address. `rest` remains a view into
  // `remote` until the final copy.
  auto rest = after_host_prefix(common::text::trim_unicode(remote));
  if (!rest) return std::nullopt;
  if (rest->ends_with(".git")) rest->remove_suffix(4);
  while (rest->ends_with('/')) rest->remove_suffix(1);
  const auto slash = rest->find('/');
  // Needs text on both sides of the slash: "owner" alone and "/name" are absent.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest->size()) return std::nullopt;
  // A second slash means a deeper path, such as "owner/name/tree", which does not name a
  // repository.
  if (rest->find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  return std::string(*rest);
}

}  // namespace vireo::server::workspace
