// The ontology audit over a memory graph of 200,000 nodes (five types of 40,000) and 1,000,000
// edges of five relationships (200,000 each), whose ontology declares for each relationship a
// domain, a range and two required properties; about 3% of the edges leave from a node of the
// wrong type, 3% end at one and 5% lack a required property. ontology_audit through the rule
// procedure entry against hand-written loops over the live edge walk (for_each_live_edge, the
// endpoints read with edge_endpoints) that make the same passes (one counting every
// relationship's edges, then per relationship a domain, a range and a property pass) with the
// same type and property tests, FIGURE_ontology_audit_vs_pass_loops (goal at most 1.5). The
// counts are checked equal first; both sides stay on the calling thread.
// limit ontology_audit_vs_pass_loops <= 1.5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_entry.hpp"
#include "ombrel/graph/ontology/ontology_store.hpp"
#include "ombrel/graph/storage/backend/live_edges.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

namespace rules = ombrel::graph::languages::cypher::executor::rule_procedures;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::dir_graph::EdgeData;
using ombrel::graph::dir_graph::EdgeProperties;
using ombrel::graph::languages::cypher::ast::YieldItem;
using ombrel::graph::languages::cypher::executor::ResultRow;
using ombrel::graph::ontology::OntologyStore;
using ombrel::graph::storage::InternedKey;
using ombrel::graph::storage::NodeData;

