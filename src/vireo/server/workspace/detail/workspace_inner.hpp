#pragma once
// The record every handle of one workspace shares.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "vireo/github/repo_name.hpp"
#include "vireo/server/workspace/workspace.hpp"
#include "vireo/server/workspace/workspace_state.hpp"

namespace vireo::server::workspace {

namespace detail {
inline constexpr std::string_view kLogTarget = "vireo::server::workspace";
}  // namespace detail

struct Workspace::Inner {
  WorkspaceKind kind;
  std::filesystem::path root;
  std::uint32_t stale_after_days = 0;
  // Set only while one handle exists, then fixed.
  bool adopt_client_roots = false;
  std::optional<std::filesystem::path> sandbox_root;
  Clock now = [] { return std::chrono::system_clock::now(); };
  ActivationTransaction transaction;  // empty: activations run the hooks, one at a time
  ActivationHooks hooks;
  std::string clone_base = "https://" + std::string(vireo::github::kGithubHost) + "/";

  mutable std::shared_mutex state_mutex;
  WorkspaceState state;  // guarded by state_mutex

  // The anchor is written once, before `anchored` is set, and read without a lock after it.
  std::once_flag anchor_once;
  std::filesystem::path anchor;
  std::atomic<bool> anchored{false};

  // Lock order: activation_mutex, state_mutex, inventory_mutex.
  mutable std::mutex activation_mutex;  // serialises activations that have no transaction
  mutable std::mutex inventory_mutex;   // serialises every load-modify-save of the inventory file

  mutable std::mutex origin_mutex;
  RootOrigin origin = RootOrigin::kNone;  // guarded by origin_mutex

  mutable std::shared_mutex root_swap;
};

}  // namespace vireo::server::workspace
