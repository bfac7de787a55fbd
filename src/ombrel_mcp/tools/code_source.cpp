/*
 * Answers a request for an entity's source by turning its name into a file and line range through
 * the graph, then reading that range from the source roots. The handler checks the arguments,
 * refreshes the graph, resolves the name under the slot's read access and carries only a plain
 * location out of it. Resolution tries exact ids, then id suffixes, then names and titles, and
 * stops at the first pass that yields one node or an ambiguity. Errors travel as strings through
 * std::expected until the handler turns them into the answer text.
 */
#include "ombrel_mcp/tools/code_source.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "common/text/debug_text.hpp"
#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/node_view.hpp"
#include "ombrel_mcp/tools/freshness.hpp"
#include "vireo/server/source/read_source.hpp"

namespace ombrel_mcp::tools {
namespace {

using common::json::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::storage::NodeView;
using EngineValue = ombrel::datatypes::Value;

constexpr std::string_view kCodeSourceDescription =
    "Read source code by fully-qualified entity name. Resolves the name through the active graph's `graph.source()` "
    "(which uses the code-graph node attributes), then reads the corresponding file slice from the configured "
    "source root(s). Equivalent to cypher → graph.source → read_source in a single MCP call. Same line-range / grep "
    "/ max_chars filters as `read_source`.";

// Put before errors that come out of resolution; the handler's two other messages spell the same
// prefix out themselves.
constexpr std::string_view kCodeSourcePrefix = "read_code_source: ";

// The order counts: types are visited in this sequence, so when two types hold the same id, the
// exact pass takes the node of the earlier type.
constexpr std::string_view kDefaultCandidateTypes[] = {"Function", "Struct",   "Class",     "Mixin",  "Enum",
                                                       "Trait",    "Protocol", "Interface", "Module", "Constant"};

// The candidate types: `node_type` alone when given, else the default list.
std::vector<std::string_view> candidate_types(const std::optional<std::string>& node_type) {
  // The view points into the caller's string, which must outlive the returned vector. A type the
  // graph lacks is not an error here; it simply yields no candidates.
  if (node_type) return {*node_type};
  return {std::begin(kDefaultCandidateTypes), std::end(kDefaultCandidateTypes)};
}

// Calls `visit` with the view of each live node of `types`, type by type in index order, until
// it answers false.
template <class Visit>
void visit_candidates(const DirGraph& graph, const std::vector<std::string_view>& types, Visit visit) {
  for (const std::string_view type : types) {
    const auto nodes = graph.type_indices.get(type);
    if (!nodes) continue;
    for (const std::uint32_t node : *nodes) {
      const auto view = graph.backend.node_view(node);
      // Returning, rather than breaking, ends the walk over the remaining types as well.
      if (view && !visit(*view)) return;
    }
  }
}

// The one view `matches` holds, the ambiguous message (ids in debug list form) for several,
// none for no match.
std::expected<std::optional<NodeView>, std::string> single_match(std::string_view name,
                                                                 const std::vector<NodeView>& matches) {
  // Three outcomes have to stay apart: an empty optional lets the caller try its next pass, a view
  // ends the search, and an error ends it with the ambiguity message.
  if (matches.empty()) return std::nullopt;
  if (matches.size() == 1) return matches.front();
  std::vector<std::string> ids;
  for (const NodeView& match : matches) {
    ids.push_back(common::text::debug_quoted(ombrel::datatypes::raw_string(*match.id())));
  }
  return std::unexpected(fmt::format("ambiguous qualified_name {}; matches: [{}]. Pass `node_type` to narrow.",
                                     common::text::debug_quoted(name), fmt::join(ids, ", ")));
}

// The views whose id is text ending with "::" and `name`.
std::vector<NodeView> suffix_matches(const DirGraph& graph, const std::vector<std::string_view>& types,
                                     std::string_view name) {
  // The leading "::" makes the match start at a segment boundary: "parser::parse" finds
  // "pkg::parser::parse" but not "pkg::myparser::parse".
  const std::string suffix = fmt::format("::{}", name);
  std::vector<NodeView> matches;
  visit_candidates(graph, types, [&](const NodeView& view) {
    const auto id = view.id();
    // The kind is tested first because ids need not be strings, and the text is only read from one
    // that is.
    if (id->is(ombrel::datatypes::Kind::String) && id->as_string().ends_with(suffix)) matches.push_back(view);
    return true;
  });
  return matches;
}

// The views whose `name` property, or else whose title, equals `wanted`.
std::vector<NodeView> name_matches(const DirGraph& graph, const std::vector<std::string_view>& types,
                                   const EngineValue& wanted) {
  std::vector<NodeView> matches;
  visit_candidates(graph, types, [&](const NodeView& view) {
    const auto named = view.get_property("name");
    // The title is also tried when a `name` property exists but differs. One node is added once
    // even if both match, so it cannot look ambiguous with itself.
    if ((named && **named == wanted) || *view.title() == wanted) matches.push_back(view);
    return true;
  });
  return matches;
}

// The node the three passes resolve `name` to: the first exact id, else the one "::" suffix
// match, else the one `name` or title match.
std::expected<NodeView, std::string> resolve_view(const DirGraph& graph, const std::vector<std::string_view>& types,
                                                  std::string_view name) {
  const EngineValue wanted = EngineValue::string(name);
  std::optional<NodeView> exact;
  visit_candidates(graph, types, [&](const NodeView& view) {
    // The walk stops at the first equal id, so duplicates of an id are never reported as
    // ambiguous, unlike in the two later passes.
    if (*view.id() == wanted) exact = view;
    return !exact;
  });
  if (exact) return *exact;
  // A name without "::", such as "parse", skips the suffix pass and goes straight to names and
  // titles. A qualified name that is ambiguous by suffix fails here; only one with no suffix match
  // goes on to the last pass.
  if (name.find("::") != std::string_view::npos) {
    auto found = single_match(name, suffix_matches(graph, types, name));
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) return **found;
  }
  auto found = single_match(name, name_matches(graph, types, wanted));
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) return **found;
  return std::unexpected(fmt::format(
      "graph.source({}) returned no match. Try passing `node_type` or using a different qualified name.",
      common::text::debug_quoted(name)));
}

