/*
 * Runs the whole self-test against a fake Python server and compares the report line by line.
 * run_against writes a scenario file, starts the run with a temporary file as output and returns
 * the printed report, the rendered error and the messages the server read. The tables vary the
 * manifest, the mode and the server's answers, and state which checks pass, warn or fail. Check
 * lines and the success verdict are printed; a failure summary is returned as the error instead.
 * The last tests call report and snippet directly, without a server.
 */
#include "ombrel_mcp/selftest/run.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cadentia/support/temp_dir.hpp"
#include "common/json/value.hpp"
#include "ombrel_mcp/selftest/child.hpp"

namespace ombrel_mcp::selftest {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;

// A fake server: answers each request from its scenario (argv[1], over the defaults below) by
// method, a tools/call by "call {tool}", with "{path}" in a set_root_dir answer filled from the
// call; logs every message it reads to argv[2].
constexpr std::string_view kFakeServer = R"(
import json, sys
scenario = {
    "initialize": {"result": {"serverInfo": {"name": "Fake"}}},
    "tools/list": {"result": {"tools": [{"name": "cypher_query"}, {"name": "graph_overview"}, {"name": "ping"}]}},
    "call cypher_query": {"result": {"content": [{"type": "text", "text": "1 row(s):\nn\n42\n"}]}},
}
scenario.update(json.load(open(sys.argv[1])))
log = open(sys.argv[2], "w")
for line in sys.stdin:
    log.write(line)
    log.flush()
    request = json.loads(line)
    if "id" not in request:
        continue
    key = request["method"]
    if key == "tools/call":
        key = "call " + request["params"]["name"]
    answer = json.dumps(scenario.get(key, {"error": {"code": -32601, "message": "unknown " + key}}))
    if key == "call set_root_dir":
        answer = answer.replace("{path}", request["params"]["arguments"]["path"])
    sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": request["id"], **json.loads(answer)}) + "\n")
    sys.stdout.flush()
)";

// Report lines shared by the tables, written out in full: ✓ marks a pass, – a warning and ✗ a
// failure. The fake server's defaults give the lines with its name, three tools and 42 nodes.
constexpr std::string_view kInitialized = "  ✓ server initializes: serverInfo.name = Fake";
constexpr std::string_view kGraphTools = "  ✓ graph tools registered: cypher_query + graph_overview present (3 tools total)";
constexpr std::string_view kNoGithub =
    "  – github tools: none registered (needs `builtins.github: true` in the manifest, then a reachable GITHUB_TOKEN)";
constexpr std::string_view kHydrated = "  ✓ graph hydrates: MATCH (n) RETURN count(n) → 42 node(s)";
constexpr std::string_view kLocalNotBuilt =
    "  – graph hydrates: local-workspace: wide root not built; pass --selftest-path <subdir> to build a representative "
    "subdir and verify hydration";
constexpr std::string_view kPassed = "Selftest PASSED — the server is configured correctly.";
constexpr std::string_view kOneFailed = "Selftest FAILED — 1 check(s) did not pass (see above).";
constexpr std::string_view kQueryNotListed =
    "  ✗ graph hydrates: cypher_query is not listed by the server (hidden by the manifest?), so the graph cannot be "
    "counted";

