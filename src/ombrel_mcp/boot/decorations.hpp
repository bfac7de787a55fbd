#pragma once
// What the bound server tells people and agents: the tips appended to tool results, the note
// about unresolved source roots in the instructions, and the one-line boot summary.
#include <filesystem>
#include <optional>
#include <string>

#include "ombrel_mcp/boot/modes.hpp"
#include "ombrel_mcp/boot/source_roots.hpp"
#include "ombrel_mcp/csv_http/state.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "vireo/server/server/server_options.hpp"

namespace ombrel_mcp::boot {

// `options` with the server's result decorator (replacing any earlier one; it holds a clone of
// `state`) and, when `status` exists, its note about the unresolved roots in the instructions.
vireo::server::server::ServerOptions apply_result_decorations(vireo::server::server::ServerOptions options,
                                                              const tools::GraphState& state,
                                                              const std::optional<SourceRootStatus>& status);

// What the boot summary reports, borrowed for the call.
struct BootSummary {
  const Mode& mode;
  const vireo::server::manifest::Manifest* manifest;  // null: none loaded
  const tools::GraphState& state;
  const std::optional<std::filesystem::path>& env_file;  // the environment file applied
  const csv_http::CsvHttpState& csv;
  const std::optional<SourceRootStatus>& status;
};

// The summary's pieces that apply, in order (mode, env, manifest, graph, csv_http, source
// tools), joined with "; ". Takes the graph state's read lock.
std::string boot_summary_text(const BootSummary& summary);

// Writes "ombrel-mcp-server: {summary}\n" to `fd` in one write; a failed write is ignored.
void print_boot_summary(const BootSummary& summary, int fd);

}  // namespace ombrel_mcp::boot
