/*
 * Checks the texts that boot adds for clients and for its summary. One test installs the result
 * decorator on a ServerOptions and calls it with a tool name, arguments and result text; another
 * reads the instructions the same function leaves behind. The last renders the summary line from
 * mode, env file, manifest and CSV server state. The graph states come from state_of, and expected
 * texts are compared whole, so a change of wording must be made here as well.
 */
#include "ombrel_mcp/boot/decorations.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "vireo/server/manifest/manifest.hpp"

namespace ombrel_mcp::boot {
namespace {

using vireo::server::server::ServerOptions;

// Expected for a grep without matches, but only while the active graph holds code.
constexpr std::string_view kNoMatchNote =
    "No grep matches \u2014 but the active code graph indexes the layout, so a wrong glob won't hide results there. "
    "Try `graph_overview()` then `cypher_query`.";
// Expected when the grep pattern begins like a definition, such as "def load", on a code graph.
constexpr std::string_view kDefinitionTip =
    "Tip: that looks like a definition search. The active code graph resolves definitions and callers exactly \u2014 "
    "e.g. `cypher_query(\"MATCH (f:Function {title:'NAME'}) RETURN f.file_path, f.line_number\")`, and CALLS edges "
    "give callers. Reserve grep for literal text (log strings, comments, config keys).";
// Expected when the text of a cypher_query result mentions qualified_name, whatever kind of graph
// is active.
constexpr std::string_view kReadCodeSourceTip =
    "Tip: `read_code_source(qualified_name=\u2026)` pulls a matched symbol's source body.";

// A state serving the graph `cypher` builds; none active for an empty text.
tools::GraphState state_of(std::string_view cypher) {
  // Starts without an active graph; an empty `cypher` returns the state just so.
  auto state = tools::GraphState::create(std::nullopt);
  if (cypher.empty()) return state;
  state.active().update([&](std::optional<tools::ActiveGraph>& slot) {
    // The slot is empty at first, so an ActiveGraph has to be made in it before its graph can be
    // set.
    slot.emplace();
    slot->graph.graph = tools::testing::graph_from(cypher);
  });
  return state;
}

TEST(Decorations, Table) {
  // Function or Class nodes make a graph count as code; the Track graph serves as the
  // counterexample. The states are named locals because the rows below hold references to them.
  const auto code = state_of("CREATE (:Function {title: 'load'})");
  const auto classes = state_of("CREATE (:Class {title: 'Loader'})");
  const auto plain = state_of("CREATE (:Track {title: 'A'})");
  const auto none = state_of("");
  struct Case {
    const char* name;
    const tools::GraphState& state;
    std::string_view tool;
    std::string arguments;  // JSON
    std::string_view text;
    std::optional<std::string_view> note;
  };
  // The pattern is judged after JSON decoding and after leading carets, backslashes, parentheses
  // and white space are taken off. The JSON text "^\\(def load" decodes to ^\(def load, which
  // leaves "def load" and gives the tip. With "^def\\s+load" the word is followed by a backslash
  // instead of a blank, so there is no note. A pattern that is not a string, or arguments that are
  // not an object, give no note and no error.
  const Case cases[] = {
      {"no grep match on a code graph", code, "grep", "{}", "No matches for pattern x", kNoMatchNote},
      {"no grep match on a plain graph", plain, "grep", "{}", "No matches for pattern x", std::nullopt},
      {"no grep match without a graph", none, "grep", R"({"pattern": "def load"})", "No matches for pattern x",
       std::nullopt},
      {"classes make a code graph", classes, "grep", R"({"pattern": "^def load"})", "a.py:1:def load", kDefinitionTip},
      {"a definition", code, "grep", R"({"pattern": "^def load"})", "a.py:1:def load", kDefinitionTip},
      {"caret, backslash and parenthesis stripped", code, "grep", R"({"pattern": "^\\(def load"})", "x",
       kDefinitionTip},
      {"white space after them stripped", code, "grep", R"({"pattern": "(\u3000fn load"})", "x", kDefinitionTip},
      {"a backslash after the word", code, "grep", R"({"pattern": "^def\\s+load"})", "x", std::nullopt},
      {"too short", code, "grep", R"({"pattern": "de"})", "x", std::nullopt},
      {"another case", code, "grep", R"({"pattern": "Define x"})", "x", std::nullopt},
      {"a pattern that is no text", code, "grep", R"({"pattern": 3})", "x", std::nullopt},
      {"arguments that are no object", code, "grep", R"(["def load"])", "x", std::nullopt},
      {"qualified_name in a query result on a plain graph", plain, "cypher_query", "{}",
       R"([{"qualified_name": "a.load"}])", kReadCodeSourceTip},
      {"a query result without it", code, "cypher_query", "{}", R"([{"title": "load"}])", std::nullopt},
      {"another tool", code, "read_source", "{}", "No matches for pattern x qualified_name", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions options;
    // A decorator set beforehand must be replaced, not chained: if it were still reached, the rows
    // that expect no note would get "replaced".
    options.result_decorator = [](auto...) { return std::optional<std::string>("replaced"); };
    options = apply_result_decorations(std::move(options), c.state, std::nullopt);
    // The parse result is dereferenced unchecked, so `arguments` in each row has to be valid JSON.
    const auto note = options.result_decorator(c.tool, *common::json::Value::parse(c.arguments), c.text, {});
    EXPECT_EQ(note, c.note ? std::optional<std::string>(*c.note) : std::nullopt);
  }
  // Counts bytes, not characters: the em dash takes three in UTF-8.
  EXPECT_EQ(kDefinitionTip.size(), 298u);
}

TEST(Decorations, InstructionsNote) {
  // The pairs are the roots that did not resolve, and the number is how many did. One gives the
  // "serve 1 of" wording; zero gives the "unavailable" wording.
  SourceRootStatus one_of_two{{{"b", "/x/b"}}, 1};
  SourceRootStatus none_resolved{{{"b", "/x/b"}}, 0};
  const std::string serving_one =
      "NOTE: source tools (`read_source`, `grep`, `list_source`) serve 1 of the declared source roots on this server "
      "\u2014 these did not resolve and are NOT searched: \"b\" \u2192 /x/b. Results from those directories will be "
      "missing without any per-call warning.";
  const std::string serving_none =
      "NOTE: source tools (`read_source`, `grep`, `list_source`) are unavailable on this server \u2014 no declared "
      "source root resolved: \"b\" \u2192 /x/b. They remain listed but every call reports no active source root. The "
      "graph tools are unaffected: use `cypher_query` / `graph_overview`.";
  struct Case {
    const char* name;
    std::optional<std::string> instructions;
    std::optional<SourceRootStatus> status;
    std::optional<std::string> expected;
  };
  // Without a status the instructions pass through unchanged. Instructions made only of white
  // space, the no-break space included, count as absent, so the note stands alone; otherwise a
  // blank line separates the two.
  const Case cases[] = {
      {"no status", "Serve music.", std::nullopt, "Serve music."},
      {"no instructions", std::nullopt, one_of_two, serving_one},
      {"white space only", " \u00a0\n\t", none_resolved, serving_none},
      {"instructions kept", "Serve music.", none_resolved, "Serve music.\n\n" + serving_none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions options;
    options.instructions = c.instructions;
    // The decorator is not called here, only the instructions are read, so a temporary state is
    // enough.
    options = apply_result_decorations(std::move(options), state_of(""), c.status);
    EXPECT_EQ(options.instructions, c.expected);
  }
}

// Mode and env always appear in these rows, while the manifest and csv_http pieces are left out
// when there is no manifest and no CSV server is configured.
TEST(Summary, Pieces) {
  const auto state = state_of("");
  const auto serving = std::make_shared<csv_http::CsvHttpConfig>();
  // Shows up again as the port of the csv_http address in the expected text.
  serving->port = 8765;
  vireo::server::manifest::Manifest manifest;
  manifest.path = "conf/m_mcp.yaml";
  struct Case {
    const char* name;
    Mode mode;
    const vireo::server::manifest::Manifest* manifest;
    std::optional<std::filesystem::path> env_file;
    csv_http::CsvHttpState csv;
    std::string text;
  };
  // Paths are tidied for display: "/home/you/./.cadentia//music.omb" loses the dot step and the
  // doubled separator. The byte 0xff is not valid UTF-8 and appears as U+FFFD, so the summary
  // stays valid text.
  const Case cases[] = {
      {"local workspace watched", LocalWorkspaceMode{"/r", true}, nullptr, std::nullopt, csv_http::NotConfigured{},
       "mode: local-workspace [/r +watch]; env: (no .env found)"},
      {"local workspace", LocalWorkspaceMode{"/r", false}, nullptr, "/r/.env", csv_http::NotConfigured{},
       "mode: local-workspace [/r]; env: /r/.env"},
      {"watch with a manifest and a CSV server", WatchMode{"songs"}, &manifest, std::nullopt,
       csv_http::Serving{serving}, "mode: watch [songs]; env: (no .env found); manifest: conf/m_mcp.yaml; csv_http: "
                                   "http://127.0.0.1:8765"},
      {"workspace whose CSV server failed", WorkspaceMode{"ws"}, nullptr, std::nullopt,
       csv_http::Failed{"address in use"}, "mode: workspace [ws]; env: (no .env found); csv_http: disabled (address "
                                           "in use)"},
      {"paths with dot steps and doubled separators", GraphMode{"/home/you/./.cadentia//music.omb"}, nullptr,
       "/home/you/.cadentia/./cadentia_mcp.env", csv_http::NotConfigured{},
       "mode: graph [/home/you/.cadentia/music.omb]; env: /home/you/.cadentia/cadentia_mcp.env"},
      {"a path that is not UTF-8", SourceRootMode{"a\xff"}, nullptr, std::nullopt, csv_http::NotConfigured{},
       "mode: source-root [a\uFFFD]; env: (no .env found)"},
  };
  const std::optional<SourceRootStatus> no_status;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(boot_summary_text({c.mode, c.manifest, state, c.env_file, c.csv, no_status}), c.text);
  }
}

}  // namespace
}  // namespace ombrel_mcp::boot
