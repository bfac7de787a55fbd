/*
 * Calls read_code_source through an in-process server and compares its text with what the
 * fixture's nodes and source files give. A request names an entity; the tool resolves it to a
 * node, takes the line range from that node or from the arguments, and prints a `// name
 * (file:range)` heading above the slice. plain_answer also asserts that the result is not flagged
 * as an error, so the refusals below count as ordinary answers. The expected numbers rest on
 * parse.rs having 12 lines and graph.rs 5, so an edit to either fixture text can shift them.
 */
#include "ombrel_mcp/tools/code_source.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <fmt/format.h>

#include "ombrel_mcp/tools/code_graph_fixture.hpp"
#include "ombrel_mcp/tools/code_tools_fixture.hpp"
#include "ombrel_mcp/tools/tool_fixture.hpp"

namespace ombrel_mcp::tools {
namespace {

using testing::json;
using testing::plain_answer;

constexpr std::string_view kLexerSlice =
    "src/parse.rs  (lines 1-4 of 12)\n// Lexing.\nfn parse_file(text: &str) -> Tokens {\n    tokenize(text)\n}";

TEST(ReadCodeSource, Table) {
  const testing::ServedCode code;
  const auto server = testing::code_tools_server(code.state, code.roots());
  // The temporary path is known only at run time, so the expected text for the file outside the
  // roots is built from it.
  const std::string moved = code.outside.string();
  struct Case {
    const char* name;
    std::optional<std::string> arguments;  // none: no argument object
    // Compared whole, so a trailing newline counts, as in the 4-2 range whose slice is empty.
    std::string answer;
  };
  const Case cases[] = {
      {"an exact id beats a name match", R"({"qualified_name": "pkg::parser::parse_file"})",
       "// pkg::parser::parse_file (src/parse.rs:5-9)\nsrc/parse.rs  (lines 5-9 of 12)\n// Parsing.\n"
       "fn parse_file(path: &Path) -> Ast {\n    let text = read(path);\n    build(lexer::parse_file(&text))\n}"},
      {"an exact id beats a suffix match", R"({"qualified_name": "pkg::Graph"})",
       "// pkg::Graph (src/graph.rs:1-7)\nsrc/graph.rs  (lines 1-5 of 5)\npub struct Graph {\n}\nimpl Graph {\n"
       "    fn parse_file_with(&self, options: Options) {}\n}"},
      {"node_type narrows to the suffix match", R"({"qualified_name": "pkg::Graph", "node_type": "Function"})",
       "// pkg::Graph (src/parse.rs:2-2)\nsrc/parse.rs  (lines 2-2 of 12)\nfn parse_file(text: &str) -> Tokens {"},
      {"a shared id reads the Function", R"({"qualified_name": "pkg::Shared"})",
       "// pkg::Shared (src/parse.rs:11-11)\nsrc/parse.rs  (lines 11-11 of 12)\nfn helper() {"},
      {"node_type picks the Class", R"({"qualified_name": "pkg::Shared", "node_type": "Class"})",
       "// pkg::Shared (src/graph.rs:1-1)\nsrc/graph.rs  (lines 1-1 of 5)\npub struct Graph {"},
      {"a unique suffix", R"({"qualified_name": "lexer::parse_file"})",
       fmt::format("// lexer::parse_file (src/parse.rs:1-4)\n{}", kLexerSlice)},
      {"two suffix matches", R"({"qualified_name": "io::Reader"})",
       "read_code_source: ambiguous qualified_name \"io::Reader\"; matches: [\"vendor::io::Reader\", "
       "\"legacy::io::Reader\"]. Pass `node_type` to narrow."},
      {"two name matches", R"({"qualified_name": "parse_file"})",
       "read_code_source: ambiguous qualified_name \"parse_file\"; matches: [\"pkg::lexer::parse_file\", "
       "\"pkg::parser::parse_file\"]. Pass `node_type` to narrow."},
      {"a dotted name matches the name only", R"({"qualified_name": "mypkg.parser.parse_file"})",
       "// mypkg.parser.parse_file (src/parse.rs:6-6)\nsrc/parse.rs  (lines 6-6 of 12)\n"
       "fn parse_file(path: &Path) -> Ast {"},
      {"an unknown node_type", R"({"qualified_name": "parse_file", "node_type": "Nope"})",
       "read_code_source: graph.source(\"parse_file\") returned no match. Try passing `node_type` or using a "
       "different qualified name."},
      {"no line_number", R"({"qualified_name": "pkg::no_lines"})",
       "// pkg::no_lines (src/parse.rs:1-1)\nsrc/parse.rs  (lines 1-1 of 12)\n// Lexing."},
      {"a negative line_number and end_line 0", R"({"qualified_name": "pkg::negative"})",
       "// pkg::negative (src/parse.rs:1-1)\nsrc/parse.rs  (lines 1-1 of 12)\n// Lexing."},
      {"a float line_number", R"({"qualified_name": "pkg::float_lines"})",
       fmt::format("// pkg::float_lines (src/parse.rs:1-4)\n{}", kLexerSlice)},
      {"a string and a negative override are ignored",
       R"({"qualified_name": "pkg::lexer::parse_file", "start_line": "3", "end_line": -3})",
       fmt::format("// pkg::lexer::parse_file (src/parse.rs:1-4)\n{}", kLexerSlice)},
      {"a fractional override is ignored", R"({"qualified_name": "pkg::lexer::parse_file", "start_line": 2.5})",
       fmt::format("// pkg::lexer::parse_file (src/parse.rs:1-4)\n{}", kLexerSlice)},
      {"start_line 0", R"({"qualified_name": "pkg::lexer::parse_file", "start_line": 0})",
       fmt::format("// pkg::lexer::parse_file (src/parse.rs:0-4)\n{}", kLexerSlice)},
      {"end_line below the start", R"({"qualified_name": "pkg::lexer::parse_file", "start_line": 4, "end_line": 2})",
       "// pkg::lexer::parse_file (src/parse.rs:4-2)\nsrc/parse.rs  (lines 4-2 of 12)\n"},
      {"grep filters the slice", R"({"qualified_name": "pkg::parser::parse_file", "grep": "text", "grep_context": 0})",
       "// pkg::parser::parse_file (src/parse.rs:5-9)\nsrc/parse.rs  (2 matches in 12 lines)\n"
       "     7:     let text = read(path);\n     8:     build(lexer::parse_file(&text))"},
      {"max_chars caps the slice", R"({"qualified_name": "pkg::lexer::parse_file", "max_chars": 12})",
       "// pkg::lexer::parse_file (src/parse.rs:1-4)\nsrc/parse.rs\n\n[... truncated at 12 chars]"},
      {"a file outside the roots", R"({"qualified_name": "pkg::moved"})",
       fmt::format("// pkg::moved ({0}:1-1)\nError: file not found or access denied: {0}", moved)},
      {"no file_path", R"({"qualified_name": "pkg::nowhere"})",
       "read_code_source: graph.source(\"pkg::nowhere\") returned no file_path"},
      {"a qualified_name that is no string", R"({"qualified_name": 3})",
       "read_code_source: missing required argument `qualified_name`."},
      {"no argument object", std::nullopt, "read_code_source: missing required argument `qualified_name`."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case without arguments stays nullopt, so the tool gets no argument object rather than an
    // empty one.
    const auto arguments = c.arguments ? std::optional(json(*c.arguments)) : std::nullopt;
    EXPECT_EQ(plain_answer(*server, "read_code_source", arguments), c.answer);
  }
}

// Covers what the tool needs before it can read a file: a graph to resolve the name in, then
// source roots.
TEST(ReadCodeSource, NoRootsNoGraph) {
  const testing::ServedCode code;
  // A default-made SourceRoots and, further down, a callable that returns no directories must lead
  // to the same refusal.
  const auto rootless = testing::code_tools_server(code.state, {});
  EXPECT_EQ(plain_answer(*rootless, "read_code_source", json(R"({"qualified_name": "pkg::Graph"})")),
            "read_code_source: no source roots configured. Pass `--source-root DIR`, `--workspace DIR`, or declare "
            "`source_root:` in the manifest.");
  const auto empty = testing::code_tools_server(code.state, [] { return std::vector<std::string>{}; });
  EXPECT_TRUE(plain_answer(*empty, "read_code_source", json(R"({"qualified_name": "pkg::Graph"})"))
                  .starts_with("read_code_source: no source roots configured."));
  // The name is resolved before the roots are asked for.
  EXPECT_TRUE(plain_answer(*rootless, "read_code_source", json(R"({"qualified_name": "absent"})"))
                  .starts_with("read_code_source: graph.source(\"absent\") returned no match."));

  // Roots are configured here, so the missing graph alone causes the refusal.
  const auto idle = testing::code_tools_server(GraphState::create(std::nullopt), code.roots());
  EXPECT_EQ(plain_answer(*idle, "read_code_source", json(R"({"qualified_name": "pkg::Graph"})")),
            "read_code_source: No active graph. Pass --graph X.omb, or activate one via repo_management('org/repo').");
}

}  // namespace
}  // namespace ombrel_mcp::tools
