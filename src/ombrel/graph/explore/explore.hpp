#pragma once
// The code-graph report behind the explore tool: the code entities that best match a topic,
// their neighbourhood over the code relationships, and their source lines, as Markdown.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::graph::dir_graph {
class DirGraph;
}

namespace ombrel::graph::explore {

// How much the report holds.
struct ExploreOptions {
  std::uint64_t max_entities = 10;     // entry points kept after ranking
  std::uint64_t max_depth = 2;         // hops of the neighbourhood walk
  std::uint64_t source_budget = 32768; // bytes of formatted source lines
  bool include_source = true;
};

// The text of a source file named by a node's `file_path`, or nothing when it cannot be read.
using SourceLocator = std::function<std::optional<std::string>(std::string_view file_path)>;

// One ranked or related entity, its node data copied out of the graph.
struct Hit {
  std::uint32_t node = 0;
  std::string node_type;
  std::string id;
  std::string title;
  std::optional<std::string> file_path;
  std::optional<std::int64_t> line_number;
  std::optional<std::int64_t> end_line;
  std::optional<std::string> signature;  // entry points only
  std::uint64_t score = 0;               // 0 for related entities
};

// What the graph phases found for a topic; owns everything, so the graph may go away.
struct Findings {
  std::string query;                // trimmed, in the caller's case; empty for an empty topic
  std::vector<Hit> entry_points;    // in ranking order
  std::vector<Hit> related;         // by id
};

// The entry types in ranking order, and the relationship types the walk follows.
inline constexpr std::string_view kEntryTypes[] = {"Function", "Class",     "Struct",   "Mixin",
                                                   "Interface", "Trait",    "Protocol", "Enum"};
inline constexpr std::string_view kWalkedTypes[] = {"CALLS", "USES_TYPE", "HAS_METHOD", "DEFINES", "REFERENCES_FN"};

// Ranks the entry types' nodes against `query`, keeps the best `max_entities` and walks their
// neighbourhood `max_depth` hops. Each phase holds its own query scope of the storage. The
// caller keeps the graph from being written meanwhile.
Findings find_entities(const dir_graph::DirGraph& graph, std::string_view query, const ExploreOptions& options);

// The Markdown report of `findings`, source files read through `locator`. Touches no graph.
std::string render_report(const Findings& findings, const ExploreOptions& options, const SourceLocator& locator);

// find_entities, then render_report. Never fails.
std::string explore_markdown(const dir_graph::DirGraph& graph, std::string_view query, const ExploreOptions& options,
                             const SourceLocator& locator);

}  // namespace ombrel::graph::explore