// These lines and the blank one after them are printed before the checks are reported, so they
// appear even when the run ends early.
std::string header(std::string_view mode) {
  return "srv --selftest  (mode: " + std::string(mode) +
         ")\n  spawning child server for a live MCP handshake …\n\n";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the final newline without yielding an extra entry but keeps blank lines, which
  // is why the expected lists hold an empty string before the verdict.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Builds a scenario that replaces the whole tools/list answer, so the three default tools are gone
// unless named again.
std::string tools(std::initializer_list<std::string_view> names) {
  std::string list;
  for (const auto name : names) list += (list.empty() ? "" : ", ") + std::string(R"({"name": ")") + std::string(name) + "\"}";
  return R"({"tools/list": {"result": {"tools": [)" + list + "]}}}";
}

std::string count_answer(std::string_view answer) { return R"({"call cypher_query": {"result": )" + std::string(answer) + "}}"; }

// Everything written to `file`, which is then closed.
std::string read_and_close(std::FILE* file) {
  // The report was written through the descriptor, which shares its file position with this
  // stream, so reading has to start over from the beginning.
  std::rewind(file);
  std::string text;
  // c is an int so that EOF differs from a byte of 0xFF.
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

// What one self-test run printed and returned.
struct Ran {
  std::string output;
  std::string error;  // rendered; empty on success
  std::string log;    // what the fake server read
};

// Runs the self-test of `cli` against the fake server playing `scenario`.
Ran run_against(const boot::Cli& cli, const std::string& scenario, const fs::path& dir) {
  write_file(dir / "scenario.json", scenario);
  // The two paths become argv[1] and argv[2] of the Python program. The caller's --graph g.omb is
  // added after them, and the fake server ignores it.
  const SelftestChild host{"python3", {"-c", std::string(kFakeServer), (dir / "scenario.json").string(),
                                       (dir / "log.jsonl").string()}};
  const std::vector<std::string> argv = {"srv", "--graph", "g.omb", "--selftest"};
  std::FILE* out = std::tmpfile();
  const auto result = run_selftest(cli, argv, host, SelftestIo{fileno(out)});
  return {read_and_close(out), result ? "" : result.error().render(), cadentia::testing::read_file(dir / "log.jsonl")};
}

TEST(Report, Table) {
  TempDir temp;
  // Resolved roots are printed in canonical form and an unresolved one as joined, so the two
  // expected paths differ when the temporary directory is reached through a symlink.
  const std::string root = fs::canonical(temp.path()).string();
  const std::string long_message(250, 'x');
  struct Case {
    const char* name;
    std::string manifest;  // YAML of the --mcp-config file; none when empty
    // Laid over the fake server's defaults key by key; {} keeps them as they are.
    std::string scenario;
    std::vector<std::string_view> lines;  // after the header
    // The rendered error the run returns; empty when it passes.
    std::string_view error;
    // Expected in the header. A local workspace manifest takes precedence over the graph path,
    // which those cases set as well.
    std::string_view mode = "single-graph";
    // The path handed to set_root_dir in a local workspace; without it the tool has to be listed
    // but no build is tried.
    std::optional<fs::path> selftest_path = std::nullopt;
    bool source_root_mode = false;
  };
  // One recipe makes the catalog non-empty. An empty catalog counts like none, and the recipe
  // tools are then not expected.
  const std::string recipes = "extensions:\n  cypher_recipes:\n    top:\n      cypher: MATCH (n) RETURN n\n";
  const std::string local = "workspace:\n  kind: local\n  root: .\n";
  // The text up to and including the opening quote of the message takes 55 characters, so 145 of
  // the 250 x are left before the ellipsis.
  const std::string skills_error_line =
      "  ✗ skills: " + truncate(R"(`prompts/list` returned an error: {"code":1,"message":")" + long_message + "\"}", 200);
  // Source roots are resolved against the manifest's directory: . is the temporary directory
  // itself, and missing does not exist there. One unresolved root is a warning, so the run still
  // passes.
  const std::string roots_warning =
      "  – manifest source roots: source tools serving 1 of 2 declared roots (" + root + "); unresolved: \"missing\" → " +
      (temp.path() / "missing").string() +
      ". Graph tools unaffected — create the directory or fix source_root, then restart";
  const std::string roots_pass = "  ✓ manifest source roots: resolved: " + root;
  // The failure counts follow from which checks depend on each other. Without graph_overview one
  // check fails, as the node count needs just cypher_query; with no tools array both the
  // registration and the count fail, giving 2. A failed handshake is reported as the single check,
  // while a failed tools/list prints no check lines and comes back as the error itself. A
  // workspace that is not activated turns the count into a warning, so that case has 1 failure and
  // not 2.
  const Case cases[] = {
      {"no manifest", "", "{}", {kInitialized, kGraphTools, kNoGithub, kHydrated, "", kPassed}, ""},
      {"an unnamed server", "", R"({"initialize": {"result": {"serverInfo": {"version": "1"}}}})",
       {"  ✓ server initializes: serverInfo.name = (unnamed)", kGraphTools, kNoGithub, kHydrated, "", kPassed}, ""},
      {"a failed handshake is the only check", "", R"({"initialize": {"error": {"message": "boom", "code": -1}}})",
       {R"(  ✗ server initializes: `initialize` returned an error: {"code":-1,"message":"boom"})", ""}, kOneFailed},
      {"a failed listing ends the run unreported", "", R"({"tools/list": {"error": {"code": -2}}})", {},
       R"(`tools/list` returned an error: {"code":-2})"},
      {"only graph_overview missing", "", tools({"cypher_query"}),
       {kInitialized,
        "  ✗ graph tools registered: missing graph_overview (if a code-mode client only sees grep/read_source, search "
        "the registry for 'cypher')",
        kNoGithub, kHydrated, ""},
       "Selftest FAILED — 1 check(s) did not pass (see above); not listed by the server: graph_overview."},
      {"no tools array", "", R"({"tools/list": {"result": {}}})",
       {kInitialized,
        "  ✗ graph tools registered: missing cypher_query graph_overview (if a code-mode client only sees "
        "grep/read_source, search the registry for 'cypher')",
        kNoGithub, kQueryNotListed, ""},
       "Selftest FAILED — 2 check(s) did not pass (see above); not listed by the server: cypher_query, graph_overview."},
      {"a catalog missing its listing tool", recipes, tools({"cypher_query", "graph_overview", "run_recipe_query"}),
       {kInitialized, "  ✓ graph tools registered: cypher_query + graph_overview present (3 tools total)",
        "  ✗ recipe catalog tools: configured catalog is missing list_recipe_queries ", kNoGithub, kHydrated, ""},
       kOneFailed},
      {"a served catalog", recipes,
       tools({"cypher_query", "graph_overview", "list_recipe_queries", "run_recipe_query"}),
       {kInitialized, "  ✓ graph tools registered: cypher_query + graph_overview present (4 tools total)",
        "  ✓ recipe catalog tools: list_recipe_queries + run_recipe_query present", kNoGithub, kHydrated, "", kPassed},
       ""},
      {"an empty catalog without recipe tools", "extensions:\n  cypher_recipes: {}\n", "{}",
       {kInitialized, kGraphTools, kNoGithub, kHydrated, "", kPassed}, ""},
      {"recipe tools without a catalog", "", tools({"cypher_query", "graph_overview", "list_recipe_queries"}),
       {kInitialized, kGraphTools, "  ✗ recipe catalog tools: recipe routes registered without a non-empty catalog",
        kNoGithub, kHydrated, ""},
       kOneFailed},
      {"GitHub tools", "", tools({"cypher_query", "screen_stargazers", "graph_overview", "github_api"}),
       {kInitialized, "  ✓ graph tools registered: cypher_query + graph_overview present (4 tools total)",
        "  ✓ github tools: present: github_api, screen_stargazers", kHydrated, "", kPassed},
       ""},
      {"source roots that resolve", "source_roots: [.]\n", "{}",
       {kInitialized, kGraphTools, roots_pass, kNoGithub, kHydrated, "", kPassed}, ""},
      {"a source root that does not resolve", "source_roots: [., missing]\n", "{}",
       {kInitialized, kGraphTools, roots_warning, kNoGithub, kHydrated, "", kPassed}, ""},
      {"skills served", "skills: true\n", R"({"prompts/list": {"result": {"prompts": [{"name": "a"}, {"name": "b"}]}}})",
       {kInitialized, kGraphTools, "  ✓ skills: 2 served: a, b", kNoGithub, kHydrated, "", kPassed}, ""},
      {"no skill served", "skills: true\n", R"({"prompts/list": {"result": {"prompts": []}}})",
       {kInitialized, kGraphTools,
        "  – skills: 0 served — `skills:` is on but no skill resolved; the project layer is "
        "`<manifest-basename>.skills/` next to the YAML",
        kNoGithub, kHydrated, "", kPassed},
       ""},
      {"a failed prompt listing", "skills: true\n",
       R"({"prompts/list": {"error": {"code": 1, "message": ")" + long_message + "\"}}}",
       {kInitialized, kGraphTools, skills_error_line, kNoGithub, kHydrated, ""}, kOneFailed},
      {"source-root mode only warns", "", "{}",
       {kInitialized, kGraphTools, kNoGithub, "  – graph hydrates: no graph in this mode (file/bare tools only)", "",
        kPassed},
       "", "source-root", std::nullopt, true},
      {"local workspace without set_root_dir", local, "{}",
       {kInitialized, kGraphTools, kNoGithub,
        "  ✗ workspace activation: set_root_dir tool not registered for local-workspace mode", kLocalNotBuilt, ""},
       kOneFailed, "local-workspace"},
      {"local workspace without --selftest-path", local, tools({"cypher_query", "graph_overview", "set_root_dir"}),
       {kInitialized, kGraphTools, kNoGithub,
        "  ✓ workspace activation: set_root_dir registered; wide workspace.root not built (built per-set_root_dir at "
        "runtime). Pass --selftest-path <subdir> to verify a build",
        kLocalNotBuilt, "", kPassed},
       "", "local-workspace"},
      {"local workspace activated", local,
       R"({"tools/list": {"result": {"tools": [{"name": "cypher_query"}, {"name": "graph_overview"},
                {"name": "set_root_dir"}]}},
                "call set_root_dir": {"result": {"content": [{"type": "text",
                "text": "\n  Activated (already up to date) '{path}' at /ws/{path}. \nBuilt."}]}}})",
       {kInitialized, kGraphTools, kNoGithub,
        "  ✓ workspace activation: set_root_dir(sub) → Activated (already up to date) 'sub' at /ws/sub.", kHydrated, "",
        kPassed},
       "", "local-workspace", fs::path("sub")},
      {"local workspace not activated", local,
       R"({"tools/list": {"result": {"tools": [{"name": "cypher_query"}, {"name": "graph_overview"},
           {"name": "set_root_dir"}]}},
           "call set_root_dir": {"result": {"content": [{"type": "text", "text": "Activated '{path}' somewhere"}]}}})",
       {kInitialized, kGraphTools, kNoGithub, "  ✗ workspace activation: Activated 'sub' somewhere", kLocalNotBuilt, ""},
       kOneFailed, "local-workspace", fs::path("sub")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boot::Cli cli;
    if (c.source_root_mode) {
      cli.source_root = temp.path();
    } else {
      // No file exists at this path and the cases still pass, since the node count comes from the
      // server's answer.
      cli.graph = temp.path() / "g.omb";
    }
    if (!c.manifest.empty()) {
      // Each case with a manifest overwrites m.yaml. A case without one leaves mcp_config unset,
      // so a file left by an earlier case has no effect.
      write_file(temp.path() / "m.yaml", c.manifest);
      cli.mcp_config = temp.path() / "m.yaml";
    }
    cli.selftest_path = c.selftest_path;
    const Ran ran = run_against(cli, c.scenario, temp.path());
    // The substr below throws when its offset is past the end, so the header has to be confirmed
    // first.
    ASSERT_TRUE(ran.output.starts_with(header(c.mode))) << ran.output;
    const std::vector<std::string> expected(c.lines.begin(), c.lines.end());
    EXPECT_EQ(lines_of(ran.output.substr(header(c.mode).size())), expected);
    EXPECT_EQ(ran.error, c.error);
  }
}


