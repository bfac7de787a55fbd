/*
 * Finds the test files that depend on changed files by walking import edges backwards. The
 * parameters are read first, then the File nodes are indexed by path so that the changed paths can
 * be turned into start nodes. A breadth-first search from these records the fewest hops to each
 * importer, and a last pass keeps the flagged tests and sorts them. One guard is shared by the
 * indexing, the search and the row building, and its refusal at any point ends the call with its
 * message.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/analysis_procedures/affected_tests.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/keyed_text_hash.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_text_parsing.hpp"
#include "ombrel/graph/storage/node_view.hpp"

namespace ombrel::graph::languages::cypher::executor::analysis_procedures {

using datatypes::Kind;
using datatypes::Value;
using storage::Direction;
using storage::GraphEdgeRef;
using storage::InternedKey;

namespace {

constexpr std::string_view kProcedure = "affected_tests";
constexpr std::string_view kColumns[] = {"test_file", "depth"};
constexpr std::uint64_t kDefaultDepth = 10;

// Items of other kinds are dropped without an error, so ['a.py', 3] gives one path and [3] gives
// none.
std::vector<std::string> string_items(std::span<const Value> items) {
  std::vector<std::string> texts;
  for (const Value& item : items) {
    if (item.is(Kind::String)) texts.emplace_back(item.as_string());
  }
  return texts;
}

// The changed paths: one String path, a String list literal or a List, String items only.
std::expected<std::vector<std::string>, std::string> changed_files(const CallParams& params) {
  const Value* files = params.get("files");
  if (files == nullptr) {
    return std::unexpected(fmt::format("CALL {0}: missing required parameter 'files'. Use map syntax \u2014 e.g. CALL "
                                       "{0}({{files: ['src/foo.py'], max_depth: 5}}).",
                                       kProcedure));
  }
  if (files->is(Kind::String)) {
    // A leading bracket marks the text as a list literal, so a single path that itself begins with
    // '[' has to be passed inside a List.
    if (!files->as_string().starts_with('[')) return std::vector<std::string>{std::string(files->as_string())};
    return string_items(parse_list_value(*files));
  }
  if (files->is(Kind::List)) return string_items(files->as_list());
  return std::unexpected(fmt::format("CALL {}: parameter 'files' must be a list of file paths (got {}).", kProcedure,
                                     datatypes::debug_string(*files)));
}

// Keyed by stored paths, so crafted ids cannot collide.
using PathIndex = std::unordered_map<std::string, std::uint32_t, datatypes::KeyedTextHash, std::equal_to<>>;

// Every File node under its String id; a later node of an id replaces the earlier one.
std::expected<PathIndex, std::string> file_paths(const dir_graph::DirGraph& graph, const storage::TypeNodesRef& files,
                                                 rule_procedures::RuleGuard& guard) {
  PathIndex paths;
  paths.reserve(files.size());
  for (const std::uint32_t node : files) {
    // Ticks before the node is read, so nodes skipped below count as work too.
    if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
    const auto view = graph.backend.node_view(node);
    if (!view) continue;
    const storage::CowValue id = view->id();
    if (id->is(Kind::String)) paths.insert_or_assign(std::string(id->as_string()), node);
  }
  return paths;
}

// The nodes reached from the changed files over inbound IMPORTS edges, breadth first, with
// their fewest hops, up to `max_depth`.
struct Reach {
  std::vector<std::uint32_t> order;  // the visit order; the queue of the search
  std::unordered_map<std::uint32_t, std::uint64_t> depth;
};

std::expected<Reach, std::string> importers(const dir_graph::DirGraph& graph, const PathIndex& paths,
                                            std::span<const std::string> changed, std::uint64_t max_depth,
                                            rule_procedures::RuleGuard& guard) {
  Reach reach;
  for (const std::string& path : changed) {
    const auto found = paths.find(path);
    // A path without a File node is skipped, and try_emplace keeps a path given twice from
    // entering the queue twice.
    if (found != paths.end() && reach.depth.try_emplace(found->second, 0).second) reach.order.push_back(found->second);
  }
  const InternedKey imports = InternedKey::from_name("IMPORTS");
  // Walks by index because the loop body appends to the same vector, which may reallocate it and
  // would invalidate iterators.
  for (std::size_t head = 0; head < reach.order.size(); ++head) {
    const std::uint32_t node = reach.order[head];
    const std::uint64_t depth = reach.depth.at(node);
    // A node at the limit stays in the result but is not expanded; with max_depth 0 the start
    // nodes alone remain, and no rows follow.
    if (depth >= max_depth) continue;
    for (const GraphEdgeRef& in : graph.backend.edges_directed(node, Direction::Incoming)) {
      if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
      // The edge type is tested first, so that other edges do not mark their source as visited.
      // The first depth stored is the smallest: if b and t both import the changed a, and t also
      // imports b, t gets 1 from a and the later attempt from b with 2 changes nothing.
      if (in.conn_type != imports || !reach.depth.try_emplace(in.source, depth + 1).second) continue;
      reach.order.push_back(in.source);
    }
  }
  return reach;
}

// One reported test file.
struct TestFile {
  std::string path;
  std::uint64_t depth;
};

std::vector<TestFile> test_files(const dir_graph::DirGraph& graph, const Reach& reach) {
  const InternedKey is_test = InternedKey::from_name("is_test");
  std::vector<TestFile> found;
  for (const std::uint32_t node : reach.order) {
    const std::uint64_t depth = reach.depth.at(node);
    // Depth 0 marks the changed files themselves, even when they are tests or import one another.
    if (depth == 0) continue;
    const auto view = graph.backend.node_view(node);
    if (!view) continue;
    const auto flag = view->get_value(is_test);
    const storage::CowValue id = view->id();
    // A missing flag or one of another kind, such as the String "true", does not count as a test.
    if (!flag || !flag->is(Kind::Boolean) || !flag->as_boolean() || !id->is(Kind::String)) continue;
    found.push_back({std::string(id->as_string()), depth});
  }
  // Stable, so files with equal paths keep the visit order, in which depths never decrease.
  std::ranges::stable_sort(found, {}, &TestFile::path);
  return found;
}

}  // namespace

AnalysisRows execute_affected_tests(const dir_graph::DirGraph& graph, const CallParams& params,
                                    std::span<const ast::YieldItem> yield_items, rule_procedures::RuleGuard guard) {
  const auto changed = changed_files(params);
  if (!changed) return std::unexpected(changed.error());
  // Returns before the YIELD items are checked, so an empty list succeeds even when no known
  // column is yielded.
  if (changed->empty()) return std::vector<ResultRow>{};
  const std::uint64_t max_depth = call_param_usize(params, "max_depth", kDefaultDepth);
  // The names come back in the order of kColumns, which is what the indices 0 and 1 below rely on.
  const auto names = require_some_column(yield_items, kProcedure, kColumns);
  if (!names) return std::unexpected(names.error());
  const auto files = graph.type_indices.get("File");
  // A graph without a File type is not an error; it has no tests to report.
  if (!files) return std::vector<ResultRow>{};
  const auto paths = file_paths(graph, *files, guard);
  if (!paths) return std::unexpected(paths.error());
  const auto reach = importers(graph, *paths, *changed, max_depth, guard);
  if (!reach) return std::unexpected(reach.error());
  std::vector<ResultRow> rows;
  for (TestFile& test : test_files(graph, *reach)) {
    ResultRow row;
    bind_value(row, (*names)[0], Value::string(std::move(test.path)));
    bind_value(row, (*names)[1], Value::int64(static_cast<std::int64_t>(test.depth)));
    if (auto kept = guard.append(rows, std::move(row)); !kept) return std::unexpected(kept.error());
  }
  // The final row count is put to the guard as well, and a refusal here discards the rows already
  // built.
  if (auto kept = guard.rows(rows.size()); !kept) return std::unexpected(kept.error());
  return rows;
}

}  // namespace ombrel::graph::languages::cypher::executor::analysis_procedures
