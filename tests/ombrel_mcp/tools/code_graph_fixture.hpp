#pragma once
// A small code graph served from a file, with the source tree its nodes point into.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "ombrel/graph/storage/temp_dir.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/open.hpp"

namespace ombrel_mcp::tools::testing {

// Writes `text` to `path`, making its folders.
inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline constexpr std::string_view kParseRs =
    "// Lexing.\n"
    "fn parse_file(text: &str) -> Tokens {\n"
    "    tokenize(text)\n"
    "}\n"
    "// Parsing.\n"
    "fn parse_file(path: &Path) -> Ast {\n"
    "    let text = read(path);\n"
    "    build(lexer::parse_file(&text))\n"
    "}\n"
    "\n"
    "fn helper() {\n"
    "}\n";

inline constexpr std::string_view kGraphRs =
    "pub struct Graph {\r\n"
    "}\r\n"
    "impl Graph {\r\n"
    "    fn parse_file_with(&self, options: Options) {}\r\n"
    "}";

// The code graph: two parse_file functions in one file, a parser module and a File node that
// DEFINES it, a class with a method, a Function and a Class sharing one id, entities found
// only by a "::" suffix or by name, and entities with odd or missing locations. `outside` is
// the absolute path of a file beyond the source root.
inline std::string code_graph_cypher(const std::filesystem::path& outside) {
  return fmt::format(
      "CREATE (lex:Function {{id: 'pkg::lexer::parse_file', name: 'parse_file', file_path: 'src/parse.rs', "
      "line_number: 1, end_line: 4, signature: 'fn parse_file(text: &str) -> Tokens'}}), "
      "(par:Function {{id: 'pkg::parser::parse_file', name: 'parse_file', file_path: 'src/parse.rs', line_number: 5, "
      "end_line: 9, signature: 'fn parse_file(path: &Path) -> Ast', docstring: 'Reads and parses one source file.'}}), "
      "(hlp:Function {{id: 'pkg::parser::helper', name: 'helper', file_path: 'src/parse.rs', line_number: 11, "
      "end_line: 12}}), "
      "(cls:Class {{id: 'pkg::Graph', name: 'Graph', file_path: 'src/graph.rs', line_number: 1, end_line: 7}}), "
      "(mth:Function {{id: 'pkg::Graph::parse_file_with', name: 'parse_file_with', file_path: 'src/graph.rs', "
      "line_number: 3, end_line: 5, signature: 'fn parse_file_with(&self, options: Options)'}}), "
      "(:Function {{id: 'pkg::Shared', name: 'shared_fn', file_path: 'src/parse.rs', line_number: 11, end_line: 11}}), "
      "(:Class {{id: 'pkg::Shared', name: 'SharedClass', file_path: 'src/graph.rs', line_number: 1, end_line: 1}}), "
      "(:Function {{id: 'vendor::pkg::Graph', name: 'VendorGraph', file_path: 'src/parse.rs', line_number: 2, "
      "end_line: 2}}), "
      "(:Function {{id: 'vendor::io::Reader', name: 'Reader', file_path: 'src/parse.rs'}}), "
      "(:Struct {{id: 'legacy::io::Reader', name: 'Reader', file_path: 'src/parse.rs'}}), "
      "(:Function {{id: 'python/mypkg/parser.py::parse_file', name: 'mypkg.parser.parse_file', "
      "file_path: 'src/parse.rs', line_number: 6}}), "
      "(:Constant {{id: 'PARSE_ALIAS', name: 'pkg::parser::parse_file', file_path: 'src/graph.rs', line_number: 1}}), "
      "(:Function {{id: 'pkg::no_lines', file_path: 'src/parse.rs'}}), "
      "(:Function {{id: 'pkg::negative', file_path: 'src/parse.rs', line_number: -4, end_line: 0}}), "
      "(:Function {{id: 'pkg::float_lines', file_path: 'src/parse.rs', line_number: 3.0, end_line: 4}}), "
      "(:Function {{id: 'pkg::nowhere', name: 'nowhere', line_number: 3}}), "
      "(:Function {{id: 'pkg::moved', file_path: '{}', line_number: 1, end_line: 1}}), "
      "(mod:Module {{id: 'pkg::parser', name: 'parser'}}), "
      "(file:File {{id: 'src/parse.rs', name: 'parse.rs'}}), "
      "(par)-[:CALLS]->(lex), (cls)-[:HAS_METHOD]->(mth), (mod)-[:DEFINES]->(par), (file)-[:DEFINES]->(par), "
      "(file)-[:DEFINES]->(hlp)",
      outside.string());
}

// The code graph served read-only from a file, its source tree under `root`, and a file
// beyond the root that one node points at.
struct ServedCode {
  ombrel::graph::storage::testing::TempDir dir;
  std::filesystem::path root = dir / "root";
  std::filesystem::path outside = dir / "outside" / "moved.rs";
  std::filesystem::path file = dir / "code.omb";
  GraphState state = GraphState::create(std::nullopt);
  ServedCode() {
    write_text(root / "src" / "parse.rs", kParseRs);
    write_text(root / "src" / "graph.rs", kGraphRs);
    write_text(outside, "fn moved() {}\n");
    state.set_read_only(true);
    write_graph_file(file, code_graph_cypher(outside));
    EXPECT_TRUE(open_or_create(state, file, std::nullopt).has_value());
  }
  SourceRoots roots() const {
    return [root = root.string()] { return std::vector<std::string>{root}; };
  }
};

}  // namespace ombrel_mcp::tools::testing