// The count answer of cypher_query, as the "graph hydrates" line reads it.
TEST(Report, GraphHydrates) {
  TempDir temp;
  struct Case {
    const char* name;
    std::string answer;  // the tools/call result
    std::string_view line;
  };
  // body goes into the JSON as it is, so a line break must arrive as a JSON escape, which is why
  // the cases double the backslash. A raw line break inside a JSON string would not parse.
  const auto text = [](std::string_view body) {
    return R"({"content": [{"type": "text", "text": ")" + std::string(body) + R"("}]})";
  };
  // A count is accepted from one row with the column n and a non-negative integer that fits 64
  // bits; 18446744073709551616 is 2^64, one too many. Padding, blank lines, a leading plus and a
  // footer are tolerated. Malformed answers show their first line as the failure. In the case with
  // an image, that item's text is skipped and the two text items are read as successive lines,
  // which gives 5; the string yes does not count as an error flag.
  const Case cases[] = {
      {"an empty graph", text("1 row(s):\\nn\\n0"), "  ✓ graph hydrates: MATCH (n) RETURN count(n) → 0 node(s)"},
      {"blank lines, padding and a plus", text("\\n 1 row(s): \\r\\n\\n  n\\n+7\\n(footer)"),
       "  ✓ graph hydrates: MATCH (n) RETURN count(n) → 7 node(s)"},
      {"two rows", text("2 row(s):\\nn\\n1\\n2"), "  ✗ graph hydrates: 2 row(s):"},
      {"a negative count", text("1 row(s):\\nn\\n-1"), "  ✗ graph hydrates: 1 row(s):"},
      {"a fraction", text("1 row(s):\\nn\\n1.5"), "  ✗ graph hydrates: 1 row(s):"},
      {"past 64 bits", text("1 row(s):\\nn\\n18446744073709551616"), "  ✗ graph hydrates: 1 row(s):"},
      {"another column", text("1 row(s):\\ncount\\n3"), "  ✗ graph hydrates: 1 row(s):"},
      {"an error flag without text", R"({"isError": true, "content": [{"type": "text", "text": " "}]})",
       "  ✗ graph hydrates: tool returned isError without diagnostic text"},
      {"an error flag with text", R"({"isError": true, "content": [{"type": "text", "text": "\n  query failed  \nmore"}]})",
       "  ✗ graph hydrates: query failed"},
      {"an error flag that is not a boolean",
       R"({"isError": "yes", "content": [{"type": "image", "text": "x"}, {"type": "text", "text": "1 row(s):\nn"}, {"type": "text", "text": "5"}]})",
       "  ✓ graph hydrates: MATCH (n) RETURN count(n) → 5 node(s)"},
      {"no text", R"({"content": [{"type": "text", "text": 5}]})", "  ✗ graph hydrates: tool returned no text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boot::Cli cli;
    cli.graph = temp.path() / "g.omb";
    const Ran ran = run_against(cli, count_answer(c.answer), temp.path());
    const auto lines = lines_of(ran.output);
    // Three header lines, the handshake, the graph tools and the GitHub tools come first, which
    // puts the count at index 6. The blank line after it makes 8; a passing run adds its verdict
    // as a ninth.
    ASSERT_GE(lines.size(), 8u) << ran.output;
    EXPECT_EQ(lines[6], c.line);
    EXPECT_EQ(ran.error, c.line.find("✗") == std::string_view::npos ? "" : kOneFailed);
  }
}

// The requests the self-test makes, in order, with their ids; the initialized notification
// comes between the handshake and the listing, and no call goes to a tool the server did not list.
TEST(Report, Conversation) {
  TempDir temp;
  write_file(temp.path() / "m.yaml", "workspace:\n  kind: local\n  root: .\nskills: true\n");
  boot::Cli cli;
  // No graph or source root is set, so the manifest alone selects the local workspace mode.
  cli.mcp_config = temp.path() / "m.yaml";
  cli.selftest_path = "sub";
  // prompts/list has no entry in the scenario, so the fake server answers it with an error, which
  // is the skills failure counted below. An answer starting with Cloned counts as an activation
  // too: the 3 failures are the graph tools, the skills and the count.
  const Ran ran = run_against(cli, R"({"tools/list": {"result": {"tools": [{"name": "set_root_dir"}]}},
      "call set_root_dir": {"result": {"content": [{"type": "text", "text": "Cloned '{path}' at /ws."}]}}})",
                              temp.path());
  // Ids go up by one per request and the notification takes none, so tools/list is 2 although a
  // message came between. The extra parentheses keep the macro from splitting the list at its
  // commas.
  EXPECT_EQ(lines_of(ran.log), (std::vector<std::string>{
      R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"ombrel-selftest","version":"0.17.1"},"protocolVersion":"2024-11-05"}})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})",
      R"({"id":3,"jsonrpc":"2.0","method":"prompts/list","params":{}})",
      R"({"id":4,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"path":"sub"},"name":"set_root_dir"}})",
  }));
  // No graph tools, no prompts, no count.
  EXPECT_EQ(ran.error,
            "Selftest FAILED — 3 check(s) did not pass (see above); not listed by the server: cypher_query, graph_overview.");
}