constexpr std::uint32_t kTypes = 5;
const std::uint32_t kNodesPerType = bench_support::scaled<std::uint32_t>(40'000, 400);
const std::uint32_t kEdgesPerRelationship = bench_support::scaled<std::uint32_t>(200'000, 2'000);
const std::array<std::string, kTypes> kTypeNames = {"Artist", "Album", "Track", "Genre", "Label"};
const std::array<std::string, kTypes> kRelationships = {"MADE", "HOLDS", "TAGGED", "RELEASED", "SIGNED"};
const std::array<std::string, 2> kRequired = {"weight", "since"};

// Relationship r runs from type r to type r + 1.
std::uint32_t domain_of(std::uint32_t r) { return r; }
std::uint32_t range_of(std::uint32_t r) { return (r + 1) % kTypes; }

OntologyStore audited_ontology() {
  OntologyStore store;
  for (const std::string& type : kTypeNames) store.classes[type];
  for (std::uint32_t r = 0; r < kTypes; ++r) {
    auto& declaration = store.relationships[kRelationships[r]];
    declaration.domain = kTypeNames[domain_of(r)];
    declaration.range = kTypeNames[range_of(r)];
    declaration.required_properties = {kRequired.begin(), kRequired.end()};
  }
  return store;
}

std::uint32_t node_of(std::uint32_t type, std::mt19937_64& rng) {
  return type * kNodesPerType + static_cast<std::uint32_t>(rng() % kNodesPerType);
}

// An endpoint of `type`, or 3 times in 100 one of another type.
std::uint32_t endpoint(std::uint32_t type, std::mt19937_64& rng) {
  return node_of(rng() % 100 < 3 ? (type + 2) % kTypes : type, rng);
}

EdgeProperties edge_properties(std::mt19937_64& rng) {
  std::vector<ombrel::graph::storage::KeyValue> pairs;
  if (rng() % 100 >= 5) pairs.emplace_back(InternedKey::from_name("weight"), Value::float64(0.5));
  pairs.emplace_back(InternedKey::from_name("since"), Value::int64(1999));
  return EdgeProperties(std::move(pairs));
}

const DirGraph& audited_graph() {
  static const DirGraph graph = [] {
    DirGraph g;
    for (const std::string& name : kTypeNames) (void)g.interner.get_or_intern(name);
    for (const std::string& name : kRelationships) (void)g.interner.get_or_intern(name);
    for (const std::string& name : kRequired) (void)g.interner.get_or_intern(name);
    for (std::uint32_t type = 0; type < kTypes; ++type) {
      for (std::uint32_t i = 0; i < kNodesPerType; ++i) {
        const auto node = g.backend.add_node(
            NodeData{Value::int64(type * kNodesPerType + i), Value::null(), InternedKey::from_name(kTypeNames[type]), {}});
        g.type_indices.push_to_type(kTypeNames[type], *node);
      }
    }
    g.backend.reserve_edges(kTypes * kEdgesPerRelationship);
    std::mt19937_64 rng(105);
    // Interleaved, as edges of several kinds arrive in a real build.
    for (std::uint32_t e = 0; e < kEdgesPerRelationship; ++e) {
      for (std::uint32_t r = 0; r < kTypes; ++r) {
        const std::uint32_t source = endpoint(domain_of(r), rng);
        const std::uint32_t target = endpoint(range_of(r), rng);
        (void)g.backend.add_edge(source, target,
                                 EdgeData{InternedKey::from_name(kRelationships[r]), edge_properties(rng)});
      }
    }
    g.ontology = std::make_shared<const OntologyStore>(audited_ontology());
    return g;
  }();
  return graph;
}

// What one relationship's three audit lines count.
struct RelationshipCounts {
  std::uint64_t edges = 0;
  std::uint64_t wrong_sources = 0;
  std::uint64_t wrong_targets = 0;
  std::uint64_t missing_properties = 0;
};
using AuditCounts = std::array<RelationshipCounts, kTypes>;

bool lacks_required(const EdgeData& record, const std::array<InternedKey, 2>& required) {
  for (const InternedKey key : required) {
    bool present = false;
    for (const auto& [held, value] : record.properties.pairs()) {
      if (held == key) {
        present = !value.is_null();
        break;
      }
    }
    if (!present) return true;
  }
  return false;
}

// The floor: the same passes, written by hand over the live edge walk.
AuditCounts loop_counts(const DirGraph& graph) {
  const auto& backend = graph.backend;
  std::array<InternedKey, kTypes> keys{};
  for (std::uint32_t r = 0; r < kTypes; ++r) keys[r] = InternedKey::from_name(kRelationships[r]);
  const std::array<InternedKey, 2> required = {InternedKey::from_name(kRequired[0]), InternedKey::from_name(kRequired[1])};
  AuditCounts counts{};
  ombrel::graph::storage::backend::for_each_live_edge(backend, [&](std::uint32_t, const EdgeData& record) {
    for (std::uint32_t r = 0; r < kTypes; ++r) counts[r].edges += record.conn_type == keys[r];
  });
  for (std::uint32_t r = 0; r < kTypes; ++r) {
    const InternedKey domain = InternedKey::from_name(kTypeNames[domain_of(r)]);
    const InternedKey range = InternedKey::from_name(kTypeNames[range_of(r)]);
    ombrel::graph::storage::backend::for_each_live_edge(backend, [&](std::uint32_t edge, const EdgeData& record) {
      if (record.conn_type != keys[r]) return;
      counts[r].wrong_sources += backend.node_type_of(backend.edge_endpoints(edge)->first) != domain;
    });
    ombrel::graph::storage::backend::for_each_live_edge(backend, [&](std::uint32_t edge, const EdgeData& record) {
      if (record.conn_type != keys[r]) return;
      counts[r].wrong_targets += backend.node_type_of(backend.edge_endpoints(edge)->second) != range;
    });
    ombrel::graph::storage::backend::for_each_live_edge(backend, [&](std::uint32_t, const EdgeData& record) {
      if (record.conn_type == keys[r]) counts[r].missing_properties += lacks_required(record, required);
    });
  }
  return counts;
}

const std::vector<YieldItem> kAuditYields = {{"rule", std::nullopt}, {"violations", std::nullopt},
                                             {"total", std::nullopt}};

rules::RuleRows run_audit(const DirGraph& graph) {
  return rules::execute_rule_procedure("ontology_audit", graph, {}, kAuditYields, rules::RuleGuard{});
}

std::int64_t column(const ResultRow& row, const char* name) { return row.projected.get(name)->as_int64(); }

// The audit's lines as counts: per relationship in name order, its domain, range and
// required_properties lines.
bool same_counts(const std::vector<ResultRow>& rows, const AuditCounts& counts) {
  std::vector<std::uint32_t> by_name(kTypes);
  for (std::uint32_t r = 0; r < kTypes; ++r) by_name[r] = r;
  std::sort(by_name.begin(), by_name.end(),
            [](std::uint32_t a, std::uint32_t b) { return kRelationships[a] < kRelationships[b]; });
  if (rows.size() != 3 * kTypes) return false;
  for (std::uint32_t i = 0; i < kTypes; ++i) {
    const RelationshipCounts& expected = counts[by_name[i]];
    const std::uint64_t seen[] = {expected.wrong_sources, expected.wrong_targets, expected.missing_properties};
    for (std::uint32_t line = 0; line < 3; ++line) {
      const ResultRow& row = rows[3 * i + line];
      if (static_cast<std::uint64_t>(column(row, "violations")) != seen[line]) return false;
      if (static_cast<std::uint64_t>(column(row, "total")) != expected.edges) return false;
    }
  }
  return true;
}

void bench_ontology_audit_vs_pass_loops(benchmark::State& state) {
  const DirGraph& graph = audited_graph();
  const AuditCounts counts = loop_counts(graph);
  {
    const auto checked = run_audit(graph);
    if (!checked) {
      state.SkipWithError(checked.error().c_str());
      return;
    }
    if (counts[0].wrong_sources == 0 || counts[0].missing_properties == 0 || !same_counts(*checked, counts)) {
      state.SkipWithError("ontology_audit counts differ from the loops");
      return;
    }
  }
  double work = 0, floor = 0;
  for (auto _ : state) {
    std::tie(work, floor) = bench_support::best_thread_cpu_seconds(
        3, [&] { benchmark::DoNotOptimize(run_audit(graph)); }, [&] { benchmark::DoNotOptimize(loop_counts(graph)); });
  }
  state.counters["audit_ms"] = work * 1e3;
  state.counters["loops_ms"] = floor * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_ontology_audit_vs_pass_loops"] = work / floor;
}
BENCHMARK(bench_ontology_audit_vs_pass_loops)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
