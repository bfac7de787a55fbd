#pragma once
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "../stored_nodes_fixture.hpp"
#include "ombrel/graph/core/pattern_matching/parser.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"

// Graphs for the counting routines: random nodes of types A, B and C, some also labelled L (a
// secondary label) and relationships R and S among them with self-loops and parallel edges; the
// same graph on every storage the counts must agree on; and the pattern engine's own count.
namespace ombrel::graph::languages::cypher::executor::testing {

inline const QueryParams kNoCountParams;

inline constexpr StoredAs kCountStorages[] = {StoredAs::OwnMap, StoredAs::Mapped, StoredAs::Forked, StoredAs::Disk};

struct CountGraphSpec {
  std::vector<FixtureNode> nodes;
  std::vector<FixtureEdge> edges;
  std::vector<std::uint32_t> labelled;  // the nodes that also carry L
};

// `node_count` nodes and `edge_count` relationships drawn from `seed`; every fourth
// relationship repeats an earlier pair, every seventh is a self-loop.
inline CountGraphSpec random_count_graph(std::uint32_t seed, std::uint32_t node_count, std::uint32_t edge_count) {
  std::mt19937 draw(seed);
  const char* types[] = {"A", "B", "C"};
  CountGraphSpec spec;
  for (std::uint32_t i = 0; i < node_count; ++i) {
    spec.nodes.push_back({types[draw() % 3], Value::int64(i), Value::string(fmt::format("n{}", i)),
                          {{"w", Value::int64(static_cast<std::int64_t>(draw() % 4))}}});
    if (draw() % 3 == 0) spec.labelled.push_back(i);
  }
  for (std::uint32_t e = 0; e < edge_count; ++e) {
    const auto source = static_cast<std::uint32_t>(draw() % node_count);
    const auto target = static_cast<std::uint32_t>(draw() % node_count);
    FixtureEdge edge{source, target, draw() % 2 == 0 ? "R" : "S",
                     {{"w", Value::int64(static_cast<std::int64_t>(draw() % 3))}}};
    if (e % 7 == 3) edge.target = edge.source;
    if (e % 4 == 2 && !spec.edges.empty()) {
      edge.source = spec.edges[e / 2].source;
      edge.target = spec.edges[e / 2].target;
    }
    spec.edges.push_back(edge);
  }
  return spec;
}

// The graph of `spec` stored as asked, with its type index and secondary labels.
inline StoredGraph stored_count_graph(StoredAs storage, const CountGraphSpec& spec) {
  return StoredGraph(storage, spec.nodes, spec.edges, [&spec](DirGraph& graph) {
    for (std::uint32_t i = 0; i < spec.nodes.size(); ++i) graph.type_indices.push_to_type(spec.nodes[i].type, i);
    EXPECT_TRUE(graph.interner.get_or_intern("L"));
    for (const std::uint32_t node : spec.labelled) EXPECT_TRUE(dir_graph::add_node_label(graph, node, fixture_key("L")));
    EXPECT_TRUE(graph.ensure_disk_edges_built());
  });
}

inline std::vector<core::pattern_matching::PatternElement> count_pattern(const std::string& text) {
  auto pattern = core::pattern_matching::parse_pattern(text);
  EXPECT_TRUE(pattern.has_value()) << text;
  return pattern ? pattern->elements : std::vector<core::pattern_matching::PatternElement>{};
}

// The engine's matches of `elements` with `variable` bound to `node`; with `distinct_of`, the
// number of distinct nodes that variable takes instead.
inline std::uint64_t engine_count(const CypherExecutor& executor,
                                  const std::vector<core::pattern_matching::PatternElement>& elements,
                                  const std::string& variable, std::uint32_t node,
                                  const std::optional<std::string>& distinct_of = std::nullopt) {
  const core::pattern_matching::PreboundNodes bound = {{variable, node}};
  auto matches = match_clause::run_pattern(executor, {.elements = elements, .prebound = bound, .ceiling_label = "test"});
  EXPECT_TRUE(matches.has_value()) << (matches ? "" : matches.error());
  if (!matches) return 0;
  if (!distinct_of) return matches->size();
  std::set<std::uint32_t> seen;
  for (const auto& match : *matches) {
    for (const auto& [name, binding] : match.bindings) {
      if (name != *distinct_of) continue;
      if (const auto* ref = std::get_if<core::pattern_matching::binding::NodeRef>(&binding)) seen.insert(ref->index);
    }
  }
  return seen.size();
}

}  // namespace ombrel::graph::languages::cypher::executor::testing
