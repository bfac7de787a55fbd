/*
 * Adds the tool-discovery note to the server instructions in the two workspace modes; the options
 * are taken by value and handed back, so a caller has to use the result.
 */
#include "ombrel_mcp/steer/discovery_steer.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "common/text/utf8.hpp"

namespace ombrel_mcp::steer {
namespace {

// Whether `text` holds "always registered" with ASCII letters compared without case.
bool says_always_registered(std::string_view text) {
  constexpr std::string_view kPhrase = "always registered";
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Only the text is lowered, so kPhrase must stay in lower case. The "ALWAYS registered" in
  // kDiscoverySteer matches too, which keeps a second call from adding the note twice.
  return !std::ranges::search(text, kPhrase, [&](char a, char b) { return lower(a) == b; }).empty();
}

}  // namespace

vireo::server::server::ServerOptions apply_discovery_steer(vireo::server::server::ServerOptions options,
                                                           const boot::Mode& mode) {
  if (!std::holds_alternative<boot::WorkspaceMode>(mode) && !std::holds_alternative<boot::LocalWorkspaceMode>(mode)) {
    return options;
  }
  auto& instructions = options.instructions;
  if (instructions && says_always_registered(*instructions)) return options;
  if (instructions && !common::text::trim_unicode(*instructions).empty()) {
    *instructions = std::move(*instructions) + "\n\n" + std::string(kDiscoverySteer);
  } else {
    // Absent instructions and blank ones both end here; the white space of blank ones is replaced.
    instructions = std::string(kDiscoverySteer);
  }
  return options;
}

}  // namespace ombrel_mcp::steer
