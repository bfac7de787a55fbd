#pragma once
// The activation transaction the graph server attaches to its workspace: each activation
// prepares the graph of the new root outside every lock, and its publication installs it.
#include <memory>

#include "vireo/server/workspace/activation.hpp"

namespace ombrel_mcp::tools {
class GraphState;
}  // namespace ombrel_mcp::tools

namespace ombrel_mcp::activation {

// The transaction over its own handle on `state`; safe to call from any thread, any number of
// times. A `Reuse` request yields the active graph's summary when that graph was built from the
// request's root without revisions, else nothing (tools::kWorkspaceGraphsNotConfigured without
// hooks). A `Plain` or `Revisions` request builds the root through the hooks and yields a step
// that installs the graph when run and frees it when dropped, or the build's error unchanged;
// without hooks it warns and yields that text.
std::shared_ptr<const vireo::server::workspace::ActivationTransaction> workspace_activation_transaction(
    const tools::GraphState& state);

}  // namespace ombrel_mcp::activation
