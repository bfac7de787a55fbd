#pragma once
// The per-thread marker of a running activation hook, which root operations refuse to re-enter.
#include <string>
#include <string_view>

namespace vireo::server::workspace {

// Raises the calling thread's activation-hook depth for its life. An activation holds one
// around its hooks, which run while it holds the workspace locks.
class ActivationHookScope {
 public:
  ActivationHookScope();
  ~ActivationHookScope();
  ActivationHookScope(const ActivationHookScope&) = delete;
  ActivationHookScope& operator=(const ActivationHookScope&) = delete;
};

// Whether the calling thread is inside an activation hook.
bool in_activation_hook();

// The refusal of the root operation `tool` started from inside an activation hook.
std::string reentrancy_refusal(std::string_view tool);

}  // namespace vireo::server::workspace
