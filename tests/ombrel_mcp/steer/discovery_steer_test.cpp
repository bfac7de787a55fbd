#include "ombrel_mcp/steer/discovery_steer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ombrel_mcp/boot/modes.hpp"
#include "vireo/server/server/server_options.hpp"

namespace ombrel_mcp::steer {
namespace {

using vireo::server::server::ServerOptions;

// The note as agents read it, written out here byte for byte.
const std::string kNote =
    "Tool discovery: graph_overview and cypher_query are ALWAYS registered. If a broad first tool-search surfaces "
    "only grep/read_source, search your tool registry for 'cypher' or 'graph_overview' and load those before "
    "falling back to grep \xE2\x80\x94 a discovery miss does not mean the graph path is unavailable.";

ServerOptions with_instructions(std::optional<std::string> instructions) {
  ServerOptions options;
  options.name = "Ombrel (workspace)";
  options.instructions = std::move(instructions);
  return options;
}

TEST(Steer, Table) {
  const boot::Mode workspace = boot::WorkspaceMode{"/ws"};
  const boot::Mode local = boot::LocalWorkspaceMode{"/repo", false};
  struct Case {
    const char* name;
    boot::Mode mode;
    std::optional<std::string> instructions;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"graph mode without instructions", boot::GraphMode{"g.omb"}, std::nullopt, std::nullopt},
      {"graph mode with instructions", boot::GraphMode{"g.omb"}, "Use X.", "Use X."},
      {"source-root mode", boot::SourceRootMode{"/src"}, " ", " "},
      {"watch mode", boot::WatchMode{"/src"}, std::nullopt, std::nullopt},
      {"bare mode", boot::BareMode{}, "Use X.", "Use X."},
      {"workspace without instructions", workspace, std::nullopt, kNote},
      {"workspace with instructions", workspace, "Use X.", "Use X.\n\n" + kNote},
      {"workspace with empty instructions", workspace, "", kNote},
      {"local workspace with only white space", local, " \n\t", kNote},
      {"local workspace with Unicode white space", local, "\xC2\xA0\xE2\x80\x83\n", kNote},
      {"local workspace with a non-breaking space inside text", local, "\xC2\xA0Use X.",
       "\xC2\xA0Use X.\n\n" + kNote},
      {"the phrase in capitals", workspace, "Tools are ALWAYS REGISTERED here", "Tools are ALWAYS REGISTERED here"},
      {"the phrase in mixed case", local, "always Registered.", "always Registered."},
      {"the words apart", workspace, "always\nregistered", "always\nregistered\n\n" + kNote},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ServerOptions steered = apply_discovery_steer(with_instructions(c.instructions), c.mode);
    EXPECT_EQ(steered.instructions, c.expected);
    EXPECT_EQ(steered.name, "Ombrel (workspace)");
  }
  for (const boot::Mode& mode : {workspace, local}) {
    SCOPED_TRACE(boot::mode_word(mode));
    const ServerOptions twice = apply_discovery_steer(apply_discovery_steer(with_instructions("Use X."), mode), mode);
    EXPECT_EQ(twice.instructions, "Use X.\n\n" + kNote);
  }
}

}  // namespace
}  // namespace ombrel_mcp::steer
