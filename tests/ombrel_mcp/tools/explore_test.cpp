#include "ombrel_mcp/tools/explore.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/explore/explore.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/storage/storage_mode.hpp"
#include "ombrel_mcp/tools/code_graph_fixture.hpp"
#include "ombrel_mcp/tools/code_tools_fixture.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/tool_fixture.hpp"
#include "test_data_dir.hpp"
#include "vireo/support/scoped_current_directory.hpp"

namespace ombrel_mcp::tools {
namespace {

namespace fs = std::filesystem;
using ombrel::graph::explore::ExploreOptions;
using ombrel::graph::explore::explore_markdown;
using ombrel::graph::explore::SourceLocator;
using testing::json;
using testing::plain_answer;

// A locator over files held in memory.
SourceLocator files_in_memory(std::map<std::string, std::string> files) {
  return [files = std::move(files)](std::string_view path) -> std::optional<std::string> {
    const auto found = files.find(std::string(path));
    return found != files.end() ? std::optional(found->second) : std::nullopt;
  };
}

// The report of `query` over the graph `cypher` makes.
std::string report_of(std::string_view cypher, std::string_view query, const ExploreOptions& options = {},
                      const SourceLocator& locator = files_in_memory({})) {
  return explore_markdown(*testing::graph_from(cypher), query, options, locator);
}

TEST(ExploreReport, Golden) {
  const testing::ServedCode code;
  const std::string golden =
      testing::file_bytes(fs::path(CADENTIA_TEST_DATA_DIR) / "ombrel_mcp" / "explore" / "parse_file.md");
  ASSERT_FALSE(golden.empty());
  const std::string report = code.state.active().read([&](const std::optional<ActiveGraph>& active) {
    return explore_markdown(*active->graph.graph, "parse_file", {}, confined_source_locator({code.root.string()}));
  });
  EXPECT_EQ(report, golden);
  const auto server = testing::code_tools_server(code.state, code.roots());
  EXPECT_EQ(plain_answer(*server, "explore", json(R"({"query": "  parse_file\n"})")), golden);
}

// The golden report, and a read of one entity, on the code graph kept in each storage mode:
// a mapped conversion of the file, and a disk graph directory.
TEST(ExploreReport, StorageModes) {
  const testing::ServedCode code;
  const std::string golden =
      testing::file_bytes(fs::path(CADENTIA_TEST_DATA_DIR) / "ombrel_mcp" / "explore" / "parse_file.md");
  const fs::path disk_dir = code.dir / "disk";
  {
    auto disk = ombrel::graph::dir_graph::DirGraph::new_disk(disk_dir);
    ASSERT_TRUE(disk.has_value()) << disk.error();
    auto graph = std::make_shared<ombrel::graph::dir_graph::DirGraph>(std::move(*disk));
    ASSERT_TRUE(ombrel::graph::session::execute_mut(*graph, testing::code_graph_cypher(code.outside), {}));
    ASSERT_TRUE(ombrel::graph::io::save_graph_with(graph, disk_dir).has_value());
  }
  struct Mode {
    const char* name;
    fs::path path;
    std::optional<ombrel::graph::storage::StorageMode> storage;
    ombrel::graph::storage::StorageMode served;
  };
  using ombrel::graph::storage::StorageMode;
  const Mode modes[] = {{"mapped", code.file, StorageMode::Mapped, StorageMode::Mapped},
                        {"disk", disk_dir, std::nullopt, StorageMode::Disk}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    GraphState state = GraphState::create(std::nullopt);
    state.set_read_only(true);
    ASSERT_TRUE(open_or_create(state, mode.path, mode.storage).has_value());
    EXPECT_EQ(state.active().read([](const std::optional<ActiveGraph>& active) {
      return ombrel::graph::storage::storage_mode_of(active->graph.graph->backend);
    }), mode.served);
    const auto server = testing::code_tools_server(state, code.roots());
    EXPECT_EQ(plain_answer(*server, "explore", json(R"({"query": "parse_file"})")), golden);
    EXPECT_TRUE(plain_answer(*server, "read_code_source", json(R"({"qualified_name": "lexer::parse_file"})"))
                    .starts_with("// lexer::parse_file (src/parse.rs:1-4)\nsrc/parse.rs  (lines 1-4 of 12)\n"));
  }
}

TEST(ExploreReport, Scores) {
  struct Case {
    const char* name;
    std::string properties;
    std::string_view query;
    std::optional<std::uint64_t> score;  // none: not ranked
  };
  const Case cases[] = {
      {"an equal title in other case", "name: 'Parse_File'", "parse_FILE", 100},
      {"with signature and docstring",
       "name: 'Parse_File', signature: 'def parse_file(x)', docstring: 'Calls PARSE_FILE.'", "parse_file", 115},
      {"an 8-byte title containing the topic", "name: 'parse_it'", "parse", 35},
      {"a 40-byte title", fmt::format("name: 'parse{}'", std::string(35, 'x')), "parse", 31},
      {"a 41-byte title", fmt::format("name: 'parse{}'", std::string(36, 'x')), "parse", 30},
      {"the signature alone", "name: 'run', signature: 'run(parse)'", "parse", 10},
      {"the docstring alone", "name: 'run', docstring: 'Parses.'", "parse", 5},
      {"no match", "name: 'run'", "parse", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto graph = testing::graph_from(fmt::format("CREATE (:Function {{id: 'f', {}}})", c.properties));
    const auto found = ombrel::graph::explore::find_entities(*graph, c.query, {});
    if (!c.score) {
      EXPECT_TRUE(found.entry_points.empty());
      continue;
    }
    ASSERT_EQ(found.entry_points.size(), 1U);
    EXPECT_EQ(found.entry_points[0].score, *c.score);
  }
}

TEST(ExploreReport, Table) {
  const std::string alpha_one = "## Query\n\n`alpha`\n\n## Entry points (1)\n\n1. **Function `m::alpha`** — ";
  const std::string chain =
      "CREATE (a:Function {id: 'm::alpha', name: 'alpha'})-[:CALLS]->(b:Function {id: 'm::beta', name: 'beta'})"
      "-[:USES_TYPE]->(:Class {id: 'm::Gamma', name: 'Gamma'}), (a)-[:NEXT]->(:Function {id: 'm::delta'}), "
      "(:Function {id: 'm::caller', name: 'caller'})-[:CALLS]->(a)";
  const auto located = [](int line, int end) {
    return fmt::format("CREATE (:Function {{id: 'm::alpha', name: 'alpha', file_path: 'a.rs', line_number: {}, "
                       "end_line: {}}}), (:Function {{id: 'm::beta', name: 'beta', file_path: 'b.rs', "
                       "line_number: 1, end_line: 1}})",
                       line, end);
  };
  const auto with_signature = [](std::string signature) {
    return fmt::format("CREATE (:Function {{id: 'm::alpha', name: 'alpha', signature: '{}'}})", signature);
  };
  const auto a_rs = files_in_memory({{"a.rs", "one\r\ntwo\nthree\n"}, {"b.rs", "bee\n"}});
  ExploreOptions depth_0;
  depth_0.max_depth = 0;
  depth_0.include_source = false;
  ExploreOptions depth_1 = depth_0;
  depth_1.max_depth = 1;
  ExploreOptions depth_2 = depth_0;
  depth_2.max_depth = 2;
  ExploreOptions no_source;
  no_source.include_source = false;
  ExploreOptions none_kept;
  none_kept.max_entities = 0;
  ExploreOptions budget_0;
  budget_0.source_budget = 0;
  ExploreOptions budget_1;
  budget_1.source_budget = 1;
  struct Case {
    const char* name;
    std::string cypher;
    std::string_view query;
    ExploreOptions options;
    SourceLocator locator;
    std::string report;
  };
  const std::string unknown_place = alpha_one + "`(unknown):0-0`\n\n";
  const Case cases[] = {
      {"no file_path", "CREATE (:Function {id: 'm::alpha', name: 'alpha'})", "alpha", {}, a_rs,
       unknown_place + "## Source\n\n"},
      {"include_source false", "CREATE (:Function {id: 'm::alpha', name: 'alpha'})", "alpha", no_source, a_rs,
       unknown_place},
      {"max_depth 0", chain, "alpha", depth_0, a_rs, unknown_place},
      {"max_depth 1", chain, "alpha", depth_1, a_rs,
       unknown_place + "## Related (2)\n\n- Function `m::beta` — `(unknown):0-0`\n- Function `m::caller` — "
                       "`(unknown):0-0`\n\n"},
      {"max_depth 2", chain, "alpha", depth_2, a_rs,
       unknown_place + "## Related (3)\n\n- Class `m::Gamma` — `(unknown):0-0`\n- Function `m::beta` — "
                       "`(unknown):0-0`\n- Function `m::caller` — `(unknown):0-0`\n\n"},
      {"a range after the file's end", located(5, 6), "alpha", {}, a_rs,
       alpha_one + "`a.rs:5-6`\n\n## Source\n\n### `a.rs`\n\n"},
      {"a range ending beyond the file", located(2, 9), "alpha", {}, a_rs,
       alpha_one + "`a.rs:2-9`\n\n## Source\n\n### `a.rs`\n\n<!-- m::alpha -->\n```\n    2  two\n    3  three\n"
                   "```\n\n"},
      {"a range ending before it starts", located(3, 2), "alpha", {}, a_rs,
       alpha_one + "`a.rs:3-2`\n\n## Source\n\n"},
      {"apart ranges stay apart",
       "CREATE (:Function {id: 'm::alpha', name: 'alpha', file_path: 'a.rs', line_number: 1, end_line: 1}), "
       "(:Function {id: 'm::alpha_two', name: 'alpha_two', file_path: 'a.rs', line_number: 3, end_line: 3})",
       "alpha", {}, a_rs,
       "## Query\n\n`alpha`\n\n## Entry points (2)\n\n1. **Function `m::alpha`** — `a.rs:1-1`\n2. **Function "
       "`m::alpha_two`** — `a.rs:3-3`\n\n## Source\n\n### `a.rs`\n\n<!-- m::alpha -->\n```\n    1  one\n```\n\n"
       "<!-- m::alpha_two -->\n```\n    3  three\n```\n\n"},
      {"an unreadable file", located(1, 1), "alpha", {}, files_in_memory({{"a.rs", "\xff\n"}}),
       alpha_one + "`a.rs:1-1`\n\n## Source\n\n### `a.rs`\n_could not read source_\n\n"},
      {"a budget of 0", located(1, 1), "alpha", budget_0, a_rs,
       alpha_one + "`a.rs:1-1`\n\n## Source\n\n### `a.rs`\n\n_… truncated (source budget reached) …_\n\n"},
      {"a tiny budget", located(1, 3), "alpha", budget_1, a_rs,
       alpha_one + "`a.rs:1-3`\n\n## Source\n\n### `a.rs`\n\n<!-- m::alpha -->\n```\n    1  one\n```\n"
                   "_… truncated …_\n\n"},
      {"a 201-byte signature", with_signature(std::string(201, 's')), "alpha", no_source, a_rs,
       unknown_place.substr(0, unknown_place.size() - 1) +
           fmt::format("   signature: `{}…`\n\n", std::string(200, 's'))},
      {"a 200-byte signature", with_signature(std::string(200, 's')), "alpha", no_source, a_rs,
       unknown_place.substr(0, unknown_place.size() - 1) +
           fmt::format("   signature: `{}`\n\n", std::string(200, 's'))},
      {"a cut inside a character", with_signature(std::string(199, 's') + "é"), "alpha", no_source, a_rs,
       unknown_place.substr(0, unknown_place.size() - 1) +
           fmt::format("   signature: `{}…`\n\n", std::string(199, 's'))},
      {"no match", chain, "zzz", {}, a_rs,
       "## Query\n\n`zzz`\n\n_No matching Function/Class/Interface nodes in this graph._\n"},
      {"max_entities 0", chain, " alpha ", none_kept, a_rs,
       "## Query\n\n`alpha`\n\n_No matching Function/Class/Interface nodes in this graph._\n"},
      {"an empty query", chain, " \t\u3000", {}, a_rs, "## Query\n\n_empty query_\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report_of(c.cypher, c.query, c.options, c.locator), c.report);
  }
}

TEST(Explore, Confinement) {
  const ombrel::graph::storage::testing::TempDir dir;
  testing::write_text(dir / "outside.txt", "outside\n");
  testing::write_text(dir / "work" / "notes" / "file.txt", "cwd copy\n");
  testing::write_text(dir / "root" / "notes" / "file.txt", "root copy\n");
  const vireo::test_support::ScopedCurrentDirectory in_work(dir / "work");
  const std::string report = report_of(
      "CREATE (:Function {id: 'leak::hostname', name: 'leak_one', file_path: '/etc/hostname', line_number: 1, "
      "end_line: 1}), (:Function {id: 'leak::outside', name: 'leak_two', file_path: '../outside.txt', "
      "line_number: 1, end_line: 1}), (:Function {id: 'leak::notes', name: 'leak_three', file_path: "
      "'notes/file.txt', line_number: 1, end_line: 1})",
      "leak", {}, confined_source_locator({(dir / "root").string()}));
  const std::string source = report.substr(report.find("## Source"));
  EXPECT_EQ(source,
            "## Source\n\n### `../outside.txt`\n_could not read source_\n\n### `/etc/hostname`\n_could not read "
            "source_\n\n### `notes/file.txt`\n\n<!-- leak::notes -->\n```\n    1  root copy\n```\n\n");

  const auto no_roots = confined_source_locator({});
  EXPECT_FALSE(no_roots("notes/file.txt").has_value());
  const auto rooted = confined_source_locator({(dir / "root").string()});
  EXPECT_EQ(rooted((dir / "root" / "notes" / "file.txt").string()), "root copy\n");
  EXPECT_FALSE(rooted((dir / "root" / "notes" / ".." / ".." / "outside.txt").string()).has_value());
  EXPECT_FALSE(rooted((dir / "root").string()).has_value());  // a folder is no source file
}

TEST(Explore, Tool) {
  const testing::ServedCode code;
  const auto server = testing::code_tools_server(code.state, code.roots());
  EXPECT_EQ(plain_answer(*server, "explore", std::nullopt), "explore: missing required argument `query`.");
  EXPECT_EQ(plain_answer(*server, "explore", json(R"({"query": 7})")), "explore: missing required argument `query`.");
  const std::string shallow = plain_answer(
      *server, "explore",
      json(R"({"query": "parse_file", "max_entities": 1, "max_depth": 0, "include_source": false})"));
  EXPECT_EQ(shallow, "## Query\n\n`parse_file`\n\n## Entry points (1)\n\n1. **Function `pkg::lexer::parse_file`** — "
                     "`src/parse.rs:1-4`\n   signature: `fn parse_file(text: &str) -> Tokens`\n\n");
  // Arguments of another kind fall back to the defaults.
  EXPECT_EQ(plain_answer(*server, "explore",
                         json(R"({"query": "parse_file", "max_entities": "1", "max_depth": -1, "include_source": 0})")),
            plain_answer(*server, "explore", json(R"({"query": "parse_file"})")));

  const auto idle = testing::code_tools_server(GraphState::create(std::nullopt), code.roots());
  EXPECT_EQ(plain_answer(*idle, "explore", json(R"({"query": "parse_file"})")),
            "explore: no graph is currently active. Load a graph with `cypher_query` or build one first.");
}

TEST(Explore, Disable) {
  const testing::ServedChain music;
  EXPECT_FALSE(has_code_types(music.state));
  const testing::ServedCode code;
  EXPECT_TRUE(has_code_types(code.state));
  EXPECT_FALSE(has_code_types(GraphState::create(std::nullopt)));

  const ombrel::graph::storage::testing::TempDir dir;
  GraphState classes = GraphState::create(std::nullopt);
  testing::write_graph_file(dir / "classes.omb", "CREATE (:Class {id: 'A'}), (:Class {id: 'B'})");
  ASSERT_TRUE(open_or_create(classes, dir / "classes.omb", std::nullopt).has_value());
  EXPECT_TRUE(has_code_types(classes));
}

}  // namespace
}  // namespace ombrel_mcp::tools
