/*
 * Turns an activation request into either a ready summary or a step still to be run. prepare logs
 * the request and sends Reuse to a lookup of the active graph, while Plain and Revisions go to
 * build, which prepares the graph at once and leaves its installation to commit_step. A failed
 * preparation is thus reported before any step exists. The GraphState handle captured by the
 * transaction is passed down this chain, and without workspace-graph hooks build yields a fixed
 * text instead of an error.
 */
#include "ombrel_mcp/activation/workspace_activation_transaction.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "common/text/display_path.hpp"
#include "ombrel_mcp/tools/rebuild.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "ombrel_mcp/tools/warnings.hpp"
#include "vireo/log/emit.hpp"

namespace ombrel_mcp::activation {
namespace {

namespace workspace = vireo::server::workspace;
using Prepared = std::expected<workspace::PreparedActivation, std::string>;

constexpr std::string_view kActivationTarget = "ombrel_mcp::activation";

// The build request as the preparation log shows it: the variant's name, a revision list after it.
std::string build_text(const workspace::ActivationBuild& build) {
  // Revisions a and b read as Revisions([a, b]). std::visit needs a case for each alternative, so
  // a new one stops the compile until it has a name here.
  return std::visit(common::Overloaded{
                        [](const workspace::Plain&) { return std::string("Plain"); },
                        [](const workspace::Revisions& revisions) {
                          return fmt::format("Revisions([{}])", fmt::join(revisions.list, ", "));
                        },
                        [](const workspace::Reuse&) { return std::string("Reuse"); },
                    },
                    build);
}

// The active graph's summary when it was built from `root` as it is; none otherwise. Takes the
// slot's read lock.
std::optional<std::string> summary_of_active_root(const tools::GraphState& state, const std::filesystem::path& root) {
  const tools::WorkspaceGraphTarget wanted{root, std::nullopt};
  return state.active().read([&](const std::optional<tools::ActiveGraph>& active) -> std::optional<std::string> {
    if (!active) return std::nullopt;
    const auto target = tools::workspace_target_of(*active);
    if (!target || !tools::same_source(*target, wanted)) return std::nullopt;
    // Built inside the read callback, so the text leaves as its own string and no reference into
    // the slot outlives the read.
    return tools::activation_summary_for_active(*active, state.now());
  });
}

workspace::PreparedActivation reuse(const tools::GraphState& state, const std::filesystem::path& root) {
  auto summary = summary_of_active_root(state, root);
  // Without hooks an active graph that matches still gives its own summary; the fixed text
  // replaces only a missing one. With hooks and no match the summary stays empty.
  if (!summary && !state.workspace_graph()) summary = std::string(tools::kWorkspaceGraphsNotConfigured);
  return workspace::PreparedActivation::summary(std::move(summary));
}

// The step that installs `prepared` over a handle of its own; dropping it unrun frees the graph.
workspace::PreparedActivation commit_step(const tools::GraphState& state, tools::PreparedWorkspaceGraph prepared) {
  // The step's lambda is not mutable, so a graph captured by value could not be moved out; through
  // the pointer it can. The move also means the step is good for one run.
  auto held = std::make_shared<tools::PreparedWorkspaceGraph>(std::move(prepared));
  return workspace::PreparedActivation(
      [state, held = std::move(held)]() -> std::expected<std::optional<std::string>, std::string> {
        return tools::commit_workspace_graph(state, std::move(*held));
      });
}

Prepared build(const tools::GraphState& state, const workspace::ActivationRequest& request) {
  if (!state.workspace_graph()) {
    vireo::log::warn(kActivationTarget, "no workspace-graph producer injected; source tools only",
                     {{"activation_id", std::to_string(request.id)}});
    return workspace::PreparedActivation::summary(std::string(tools::kWorkspaceGraphsNotConfigured));
  }
  // Plain leaves this empty, which differs from Revisions with an empty list: that one passes on a
  // present but empty vector.
  std::optional<std::vector<std::string>> revisions;
  if (const auto* listed = std::get_if<workspace::Revisions>(&request.build)) revisions = listed->list;
  auto prepared = tools::prepare_workspace_graph(state, request.root, std::move(revisions), std::nullopt);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return commit_step(state, std::move(*prepared));
}

Prepared prepare(const tools::GraphState& state, const workspace::ActivationRequest& request) {
  vireo::log::info(kActivationTarget, "preparing workspace graph activation",
                   {{"activation_id", std::to_string(request.id)},
                    {"root", common::text::display_path(request.root)},
                    {"build", build_text(request.build)}});
  // Reuse must leave here, because build treats whatever is not Revisions as Plain.
  if (std::holds_alternative<workspace::Reuse>(request.build)) return reuse(state, request.root);
  return build(state, request);
}

}  // namespace

std::shared_ptr<const workspace::ActivationTransaction> workspace_activation_transaction(
    const tools::GraphState& state) {
  // Captured by value, since the transaction may outlive the reference passed in.
  return std::make_shared<const workspace::ActivationTransaction>(
      [state](const workspace::ActivationRequest& request) { return prepare(state, request); });
}

}  // namespace ombrel_mcp::activation
