/*
 * Carries out an activation in two phases, keeping preparation outside the state lock. activate
 * numbers the request, prepares the source, picks a build and has the transaction or the hooks
 * prepare it; publish then takes state_mutex exclusively, checks that no newer request has taken
 * over, runs the commit step and records the new active root. The request number ties the phases
 * together: register_request stores the latest one, and both phases compare their own against it.
 * A superseded or abandoned request returns its notice as a normal value, while failures come back
 * as ActivationError.
 */
#include "vireo/server/workspace/activation.hpp"

#include <fmt/format.h>

#include <cassert>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include "common/text/utf8.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/workspace/activation_hook.hpp"
#include "vireo/server/source/confined_root.hpp"
#include "vireo/server/workspace/detail/workspace_inner.hpp"
#include "vireo/server/workspace/fingerprint.hpp"
#include "vireo/server/workspace/revs.hpp"
#include "vireo/server/workspace/source_preparation.hpp"

namespace vireo::server::workspace {

namespace fs = std::filesystem;

PreparedActivation PreparedActivation::summary(std::optional<std::string> text) {
  return PreparedActivation([text = std::move(text)]() -> std::expected<std::optional<std::string>, std::string> {
    return text;
  });
}

// The step moves into a local, so what it captured is released when this returns, whether it
// succeeded or not.
std::expected<std::optional<std::string>, std::string> PreparedActivation::run() && {
  auto step = std::move(step_);
  return step();
}

// The new context becomes message(): a chain of "b" put within "a" becomes "a", "b" and displays
// as "a: b".
ActivationError ActivationError::within(std::string context) && {
  chain_.insert(chain_.begin(), std::move(context));
  return std::move(*this);
}

std::string ActivationError::display() const { return fmt::format("{}", fmt::join(chain_, ": ")); }

// The root wins over the name. The conversion is lossy because a path's bytes need not be valid
// UTF-8.
std::string WorkspaceState::binding_description() const {
  if (active_root) return common::text::lossy_utf8(active_root->string());
  if (active_name) return *active_name;
  return "nothing";
}

namespace {

// The result refers into the intent and must not outlive it. Any alternative added to
// ActivationIntent needs a root member too.
const std::optional<fs::path>& root_of(const ActivationIntent& intent) {
  return std::visit([](const auto& wanted) -> const std::optional<fs::path>& { return wanted.root; }, intent);
}

// The slot that holds the newest request able to supersede one of this intent's kind.
std::optional<ActivationId> slot_of(const WorkspaceState& state, const ActivationIntent& intent) {
  // A refresh yields to any later request, an activation just to a later activation. After
  // activation 4 and refresh 5, latest_activation is still 4, so 4 can publish; after refresh 4
  // and activation 5, latest_request is 5 and the refresh is dropped.
  return std::holds_alternative<Refresh>(intent) ? state.latest_request : state.latest_activation;
}

std::string id_or_unknown(std::optional<ActivationId> id) { return id ? std::to_string(*id) : "unknown"; }

// Whether a refresh still targets the active root.
bool refresh_targets_active(const WorkspaceState& state, const std::string& name, const ActivationIntent& intent) {
  // Paths compare as written, without resolving links or relative parts.
  return state.active_name == name && state.active_root == root_of(intent);
}

// Takes the next request number for the intent, or the notice of a refresh of a root that is
// not the active one.
std::expected<ActivationId, std::string> register_request(std::shared_mutex& mutex, WorkspaceState& state,
                                                          const std::string& name, const ActivationIntent& intent) {
  // The target check and the numbering share one exclusive lock, so the active root cannot change
  // between them.
  std::unique_lock lock(mutex);
  const bool refresh = std::holds_alternative<Refresh>(intent);
  // A refused refresh takes no number, so it cannot supersede a request still in progress.
  if (refresh && !refresh_targets_active(state, name, intent)) {
    return std::unexpected(fmt::format(
        "Refresh of '{}' was abandoned before it started: the active root is now {}. Nothing was rebuilt — a "
        "refresh never changes which root is active.",
        name, state.binding_description()));
  }
  const ActivationId id = ++state.activation_counter;
  state.latest_request = id;
  if (!refresh) state.latest_activation = id;
  return id;
}

// Any status but the two named reads as up to date, including the "current" that prepare_source
// gives.
std::string status_word(const std::string& status) {
  if (status == "cloned") return "Cloned";
  if (status == "updated") return "Updated";
  return "Activated (already up to date)";
}

std::string summary_of(const std::string& status, const std::string& name, const fs::path& root,
                       const ActivationBuild& build, const std::optional<std::string>& yielded) {
  // For status "updated", name "a/b" and root "/w" the text starts "Updated 'a/b' at /w."; a Reuse
  // adds its note after the full stop.
  std::string summary = fmt::format("{} '{}' at {}.{}", status_word(status), name, root.string(),
                                    std::holds_alternative<Reuse>(build)
                                        ? " [build skipped: HEAD matches last-built SHA]"
                                        : "");
  if (const auto* revisions = std::get_if<Revisions>(&build)) {
    summary += fmt::format("\nrevs: {}", fmt::join(revisions->list, ", "));
  }
  if (yielded && !yielded->empty()) summary += "\n\n" + *yielded;
  return summary;
}

}  // namespace

Workspace Workspace::with_activation_transaction(ActivationTransaction transaction) && {
  // Another handle would share this Inner and might be activating, so the transaction is set for a
  // sole owner only; otherwise the workspace is returned unchanged.
  if (inner_.use_count() == 1) {
    inner_->transaction = std::move(transaction);
  } else {
    log::warn(detail::kLogTarget,
              "with_activation_transaction called after the workspace was cloned; transaction not attached");
  }
  return std::move(*this);
}

Workspace Workspace::with_activation_hooks(ActivationHooks hooks) && {
  // prepare_build reads the hooks without a lock, so they must be set before the workspace is
  // copied.
  assert(inner_.use_count() == 1);
  inner_->hooks = std::move(hooks);
  return std::move(*this);
}

// The base needs its trailing slash, because prepare_source appends the name and ".git" to it
// directly.
Workspace Workspace::with_clone_base(std::string clone_base) && {
  assert(inner_.use_count() == 1);
  inner_->clone_base = std::move(clone_base);
  return std::move(*this);
}

std::expected<std::pair<fs::path, PreparedSource>, ActivationError> Workspace::prepare_source(
    const std::string& name, const ActivationIntent& intent, const std::optional<std::string>& last_sha) const {
  if (kind() == WorkspaceKind::kGithub) {
    // The name "a/b" maps to repos/a/b. Without a slash, find gives npos, so substr takes the
    // whole name as a folder directly under repos.
    const auto slash = name.find('/');
    fs::path dir = effective_root() / "repos" / name.substr(0, slash);
    if (slash != std::string::npos) dir /= name.substr(slash + 1);
    auto prepared = prepare_clone(dir, inner_->clone_base + name + ".git");
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return std::pair{std::move(dir), std::move(*prepared)};
  }
  auto root = root_of(intent) ? root_of(intent) : active_repo_path();
  if (!root) return std::unexpected(ActivationError("internal error: local activation without a root"));
  // A local root has no clone step, so its fingerprint serves as the SHA: no earlier one gives
  // "cloned", an equal one "current" and a different one "updated".
  std::string sha = fingerprint(*root);
  std::string status = !last_sha ? "cloned" : *last_sha == sha ? "current" : "updated";
  return std::pair{std::move(*root), PreparedSource{std::move(sha), std::move(status)}};
}

ActivationBuild Workspace::decide_build(const std::string& name, const fs::path& root, bool force_rebuild,
                                        const PreparedSource& source, std::optional<std::vector<std::string>> list,
                                        bool built_with_revs, const std::optional<std::string>& last_sha) const {
  bool active_plain = false;
  {
    std::shared_lock lock(inner_->state_mutex);
    const auto& active = inner_->state.active_build;
    active_plain = active && active->name == name && active->root == root && !active->revs;
  }
  // Skipping the build takes more than an unchanged SHA: a plain build of this same root must also
  // be active now. If another repository was activated since, active_build names that one and the
  // build runs again.
  if (!list && !force_rebuild && !built_with_revs && source.status == "current" && last_sha == source.sha &&
      active_plain) {
    return Reuse{};
  }
  // With neither a transaction nor a revisions hook nothing could build the list, so the build
  // falls back to Plain.
  if (list && (inner_->transaction || inner_->hooks.revisions)) return Revisions{std::move(*list)};
  return Plain{};
}

std::expected<PreparedActivation, std::string> Workspace::prepare_build(const ActivationRequest& request) const {
  // A transaction replaces the hooks altogether, the summary hook included.
  if (inner_->transaction) return inner_->transaction(request);
  const auto& hooks = inner_->hooks;
  // Starts out as success, so a missing hook, or a Reuse, which runs no build, passes the check
  // below.
  std::expected<void, std::string> built;
  if (std::holds_alternative<Plain>(request.build) && hooks.build) {
    built = hooks.build(request.root, request.name);
  } else if (const auto* revisions = std::get_if<Revisions>(&request.build); revisions && hooks.revisions) {
    built = hooks.revisions(request.root, request.name, revisions->list);
  }
  if (!built) return std::unexpected(std::move(built.error()));
  // The summary hook runs now, before state_mutex is taken; publication just returns the text it
  // gave.
  return PreparedActivation::summary(hooks.summary ? hooks.summary(request.root, request.name) : std::nullopt);
}

// Anchors a local inventory whose base is still empty at `root`, so the access is recorded.
void Workspace::anchor_at(const fs::path& root, const std::string& name, const std::string& status) const {
  // publish calls this with state_mutex held. It does nothing once a base exists.
  if (kind() != WorkspaceKind::kLocal || !effective_root().empty()) return;
  const fs::path dir = root / ".mcp-workspace";
  std::error_code error;
  fs::create_directories(dir, error);
  // Failing to make the directory does not fail the activation; this call just leaves the
  // inventory without an anchor.
  if (error) {
    log::warn(detail::kLogTarget, fmt::format("failed to create local-workspace dir {}: {}", dir.string(),
                                              error.message()));
    return;
  }
  set_anchor(root);
  // The bump in activate came before the anchor was set, so it is repeated here.
  bump_access(name, status);
}

std::expected<std::string, ActivationError> Workspace::activate(const std::string& name, bool force_rebuild,
                                                                const std::optional<RevsRequest>& revs,
                                                                const ActivationIntent& intent) const {
  std::unique_lock<std::mutex> serial;
  // Held until activate returns, publish included, so hook-based activations run one at a time.
  // With a transaction several may overlap, and the number checks decide which one publishes.
  if (!inner_->transaction) serial = std::unique_lock(inner_->activation_mutex);
  const auto registered = register_request(inner_->state_mutex, inner_->state, name, intent);
  // The refusal of a refresh is a plain string and so becomes the returned value, not an error.
  if (!registered) return registered.error();
  const ActivationId id = *registered;

  // Both are read before publish calls record_built, so they describe the previous build, against
  // which this one is compared.
  const auto last_sha = last_built_sha(name);
  const bool built_with_revs = last_built_revs(name).has_value();
  auto source = prepare_source(name, intent, last_sha);
  if (!source) {
    return std::unexpected(
        std::move(source.error()).within(fmt::format("activation request {} source preparation failed", id)));
  }
  auto& [root, prepared_source] = *source;
  std::optional<std::vector<std::string>> list;
  if (revs) {
    // Revisions are resolved in the prepared root, so this has to follow prepare_source.
    auto resolved = resolve_revs(root, *revs);
    if (!resolved) {
      return std::unexpected(ActivationError(fmt::format("activation request {} revision resolution failed", id),
                                             std::move(resolved.error())));
    }
    list = std::move(*resolved);
  }
  // Called before the build, so an activation whose build then fails still counts as an access.
  bump_access(name, prepared_source.status);
  const ActivationBuild build =
      decide_build(name, root, force_rebuild, prepared_source, list, built_with_revs, last_sha);

  // Lives until activate returns, so it covers the commit step in publish as well as the
  // preparation; in_activation_hook is true on this thread throughout.
  const ActivationHookScope hook_scope;
  auto prepared = prepare_build(ActivationRequest{root, name, build, id});
  if (!prepared) {
    std::shared_lock lock(inner_->state_mutex);
    const auto slot = slot_of(inner_->state, intent);
    // A failure is reported as an error only while the request is still the newest. If activation
    // 7 fails after activation 8 has registered, the slot holds 8 and the caller gets a notice
    // instead.
    if (slot == id) {
      return std::unexpected(ActivationError(
          fmt::format("activation request {} for '{}' failed during preparation: {}", id, name, prepared.error())));
    }
    return fmt::format("Activation request {} for '{}' was superseded by request {} before its failed build could "
                       "publish.",
                       id, name, id_or_unknown(slot));
  }
  return publish(id, name, intent, root, prepared_source, build, revs, std::move(*prepared));
}

std::expected<std::string, ActivationError> Workspace::publish(ActivationId id, const std::string& name,
                                                               const ActivationIntent& intent, const fs::path& root,
                                                               const PreparedSource& source,
                                                               const ActivationBuild& build,
                                                               const std::optional<RevsRequest>& revs,
                                                               PreparedActivation prepared) const {
  // Held from the checks to the last state write, so no newer request can register in between. The
  // mutex is not recursive: nothing called under it, the host's commit step included, may lock it
  // again.
  std::unique_lock lock(inner_->state_mutex);
  auto& state = inner_->state;
  if (const auto slot = slot_of(state, intent); slot != id) {
    return fmt::format("Activation request {} for '{}' was superseded by request {} before publication; its "
                       "prepared build was discarded.",
                       id, name, id_or_unknown(slot));
  }
  // A refresh can be the newest request and still be off target: activation 4 starts, refresh 5
  // registers for the old root, then 4 publishes a new one.
  if (std::holds_alternative<Refresh>(intent) && !refresh_targets_active(state, name, intent)) {
    return fmt::format("Refresh request {} for '{}' was abandoned: the active root moved to {} while it rebuilt, "
                       "and a refresh never changes which root is active. Its prepared build was discarded.",
                       id, name, state.binding_description());
  }
  // Runs after both checks, so a discarded build is not committed, and before the state writes, so
  // a failed commit leaves the active root as it was.
  auto yielded = std::move(prepared).run();
  if (!yielded) {
    return std::unexpected(ActivationError(fmt::format("activation request {} for '{}' failed during commit", id, name),
                                           std::move(yielded.error())));
  }
  anchor_at(root, name, source.status);
  const auto* revisions = std::get_if<Revisions>(&build);
  // A Reuse keeps the existing record. The revs request is passed on only if revisions were really
  // built, not when decide_build fell back to Plain.
  if (!std::holds_alternative<Reuse>(build)) record_built(name, source.sha, revisions ? revs : std::nullopt);
  state.active_name = name;
  state.active_root = root;
  static_cast<void>(source::hold_root_at(root));  // the source tools keep to this folder, not its path
  // Written for a Reuse too, with the new id. Empty revs mark a plain build, which decide_build
  // requires before it skips one.
  state.active_build = ActiveBuildState{name, root, source.sha,
                                        revisions ? std::optional(revisions->list) : std::nullopt, id};
  // The summary needs just local values and arguments, so other threads need not wait for it.
  lock.unlock();
  return summary_of(source.status, name, root, build, *yielded);
}

}  // namespace vireo::server::workspace