// The property `name` of `view` when it holds an Int64.
std::optional<std::int64_t> int64_property(const NodeView& view, std::string_view name) {
  const auto value = view.get_property(name);
  // A value of another kind, such as the text "12", counts as absent, so the caller's default
  // applies.
  if (!value || !(*value)->is(ombrel::datatypes::Kind::Int64)) return std::nullopt;
  return (*value)->as_int64();
}

// The file and lines of the resolved node: line 1 where nothing sensible is stored.
std::expected<CodeLocation, std::string> location_of_view(const NodeView& view, std::string_view name) {
  const auto file = view.get_property("file_path");
  if (!file) {
    return std::unexpected(fmt::format("graph.source({}) returned no file_path", common::text::debug_quoted(name)));
  }
  const std::int64_t line = int64_property(view, "line_number").value_or(1);
  const std::int64_t end = int64_property(view, "end_line").value_or(line);
  return CodeLocation{ombrel::datatypes::raw_string(**file),
                      static_cast<std::uint64_t>(std::max<std::int64_t>(line, 1)),
                      static_cast<std::uint64_t>(std::max<std::int64_t>(end, 1))};
}

// The header line and the read slice of `location`, the caller's line overrides applied.
std::string read_slice(std::string_view qualified_name, CodeLocation location, const std::vector<std::string>& roots,
                       const std::optional<Value>& arguments) {
  vireo::server::source::ReadOpts options;
  // Each bound is overridden on its own: for an entity at 10-20, a caller's start_line of 15 gives
  // 15-20. Both are therefore set by the time the header line dereferences them, and the header
  // shows the requested range, not what the filters left of it.
  options.start_line = count_argument(arguments, "start_line").value_or(location.start_line);
  options.end_line = count_argument(arguments, "end_line").value_or(location.end_line);
  options.grep = string_argument(arguments, "grep");
  options.grep_context = count_argument(arguments, "grep_context");
  options.max_chars = count_argument(arguments, "max_chars");
  const std::string text = vireo::server::source::read_source(location.file_path, roots, options);
  return fmt::format("// {} ({}:{}-{})\n{}", qualified_name, location.file_path, *options.start_line,
                     *options.end_line, text);
}

}  // namespace

