/*
 * Feeds argument lists to parse_cli and checks which alternative of the outcome comes back: a Cli
 * with the options, or a CliExit with a status and the texts for the two output streams. The table
 * of Parse compares whole Cli values, so an option that leaks into another field fails its row
 * too. Help takes the other way out, with status 0, and checks the order and layout of the option
 * list.
 */
#include "ombrel_mcp/boot/cli.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ombrel_mcp::boot {
namespace {

// Puts a program path in front, as in argv, so the rows list only what a user types. The usage
// lines expected below show the bare program name without this directory.
CliOutcome parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/local/bin/cadentia-mcp-server");
  return parse_cli(args);
}

// Must stay in step with the arguments of the "every option" row. Source root, workspace and watch
// stay unset because each of them is refused beside a graph.
Cli every_option() {
  Cli cli;
  cli.graph = "g.omb";
  cli.storage = "disk";
  cli.writable = true;
  cli.write_scope = "Plan,Task";
  cli.lease_label = "Claude Desktop";
  cli.parallel = true;
  cli.selftest = true;
  cli.selftest_path = "sub";
  cli.mcp_config = "m.yaml";
  cli.name = "music";
  // Differs from the 7 that the help shows, so a parse that dropped the option would fail the
  // comparison.
  cli.stale_after_days = 30;
  return cli;
}

TEST(Cli, Parse) {
  Cli graph_parallel;
  graph_parallel.graph = "g.omb";
  graph_parallel.parallel = true;
  const auto days = [](std::uint32_t n) {
    Cli cli;
    cli.stale_after_days = n;
    return cli;
  };
  Cli source_root;
  source_root.source_root = "src";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<Cli> parsed;  // none: a parse error with status 2
  };
  // The four mode options are tried in all six pairs, and each pair is refused. Days must fit 32
  // unsigned bits: 4294967295 passes and 4294967296 fails. "010" is ten, not octal eight.
  const Case cases[] = {
      {"no arguments", {}, Cli{}},
      {"every option",
       {"--graph", "g.omb", "--storage", "disk", "--writable", "--write-scope", "Plan,Task", "--lease-label",
        "Claude Desktop", "--parallel", "--selftest", "--selftest-path", "sub", "--mcp-config", "m.yaml", "--name",
        "music", "--stale-after-days", "30"},
       every_option()},
      {"joined value", {"--graph=g.omb", "--parallel"}, graph_parallel},
      {"source root", {"--source-root", "src"}, source_root},
      {"graph and source root", {"--graph", "g", "--source-root", "s"}, std::nullopt},
      {"graph and workspace", {"--graph", "g", "--workspace", "w"}, std::nullopt},
      {"graph and watch", {"--watch", "w", "--graph", "g"}, std::nullopt},
      {"source root and workspace", {"--source-root", "s", "--workspace", "w"}, std::nullopt},
      {"source root and watch", {"--source-root", "s", "--watch", "w"}, std::nullopt},
      {"workspace and watch", {"--workspace", "w", "--watch", "v"}, std::nullopt},
      {"repeated name", {"--name", "a", "--name", "b"}, std::nullopt},
      {"repeated flag", {"--parallel", "--parallel"}, std::nullopt},
      {"zero days", {"--stale-after-days", "0"}, days(0)},
      {"most days", {"--stale-after-days", "4294967295"}, days(4294967295u)},
      {"days read in base ten", {"--stale-after-days", "010"}, days(10)},
      {"negative days", {"--stale-after-days", "-1"}, std::nullopt},
      {"too many days", {"--stale-after-days", "4294967296"}, std::nullopt},
      {"hexadecimal days", {"--stale-after-days", "0x10"}, std::nullopt},
      {"missing value", {"--graph"}, std::nullopt},
      {"unknown option", {"--nope"}, std::nullopt},
      {"long version", {"--version"}, std::nullopt},
      {"short version", {"-V"}, std::nullopt},
      {"positional", {"g.omb"}, std::nullopt},
      {"self-test path without the self-test", {"--graph", "g", "--selftest-path", "sub"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CliOutcome outcome = parse(c.args);
    if (c.parsed) {
      // The streamed std::get runs only when the assertion fails, and then the outcome holds a
      // CliExit.
      ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << std::get<CliExit>(outcome).err;
      EXPECT_EQ(std::get<Cli>(outcome), *c.parsed);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<CliExit>(outcome));
    const auto& exit = std::get<CliExit>(outcome);
    EXPECT_EQ(exit.status, 2);
    // A parse error leaves `out` empty and puts its message, with the usage line, in `err`; help
    // does the reverse.
    EXPECT_TRUE(exit.out.empty());
    EXPECT_NE(exit.err.find("Usage: cadentia-mcp-server [OPTIONS]"), std::string::npos) << exit.err;
  }
}

// The line of `help` that starts with the option `name`, without trailing blanks.
std::string option_line(const std::string& help, const std::string& name) {
  // The blank after the name keeps "--selftest" from matching the "--selftest-path" line.
  const auto start = help.find("\n  " + name + " ");
  if (start == std::string::npos) return {};
  // On the last line `end` may be npos; the length below is then huge and substr cuts it at the
  // end of the text.
  const auto end = help.find('\n', start + 1);
  // Skips the newline and the two blanks of indentation, so the result begins with the dashes.
  std::string line = help.substr(start + 3, end - start - 3);
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

TEST(Cli, Help) {
  const CliOutcome outcome = parse({"--help"});
  ASSERT_TRUE(std::holds_alternative<CliExit>(outcome));
  const auto& help = std::get<CliExit>(outcome);
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.err.empty());
  EXPECT_TRUE(help.out.starts_with("MCP server for Ombrel knowledge graphs (native server)\nUsage: cadentia-mcp-server "))
      << help.out;
  const std::vector<std::string> order = {
      "--graph",     "--storage",  "--source-root", "--workspace",   "--watch",      "--writable",
      "--write-scope", "--lease-label", "--parallel", "--selftest", "--selftest-path", "--mcp-config",
      "--name",      "--stale-after-days"};
  // Zero works as a start because the help opens with its title, which puts the first option line
  // at a later offset.
  std::size_t previous = 0;
  for (const auto& name : order) {
    SCOPED_TRACE(name);
    const auto at = help.out.find("\n  " + name + " ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, previous);
    previous = at;
  }
  // Every option is described beside its value name, or on the line after a long one.
  EXPECT_EQ(option_line(help.out, "--mcp-config"),
            "--mcp-config MCP_CONFIG     Path to the YAML manifest to read instead of the one found beside the graph (a "
            "missing file is an error)");
  EXPECT_EQ(option_line(help.out, "--name"),
            "--name NAME                 Server name to announce to clients in place of the manifest's or the default "
            "one");
  // Descriptions start at column 30. This entry takes 2 + 37 = 39 columns, so its description
  // moves to the next line, indented by 30 blanks, and option_line returns the entry alone.
  EXPECT_EQ(option_line(help.out, "--stale-after-days"), "--stale-after-days STALE_AFTER_DAYS=7");
  EXPECT_NE(help.out.find("Source-root mode (no graph)"), std::string::npos);
  EXPECT_NE(help.out.find("--stale-after-days STALE_AFTER_DAYS=7\n                              Workspace mode: days a "
                          "cloned repository may stay idle"),
            std::string::npos)
      << help.out;
}

}  // namespace
}  // namespace ombrel_mcp::boot