// A failed cypher_query call ends the run before the report.
TEST(Report, FailedToolCallEndsTheRun) {
  TempDir temp;
  boot::Cli cli;
  cli.graph = temp.path() / "g.omb";
  // This is a protocol error, unlike a result marked isError, which becomes a failed check and
  // leaves the report intact.
  const Ran ran = run_against(cli, R"({"call cypher_query": {"error": {"code": -32602, "message": "tool not found"}}})",
                              temp.path());
  // The header is out already, but no check line follows it, not even for the handshake that
  // succeeded.
  EXPECT_EQ(ran.output, header("single-graph"));
  EXPECT_EQ(ran.error, R"(`tools/call` returned an error: {"code":-32602,"message":"tool not found"})");
}

TEST(Report, Lines) {
  struct Case {
    const char* name;
    CheckList checks;
    std::string printed;
    std::string error;
  };
  // In the last case a fails with x, b warns and c fails, the latter two without detail. Three
  // lines and a blank one are printed, no verdict follows, and the count of 2 goes into the
  // returned error.
  const Case cases[] = {
      {"an empty detail has no colon", {{"skills", Check::pass("")}, {"github tools", Check::warn("none")}},
       "  ✓ skills\n  – github tools: none\n\n" + std::string(kPassed) + "\n", ""},
      {"warnings alone pass", {{"graph hydrates", Check::warn("no graph")}},
       "  – graph hydrates: no graph\n\n" + std::string(kPassed) + "\n", ""},
      {"failures are counted, not printed", {{"a", Check::fail("x")}, {"b", Check::warn("")}, {"c", Check::fail("")}},
       "  ✗ a: x\n  – b\n  ✗ c\n\n", "Selftest FAILED — 2 check(s) did not pass (see above)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* out = std::tmpfile();
    const auto result = report(c.checks, SelftestIo{fileno(out)});
    EXPECT_EQ(read_and_close(out), c.printed);
    EXPECT_EQ(result ? "" : result.error().render(), c.error);
  }
}

TEST(Report, Snippet) {
  const std::string wide(150, 'w');
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Carriage returns are trimmed along with spaces and tabs. The ellipsis comes after the 100
  // characters kept, so 150 w become 101 characters; text with no filled line gives an empty
  // string.
  const Case cases[] = {
      {"first filled line, trimmed", "\n \r\n\t first line \r\nsecond", "first line"},
      {"cut to 100 characters", wide + "\n", std::string(100, 'w') + "…"},
      {"all blank", " \n\r\n\t", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(snippet(c.text), c.expected);
  }
}

}  // namespace
}  // namespace ombrel_mcp::selftest
