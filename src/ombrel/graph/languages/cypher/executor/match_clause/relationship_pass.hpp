#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ombrel/graph/core/pattern_matching/pattern.hpp"

namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

// Counting the matches of a directed one-hop pattern of one named relationship type per
// relationship, with no row built: the relationship pass reads the storage's relationship slots
// in order against a mark per node of which ends it may stand for; the walk goes from each
// anchor through its relationships. Either counts each match into a group, the band of the
// first of a list of relationship tests that holds.
namespace ombrel::graph::languages::cypher::executor::match_clause {

// (a)-[r:T]->(b) or (a)<-[r:T]-(b): one connection type named in the query (no parameter, no
// list), no hop range, no relationship property map. Borrows the pattern.
struct RelationshipPattern {
  const core::pattern_matching::NodePattern* first = nullptr;
  const core::pattern_matching::EdgePattern* edge = nullptr;
  const core::pattern_matching::NodePattern* last = nullptr;
};

// The pattern of three elements read so; none for any other shape.
std::optional<RelationshipPattern> relationship_pattern(std::span<const core::pattern_matching::PatternElement> elements);

// The band tests of a count: a match is counted into group i for the first test i that holds
// (True), else into group tests.size(). Without tests, every match is in group 0.
using BandTests = std::span<const core::pattern_matching::RelEdgeFilter>;
// The number of matches in each group, tests.size() + 1 of them.
using GroupCounts = std::vector<std::uint64_t>;
using GroupCountsOutcome = std::expected<GroupCounts, std::string>;

// Whether the relationship pass serves a count from `anchors` nodes: a memory or mapped
// storage (forks and disk graphs keep the walk) and anchors at least a quarter of the nodes,
// so that reading every slot of the graph costs no more than the walks would.
bool relationship_pass_serves(const CypherExecutor& executor, std::uint64_t anchors);

// The nodes that a node pattern matches by its labels and property tests, ascending.
std::vector<std::uint32_t> judged_nodes(const CypherExecutor& executor, const core::pattern_matching::NodePattern& node);

// The matches of `pattern` whose first node (`anchor_first`) or last is one of `anchors`,
// by groups: the relationship pass, read in chunks of 65,536 slots on the query pool, which
// the caller has checked that it serves. The other end's tests are judged once per node, and
// the relationship filter and the band tests once per relationship. Fails with the interrupt
// texts.
[[nodiscard]] GroupCountsOutcome count_by_relationship_pass(const CypherExecutor& executor, const RelationshipPattern& pattern,
                                                      bool anchor_first, std::span<const std::uint32_t> anchors,
                                                      BandTests bands);

// The matches of `pattern` from each of `anchors` (as first node when `anchor_first`, else as
// last), in the anchors' order: one relationship pass over every slot on the calling thread,
// counting each match to its anchor, for a storage the relationship pass reads (which the
// caller has checked). A repeated anchor gets its count each time. The other end's tests are
// judged once per node, the relationship filter once per relationship. Fails with the
// interrupt texts.
[[nodiscard]] std::expected<std::vector<std::uint64_t>, std::string> count_per_anchor_by_relationship_pass(
    const CypherExecutor& executor, const RelationshipPattern& pattern, bool anchor_first,
    std::span<const std::uint32_t> anchors);

// Whether one relationship pass costs less than walks meeting `walked` relationships: a walk
// steps from slot to slot at random, a pass reads the slots in order.
bool relationship_pass_pays(const CypherExecutor& executor, std::uint64_t walked);

// The same by a walk from each anchor, in the anchors' order, on every storage. Fails with
// the interrupt texts.
[[nodiscard]] GroupCountsOutcome count_by_walks(const CypherExecutor& executor, const RelationshipPattern& pattern,
                                          bool anchor_first, std::span<const std::uint32_t> anchors, BandTests bands);

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
