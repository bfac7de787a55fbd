/*
 * Runs the self-test: it works out the server's mode and manifest, starts a child server,
 * questions it over MCP and prints one line per check. run_selftest prepares and spawns, converse
 * drives the exchange, and report prints the list and decides the result. Problems travel in two
 * ways: a failed Check joins the list and later checks still run, while a BootError from a request
 * ends the run before report, so the checks gathered so far are not printed. A failed handshake is
 * the exception, as it goes straight to report. The tool names from a single listing serve the
 * checks after it.
 */
#include "ombrel_mcp/selftest/run.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/json/value.hpp"
#include "common/text/utf8.hpp"
#include "ombrel_mcp/boot/modes.hpp"
#include "ombrel_mcp/selftest/child.hpp"
#include "ombrel_mcp/selftest/detail/checks.hpp"
#include "vireo/protocol/fd_io.hpp"
#include "vireo/server/manifest/manifest.hpp"

namespace ombrel_mcp::selftest {
namespace {

using boot::BootError;
using common::json::Value;
using vireo::server::manifest::Manifest;
using Names = std::optional<std::vector<std::string>>;

constexpr std::size_t kShownErrorChars = 200;
// The alias matters: detail::node_count accepts only an answer whose column line is "n".
constexpr std::string_view kCountQuery = "MATCH (n) RETURN count(n) AS n";

// The mode and manifest exactly as the server works them out. A manifest that fails to load or
// a promotion that fails are left to the child, which reports them as it boots.
struct Setting {
  boot::Mode mode;
  std::optional<Manifest> manifest;
};

Setting work_out_setting(const boot::Cli& cli) {
  // The order is fixed by the data: loading the manifest takes the picked mode, and the promotion
  // takes the loaded manifest. Since the promotion may replace the mode, later code must read
  // setting.mode and not pick it again from the command line.
  Setting setting{boot::pick_mode(cli), std::nullopt};
  if (auto loaded = boot::load_manifest(cli, setting.mode)) setting.manifest = std::move(*loaded);
  const Manifest* manifest = setting.manifest ? &*setting.manifest : nullptr;
  if (auto promoted = boot::promote_local_workspace(setting.mode, manifest)) setting.mode = std::move(*promoted);
  return setting;
}

// The write result is dropped, so output that cannot be written does not change the self-test's
// outcome.
void print(SelftestIo io, std::string_view text) { (void)vireo::protocol::write_all_without_sigpipe(io.output, text); }

std::string_view mark(Check::Outcome outcome) {
  switch (outcome) {
    case Check::Outcome::kPass: return "✓";
    case Check::Outcome::kFail: return "✗";
    case Check::Outcome::kWarn: return "–";
  }
  return "";
}

// The outer text of a failed request, as a check's detail shows it.
const std::string& outer_text(const BootError& error) { return error.levels().front(); }

// Builds the params of a "tools/call" request, for instance
// {"arguments":{"path":"sub"},"name":"set_root_dir"}.
Value tool_call(std::string_view tool, Value arguments) {
  return Value::object({{"arguments", std::move(arguments)}, {"name", Value::string(std::string(tool))}});
}

Check initialize_check(Rpc& rpc) {
  const Value client = Value::object({{"name", Value::string("ombrel-selftest")}, {"version", Value::string("0.17.1")}});
  auto answer = rpc.request("initialize", Value::object({{"capabilities", Value::object()},
                                                         {"clientInfo", client},
                                                         {"protocolVersion", Value::string("2024-11-05")}}));
  // A failed request becomes a failed check here, not a BootError, so converse can still print it.
  if (!answer) return Check::fail(outer_text(answer.error()));
  const Value* info = answer->find("serverInfo");
  const Value* name = info != nullptr ? info->find("name") : nullptr;
  // A missing or non-string name does not fail the check; any result counts as a working handshake
  // and the name shows as "(unnamed)".
  const bool named = name != nullptr && name->as_string() != nullptr;
  return Check::pass(fmt::format("serverInfo.name = {}", named ? *name->as_string() : "(unnamed)"));
}

std::optional<Check> skills_check(Rpc& rpc, const Manifest& manifest) {
  // Without skills in the manifest there is no line in the report and no request to the child.
  if (!manifest.skills) return std::nullopt;
  auto answer = rpc.request("prompts/list", Value::object());
  // The error text can carry the child's stderr or a whole JSON error, hence the cut to 200
  // characters.
  if (!answer) return Check::fail(truncate(outer_text(answer.error()), kShownErrorChars));
  const auto prompts = detail::listed_names(*answer, "prompts");
  // An answer without a prompts array is treated like an empty one. Both only warn, so they do not
  // fail the self-test.
  if (!prompts || prompts->empty()) {
    return Check::warn(
        "0 served — `skills:` is on but no skill resolved; the project layer is `<manifest-basename>.skills/` next to "
        "the YAML");
  }
  return Check::pass(fmt::format("{} served: {}", prompts->size(), fmt::join(*prompts, ", ")));
}

// "workspace activation" and whether set_root_dir activated the --selftest-path directory.
struct Activation {
  Check check;
  // True only on the last return of workspace_check; hydrates_check relies on it to know that a
  // graph was built.
  bool activated = false;
};

// A missing tool or a refused activation is a failed check, but a request without an answer
// returns the error and ends the run. Without --selftest-path the registered tool alone passes and
// nothing is called.
std::expected<Activation, BootError> workspace_check(Rpc& rpc, const boot::Cli& cli, const Names& tools) {
  if (!detail::lists(tools, "set_root_dir")) {
    return Activation{Check::fail("set_root_dir tool not registered for local-workspace mode")};
  }
  if (!cli.selftest_path) {
    return Activation{Check::pass("set_root_dir registered; wide workspace.root not built (built per-set_root_dir at "
                                  "runtime). Pass --selftest-path <subdir> to verify a build")};
  }
  const std::string path = common::text::lossy_utf8(cli.selftest_path->string());
  auto answer = rpc.request("tools/call", tool_call("set_root_dir", Value::object({{"path", Value::string(path)}})));
  if (!answer) return std::unexpected(std::move(answer.error()));
  const auto text = successful_call_text(*answer);
  if (!text) return Activation{Check::fail(text.error())};
  // A successful call is not enough: the text itself must report the activation, otherwise it is
  // shown as the failure.
  if (!detail::reports_activation(*text)) return Activation{Check::fail(snippet(*text))};
  return Activation{Check::pass(fmt::format("set_root_dir({}) → {}", path, snippet(*text))), true};
}

// "graph hydrates": a count of the nodes where the mode serves a graph, through cypher_query,
// which must be listed for that.
std::expected<Check, BootError> hydrates_check(Rpc& rpc, const boot::Mode& mode, bool activated, const Names& tools) {
  // The modes with no graph to count are sorted out first and only warn, so a missing cypher_query
  // fails the check only where a graph is expected.
  if (std::holds_alternative<boot::SourceRootMode>(mode) || std::holds_alternative<boot::BareMode>(mode)) {
    return Check::warn("no graph in this mode (file/bare tools only)");
  }
  if (std::holds_alternative<boot::WorkspaceMode>(mode)) {
    return Check::warn("github workspace: run repo_management(org/repo) then re-check (clone not attempted)");
  }
  if (std::holds_alternative<boot::LocalWorkspaceMode>(mode) && !activated) {
    return Check::warn(
        "local-workspace: wide root not built; pass --selftest-path <subdir> to build a representative subdir and "
        "verify hydration");
  }
  if (!detail::lists(tools, "cypher_query")) {
    return Check::fail("cypher_query is not listed by the server (hidden by the manifest?), so the graph cannot be "
                       "counted");
  }
  auto answer =
      rpc.request("tools/call", tool_call("cypher_query", Value::object({{"query", Value::string(std::string(kCountQuery))}})));
  if (!answer) return std::unexpected(std::move(answer.error()));
  const auto text = successful_call_text(*answer);
  if (!text) return Check::fail(text.error());
  // The test is for a readable count, not for a positive one: "1 row(s):", "n", "42" passes with
  // 42 nodes, and a count of 0 passes as well.
  if (const auto count = detail::node_count(*text)) {
    return Check::pass(fmt::format("MATCH (n) RETURN count(n) → {} node(s)", *count));
  }
  return Check::fail(snippet(*text));
}

// The checks that follow the tool listing, appended to `checks` in their fixed order.
std::expected<void, BootError> listed_checks(Rpc& rpc, const boot::Cli& cli, const Setting& setting,
                                             const Names& tools, CheckList& checks) {
  // Drops a check that does not apply, so it leaves no line in the report.
  const auto add = [&](std::string_view name, std::optional<Check> check) {
    if (check) checks.emplace_back(std::string(name), std::move(*check));
  };
  add("graph tools registered", detail::graph_tools_check(tools));
  add("recipe catalog tools", detail::recipe_tools_check(setting.manifest ? &*setting.manifest : nullptr, tools));
  if (setting.manifest) {
    add("manifest source roots", detail::source_roots_check(*setting.manifest));
    add("skills", skills_check(rpc, *setting.manifest));
  }
  add("github tools", detail::github_tools_check(tools));
  // Keeps its false in the other modes, where hydrates_check does not look at it.
  bool activated = false;
  if (std::holds_alternative<boot::LocalWorkspaceMode>(setting.mode)) {
    auto activation = workspace_check(rpc, cli, tools);
    if (!activation) return std::unexpected(std::move(activation.error()));
    activated = activation->activated;
    add("workspace activation", std::move(activation->check));
  }
  // Has to follow workspace_check: the set_root_dir call made there is what gives a local
  // workspace a graph to count.
  auto hydrates = hydrates_check(rpc, setting.mode, activated, tools);
  if (!hydrates) return std::unexpected(std::move(hydrates.error()));
  add("graph hydrates", std::move(*hydrates));
  return {};
}

// The handshake, the listing and the checks with the started child, then the report.
std::expected<void, BootError> converse(Rpc& rpc, const boot::Cli& cli, const Setting& setting, SelftestIo io) {
  CheckList checks;
  checks.emplace_back("server initializes", initialize_check(rpc));
  // Nothing more is sent after a failed handshake; report prints this one check and returns the
  // failure.
  if (checks.back().second.outcome == Check::Outcome::kFail) return report(checks, io);
  const Value initialized =
      Value::object({{"jsonrpc", Value::string("2.0")}, {"method", Value::string("notifications/initialized")}});
  // A notification has no id and gets no answer, so it goes through send; request would wait for a
  // reply. MCP expects it after the initialize answer and before normal requests.
  if (auto sent = rpc.send(initialized); !sent) return sent;
  auto listed = rpc.request("tools/list", Value::object());
  if (!listed) return std::unexpected(std::move(listed.error()));
  const Names tools = detail::listed_names(*listed, "tools");
  if (auto checked = listed_checks(rpc, cli, setting, tools, checks); !checked) return checked;
  // These names only explain a failure in the final message; being listed here does not itself
  // fail the run.
  std::vector<std::string> unlisted;
  for (const std::string_view tool : {"cypher_query", "graph_overview"}) {
    if (!detail::lists(tools, tool)) unlisted.emplace_back(tool);
  }
  return report(checks, io, unlisted);
}

}  // namespace

std::expected<void, BootError> run_selftest(const boot::Cli& cli, std::span<const std::string> argv,
                                            const SelftestChild& host, SelftestIo io) {
  const Setting setting = work_out_setting(cli);
  // The self-test names the program it was run as: a server embedded under another name says so.
  const std::string_view program = argv.empty() ? std::string_view("ombrel-mcp-server") : std::string_view(argv.front());
  // Printed before the child is resolved and started, so the mode is visible even when that fails.
  // The program is shown without its directory: "/usr/bin/srv" gives "srv". With no slash, npos +
  // 1 wraps to 0 and the whole name stays.
  print(io, fmt::format("{} --selftest  (mode: {})\n  spawning child server for a live MCP handshake …\n\n",
                        program.substr(program.find_last_of('/') + 1), boot::selftest_mode_word(setting.mode)));
  auto command = resolve_child_command(argv, host);
  if (!command) return std::unexpected(std::move(command.error()));
  // The client lives until this function returns, on success or error, and its destructor then
  // kills and reaps the child.
  auto rpc = Rpc::spawn(*command);
  if (!rpc) return std::unexpected(std::move(rpc.error()));
  return converse(*rpc, cli, setting, io);
}

std::expected<void, BootError> report(const CheckList& checks, SelftestIo io, const std::vector<std::string>& unlisted) {
  std::string text;
  for (const auto& [name, check] : checks) {
    if (check.detail.empty()) {
      text += fmt::format("  {} {}\n", mark(check.outcome), name);
    } else {
      text += fmt::format("  {} {}: {}\n", mark(check.outcome), name, check.detail);
    }
  }
  text += "\n";
  // Only kFail counts, so a report with warnings still ends in PASSED.
  const auto failed = std::count_if(checks.begin(), checks.end(),
                                    [](const auto& entry) { return entry.second.outcome == Check::Outcome::kFail; });
  if (failed == 0) text += "Selftest PASSED — the server is configured correctly.\n";
  // Written before the error is returned, because that error's text points to the lines above it.
  print(io, text);
  if (failed > 0) {
    // Two failures with cypher_query unlisted end as "2 check(s) did not pass (see above); not
    // listed by the server: cypher_query."
    const std::string cause =
        unlisted.empty() ? std::string(".") : fmt::format("; not listed by the server: {}.", fmt::join(unlisted, ", "));
    return std::unexpected(
        BootError::msg(fmt::format("Selftest FAILED — {} check(s) did not pass (see above){}", failed, cause)));
  }
  return {};
}

}  // namespace ombrel_mcp::selftest
