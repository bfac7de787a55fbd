/*
 * Declares the server's options on a CLI11 parser and turns an argument list into either a filled
 * Cli or the text and status to exit with. add_cli_options ties options to the fields of a record
 * by reference, so values land in it while the parser runs; parse_cli owns both and hands the
 * record out only after a parse that did not throw. The surface decides which options exist and,
 * for some that both surfaces have, which help text they show. A parser exception, the one for
 * --help included, goes through exit_for.
 */
#include "ombrel_mcp/boot/cli.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

namespace ombrel_mcp::boot {
namespace {

// Stays in the usage only when the argument list is empty; otherwise parse_cli replaces it with
// the name the program was started under.
constexpr std::string_view kCommandName = "ombrel-mcp-server";
constexpr std::string_view kAbout = "MCP server for Ombrel knowledge graphs (native server)";
// Shown in the help as the default. Cli::stale_after_days starts from the same 7, so the two have
// to change together.
constexpr std::uint32_t kDefaultStaleAfterDays = 7;
// One status for all parse errors, in place of the parser's own code for each kind of error.
constexpr int kUsageStatus = 2;

// Adjacent literals are joined without a separator, so each piece but the last ends in a blank.
// The `text` delimiter lets quotes and parentheses stand unescaped.
constexpr std::string_view kGraphHelp =
    R"text(Path to a knowledge graph. An existing `.omb` file or disk-graph directory is loaded at boot )text"
    R"text((mode auto-detected); a path that does not exist is an error unless `--storage` is given, in )text"
    R"text(which case a fresh, empty graph is created (build-and-serve via the mutation tools, then )text"
    R"text(`save_graph`))text";
constexpr std::string_view kStorageHelp =
    R"text(Storage mode (`memory`, `mapped`, or `disk`), applied whether or not `--graph` exists. A )text"
    R"text(missing path is created in this mode — opt-in, so a typo'd path fails fast instead of silently )text"
    R"text(serving an empty graph — and an existing graph saved in a different mode is *converted* to it )text"
    R"text((memory ⇄ mapped). A disk graph is a directory rather than a file, so converting into or out of )text"
    R"text(disk mode has no in-place form and is refused at boot. Omit the flag to serve whatever mode the )text"
    R"text(graph recorded)text";
constexpr std::string_view kOneGraphHelp =
    R"text(Path to the graph to serve: an existing `.omb` file or disk-graph directory)text";
// Leaves out what kStorageHelp says about creating a missing graph, because this surface is for
// hosts that serve an existing one.
constexpr std::string_view kOneGraphStorageHelp =
    R"text(Storage mode (`memory`, `mapped`, or `disk`) to serve the graph in. A graph saved in a )text"
    R"text(different mode is *converted* to it (memory ⇄ mapped); a disk graph is a directory rather than )text"
    R"text(a file, so converting into or out of disk mode is refused at boot. Omit the flag to serve )text"
    R"text(whatever mode the graph recorded)text";
constexpr std::string_view kSourceRootHelp =
    R"text(Source-root mode (no graph))text";
constexpr std::string_view kWorkspaceHelp =
    R"text(Workspace mode: clone GitHub repos and build workspace graphs)text";
constexpr std::string_view kWatchHelp =
    R"text(Watch mode: rebuild the workspace graph on file changes)text";
// "Either surface alone" is the OR in read_writable. That function can also be told to pin the
// server read-only, and then this switch causes nothing but a warning.
constexpr std::string_view kWritableHelp =
    R"text(Enable the write-mode "agent graph workbench" (single-graph mode): `cypher_query` accepts )text"
    R"text(mutations (CREATE/SET/DELETE/MERGE, optionally `write_scope`-restricted) and the runtime )text"
    R"text(graph-lifecycle tools (`load_graph` / `create_graph` / `save_graph_as`) are registered. Off by )text"
    R"text(default — read-only is the safe default for analysis servers. Equivalent to )text"
    R"text(`extensions.writable: true` in the manifest; either surface alone enables writes )text"
    R"text((`builtins.save_graph: true` does not — it registers `save_graph` and nothing else))text";
// The intersection promised here is formed by scope_intersection when the extension settings are
// read. An empty result stays a scope of its own there and is not taken for a missing one, so this
// text and that code have to agree.
constexpr std::string_view kWriteScopeHelp =
    R"text(Operator-pinned write scope: a comma-separated node-type list (`--write-scope Plan,Task`) the )text"
    R"text(agent's writes may never widen. When set, an agent that omits `write_scope` gets *this* scope )text"
    R"text(rather than unrestricted writes, and an agent that supplies one gets the **intersection** of )text"
    R"text(the two. An empty intersection — or an explicitly empty pin — refuses every mutation. Combines )text"
    R"text(with `extensions.write_scope:` in the manifest by intersection. Only meaningful on a )text"
    R"text(write-enabled server (`--writable` / `extensions.writable: true`); a read-only one refuses )text"
    R"text(every mutation already)text";
constexpr std::string_view kLeaseLabelHelp =
    R"text(Operator-facing name this server publishes while it holds the graph's writer lease, so a peer )text"
    R"text(refused a write is told *which* client is mid-write ("Claude Desktop") instead of a bare pid. )text"
    R"text(Falls back to `OMBREL_LEASE_LABEL`, then to the parent process's name — which is usually the )text"
    R"text(MCP client that spawned this server, and is why four clients sharing one manifest still name )text"
    R"text(themselves apart)text";
constexpr std::string_view kParallelHelp =
    R"text(Let this server's Cypher *reads* use the engine's parallel runtime. Off by default: a server's )text"
    R"text(cores belong to its clients, so nothing turns this on by omission. It is a permission, not an )text"
    R"text(instruction — operators that cannot partition deterministically, and queries below the engine's )text"
    R"text(runtime size gate, still run sequentially. Mutations are deliberately excluded, so a )text"
    R"text(`--writable` server keeps writing sequentially. Equivalent to `extensions.parallel: true` in )text"
    R"text(the manifest (either surface alone turns it on). The pool is as wide as the number of )text"
    R"text(processors the system reports; `OMBREL_QUERY_THREADS` overrides that width.)text";
// Matches kParallelHelp except for the sentence on mutations, which would name a switch this
// surface does not offer.
constexpr std::string_view kOneGraphParallelHelp =
    R"text(Let this server's Cypher reads use the engine's parallel runtime. Off by default: a server's )text"
    R"text(cores belong to its clients, so nothing turns this on by omission. It is a permission, not an )text"
    R"text(instruction — operators that cannot partition deterministically, and queries below the engine's )text"
    R"text(runtime size gate, still run sequentially. Equivalent to `extensions.parallel: true` in the )text"
    R"text(manifest (either surface alone turns it on). The pool is as wide as the number of processors )text"
    R"text(the system reports; `OMBREL_QUERY_THREADS` overrides that width.)text";
constexpr std::string_view kSelftestHelp =
    R"text(Run a configuration self-test instead of serving: re-spawn this binary with the same flags, )text"
    R"text(drive a live MCP handshake (initialize → tools/list → activate → cypher_query), and print )text"
    R"text(green/red per capability (tools present, graph hydrates, github tools when the manifest opts in )text"
    R"text(and a token is set). Exits non-zero if any check fails, so it doubles as a deployment smoke )text"
    R"text(gate)text";
constexpr std::string_view kMcpConfigHelp =
    R"text(Path to the YAML manifest to read instead of the one found beside the graph (a missing file )text"
    R"text(is an error))text";
constexpr std::string_view kNameHelp =
    R"text(Server name to announce to clients in place of the manifest's or the default one)text";
constexpr std::string_view kStaleAfterDaysHelp =
    R"text(Workspace mode: days a cloned repository may stay idle before `repo_management` sweeps it )text"
    R"text(from the workspace)text";
constexpr std::string_view kSelftestPathHelp =
    R"text((`--selftest` only) Activate this directory for the handshake instead of building the whole )text"
    R"text(`workspace.root`. For `workspace.kind: local` the root is a wide sandbox that agents narrow )text"
    R"text(with `set_root_dir` and is never built as a unit, so `--selftest` does registration-only checks )text"
    R"text(by default; pass a small representative subdir here to also verify a real workspace-graph build )text"
    R"text(+ `cypher_query` hydration)text";

// A value option that fills `field` with its one value.
template <class Field>
CLI::Option* add_value(CLI::App& app, std::string_view name, std::optional<Field>& field, std::string_view value_name,
                       std::string_view help) {
  // The callback runs while the parser works through the arguments and writes through the captured
  // reference, so `field` must still exist then. An option that is not given leaves the optional
  // empty, which is how later steps tell "absent" from a value. Field is built from the raw text,
  // so it can be any type constructible from a string, such as a path.
  auto* option = app.add_option_function<std::string>(
      std::string(name), [&field](const std::string& text) { field = Field(text); }, std::string(help));
  // Returned so that the caller can add relations, such as `needs` or `excludes`, to the option.
  return option->type_name(std::string(value_name));
}

CLI::Option* add_switch(CLI::App& app, std::string_view name, bool& field, std::string_view help) {
  // The policy is set on the flag itself, so a repeated switch is a parse error like a repeated
  // value option, whatever policy a new flag starts with.
  return app.add_flag(std::string(name), field, std::string(help))->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// Digits only, read in base ten: the parser's own integer reading would take "010" as octal
// and "0x10" as hexadecimal.
std::string decimal_digits(std::string& text) {
  // A validator reports failure through a non-empty message and success through an empty one. The
  // empty text is refused first because the size() - 1 below would wrap around on it. Signs are
  // refused too: "-1" and "+5" both fail on their first character.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "value " + text + " is not a decimal integer";
  }
  // Strips leading zeros but keeps the last character: "010" becomes "10", and "000", where the
  // search finds nothing, is cut at index 2 and becomes "0". Only the form is checked here; a
  // number too large for the field, such as 4294967296, is left for the parser's conversion to
  // refuse.
  text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
  return {};
}

// The last component of the program's path, as the usage shows it.
std::string program_name(const std::string& argv0) {
  // "/usr/bin/server" gives "server"; a name without a slash is returned whole.
  const auto slash = argv0.find_last_of('/');
  return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

CliExit exit_for(const CLI::App& app, const CLI::ParseError& error) {
  // CLI11 reports a request for help as an exception too, told from real errors by its success
  // code.
  if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return CliExit{0, app.help(), {}};
  // Only the usage line is built for an error, not the full help, so the message stays visible
  // above it; the closing line points to the rest.
  const std::string usage = CLI::Formatter().make_usage(&app, app.get_display_name());
  return CliExit{kUsageStatus, {}, std::string(error.what()) + "\n\n" + usage + "\nRun with --help for more information.\n"};
}

}  // namespace

void add_cli_options(CLI::App& app, Cli& cli, CliSurface surface) {
  const bool full = surface == CliSurface::kFull;
  // Defaults are copied into an option when it is created, so this has to come before the first
  // declaration. Throw makes a second `--graph` an error instead of letting one of the two win
  // silently.
  app.option_defaults()->group("Cli")->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  // Collects the options that choose what is served, for the exclusion loop at the end. On the
  // reduced surface it holds --graph alone.
  std::vector<CLI::Option*> modes{add_value(app, "--graph", cli.graph, "GRAPH", full ? kGraphHelp : kOneGraphHelp)};
  add_value(app, "--storage", cli.storage, "STORAGE", full ? kStorageHelp : kOneGraphStorageHelp);
  // On the other surface these options are not declared at all, so giving one is a parse error and
  // its field keeps its initial value.
  if (full) {
    modes.push_back(add_value(app, "--source-root", cli.source_root, "SOURCE_ROOT", kSourceRootHelp));
    modes.push_back(add_value(app, "--workspace", cli.workspace, "WORKSPACE", kWorkspaceHelp));
    modes.push_back(add_value(app, "--watch", cli.watch, "WATCH", kWatchHelp));
    add_switch(app, "--writable", cli.writable, kWritableHelp);
    add_value(app, "--write-scope", cli.write_scope, "WRITE_SCOPE", kWriteScopeHelp);
  }
  add_value(app, "--lease-label", cli.lease_label, "LEASE_LABEL", kLeaseLabelHelp);
  add_switch(app, "--parallel", cli.parallel, full ? kParallelHelp : kOneGraphParallelHelp);
  // Kept because --selftest-path refers to this option, which therefore has to be declared first.
  CLI::Option* selftest = add_switch(app, "--selftest", cli.selftest, kSelftestHelp);
  // The path only feeds a self-test check; without --selftest it would be taken and ignored.
  add_value(app, "--selftest-path", cli.selftest_path, "SELFTEST_PATH", kSelftestPathHelp)->needs(selftest);
  add_value(app, "--mcp-config", cli.mcp_config, "MCP_CONFIG", kMcpConfigHelp);
  add_value(app, "--name", cli.name, "NAME", kNameHelp);
  // This option binds to the field directly instead of going through add_value, since the field is
  // a number with a default. The transform rewrites the text before it is converted, so "010"
  // reaches the conversion as "10" and means ten days.
  app.add_option("--stale-after-days", cli.stale_after_days, std::string(kStaleAfterDaysHelp))
      ->type_name("STALE_AFTER_DAYS")
      ->default_val(kDefaultStaleAfterDays)
      ->transform(CLI::Validator(decimal_digits, ""));
  // Pairs every mode with every other, so `--graph a --watch b` fails to parse. An option must not
  // exclude itself, hence the comparison; with a single mode the loops add nothing.
  for (auto* mode : modes) {
    for (auto* other : modes) {
      if (other != mode) mode->excludes(other);
    }
  }
}

CliOutcome parse_cli(std::span<const std::string> argv, CliSurface surface) {
  // Declared before the parser, whose options hold references into it, so it is also destroyed
  // after the parser.
  Cli cli;
  CLI::App app{std::string(kAbout), std::string(kCommandName)};
  add_cli_options(app, cli, surface);
  if (!argv.empty()) app.name(program_name(argv.front()));
  std::vector<std::string> reversed;  // the parser takes the arguments last first
  // In reverse order the program name comes last, and rend() - 1 stops just before it: {"srv",
  // "--graph", "a"} becomes {"a", "--graph"}. An empty list has no such element to step back over,
  // hence the check.
  if (!argv.empty()) reversed.assign(argv.rbegin(), argv.rend() - 1);
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // Whatever was already written into `cli` is dropped, so a caller never sees a half-filled
    // record.
    return exit_for(app, error);
  }
  return cli;
}

}  // namespace ombrel_mcp::boot
