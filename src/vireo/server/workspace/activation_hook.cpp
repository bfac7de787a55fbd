/*
 * Keeps a per-thread count of live hook scopes, so that a root operation can tell it was called
 * from inside a hook and refuse.
 */
#include "vireo/server/workspace/activation_hook.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace vireo::server::workspace {
namespace {

// Non-zero while the thread runs an activation hook.
thread_local std::uint32_t ACTIVATION_HOOK_DEPTH = 0;

}  // namespace

// A count rather than a flag lets scopes nest: leaving the inner one keeps the thread marked.
ActivationHookScope::ActivationHookScope() { ++ACTIVATION_HOOK_DEPTH; }

ActivationHookScope::~ActivationHookScope() {
  // The test keeps the unsigned count from wrapping at zero.
  if (ACTIVATION_HOOK_DEPTH > 0) --ACTIVATION_HOOK_DEPTH;
}

bool in_activation_hook() { return ACTIVATION_HOOK_DEPTH != 0; }

std::string reentrancy_refusal(std::string_view tool) {
  return fmt::format(
      "{} was called from inside an activation hook. Root operations are not re-entrant: the hook runs while its "
      "activation holds the workspace locks, so re-entering would deadlock this thread rather than swap the root. "
      "Return from the hook and drive the swap from the caller.",
      tool);
}

}  // namespace vireo::server::workspace