std::expected<CodeLocation, std::string> locate_code_entity(const DirGraph& graph, std::string_view qualified_name,
                                                            const std::optional<std::string>& node_type) {
  // Not used by name, but it has to live until the return, since both the lookup and the property
  // reads below go through views of the storage.
  const auto scope = graph.backend.begin_query();
  const auto resolved = resolve_view(graph, candidate_types(node_type), qualified_name);
  if (!resolved) return std::unexpected(resolved.error());
  return location_of_view(*resolved, qualified_name);
}

std::string handle_read_code_source(const GraphState& state, const SourceRoots& roots,
                                    const std::optional<Value>& arguments) {
  const auto qualified_name = string_argument(arguments, "qualified_name");
  if (!qualified_name) return "read_code_source: missing required argument `qualified_name`.";
  const auto node_type = string_argument(arguments, "node_type");
  // Runs before read access to the slot is taken, so the lookup sees the graph as the refresh left
  // it.
  ensure_graph_fresh(state);
  const auto located = state.active().read([&](const std::optional<ActiveGraph>& active)
                                               -> std::expected<CodeLocation, std::string> {
    if (!active) return std::unexpected(std::string(kNoActiveGraph));
    // The result owns its file path as a string, so nothing handed out of the callback refers to
    // the graph.
    return locate_code_entity(*active->graph.graph, *qualified_name, node_type);
  });
  if (!located) return fmt::format("{}{}", kCodeSourcePrefix, located.error());
  // The roots are fetched on each call, and only after the name has resolved, so an unknown name
  // is reported ahead of missing roots.
  const std::vector<std::string> current = current_source_roots(roots);
  if (current.empty()) {
    return "read_code_source: no source roots configured. Pass `--source-root DIR`, `--workspace DIR`, or declare "
           "`source_root:` in the manifest.";
  }
  return read_slice(*qualified_name, *located, current, arguments);
}

void register_read_code_source(vireo::server::server::McpServer& server, const GraphState& state, SourceRoots roots) {
  // The names here must match the strings the handler and read_slice look up; renaming one side
  // alone would make the argument read as absent.
  const Value schema = object_schema({
      {"qualified_name", "string", false,
       "Fully-qualified entity name to resolve (e.g. 'mypkg.parser.parse_file', 'KnowledgeGraph::cypher')."},
      {"node_type", "string", true,
       "Optional node-type hint when the qualified name is ambiguous (e.g. 'Function', 'Struct')."},
      {"start_line", "integer", true,
       "Override the entity's start line (1-indexed). Defaults to the entity's defined start.", 0},
      {"end_line", "integer", true,
       "Override the entity's end line (1-indexed, inclusive). Defaults to the entity's defined end.", 0},
      {"grep", "string", true, "Regex pattern to filter lines. Returns matching lines plus context."},
      {"grep_context", "integer", true, "Lines of context around each grep match (default 2).", 0},
      {"max_chars", "integer", true, "Cap output size in characters.", 0},
  });
  add_text_route(server, "read_code_source", kCodeSourceDescription, schema,
                 [state, roots = std::move(roots)](const std::optional<Value>& arguments) {
                   return handle_read_code_source(state, roots, arguments);
                 });
}

}  // namespace ombrel_mcp::tools
