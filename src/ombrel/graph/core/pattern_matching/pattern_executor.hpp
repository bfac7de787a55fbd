#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ombrel/graph/core/parallel/parallel_interrupt.hpp"
#include "ombrel/graph/core/pattern_matching/pattern.hpp"
#include "ombrel/graph/core/budget/match_ceiling.hpp"
#include "ombrel/graph/core/budget/memory_budget.hpp"
#include "ombrel/graph/storage/detail/large_page_allocator.hpp"
#include "ombrel/graph/storage/disk/query_arena.hpp"
#include "ombrel/graph/storage/walk_types.hpp"
#include "ombrel/param/json_conversion.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph
namespace ombrel::graph::storage {
class NodeView;
}  // namespace ombrel::graph::storage

namespace ombrel::graph::core::pattern_matching {

class VisitedStamps;
struct ClosedTrail;
struct PatternExecutor;
namespace detail {
class HopStep;
}  // namespace detail

// The query parameters by name, as the parameter conversion produces them.
using QueryParams = param::QueryValueMap;
// Node variables the incoming row already binds: (variable, node index).
using PreboundNodes = std::vector<std::pair<std::string, std::uint32_t>>;
using NodeSet = std::unordered_set<std::uint32_t>;
using NodeList = std::vector<std::uint32_t>;
using NodeResult = std::expected<NodeList, std::string>;  // the nodes, or why the search stopped
// A large list of matches sits on huge pages: the list of a hop that makes a million matches
// is then faulted in a hundred times instead of fifty thousand.
using MatchList = storage::detail::LargePageVector<PatternMatch>;
using MatchResult = std::expected<MatchList, std::string>;  // the matches, or why the pass stopped
// Takes the complete matches of a streamed run one at a time, each lent for the call only; a
// failure text ends the run with that failure.
using MatchSink = std::function<std::optional<std::string>(const PatternMatch&)>;
// Told, as a streamed run's last hop goes, how many more matches it is on course to hand
// over: a sink that keeps something per match makes room for them at once, growing its list in
// the few steps the engine's own lists take instead of by doublings.
using CourseSink = std::function<void(std::size_t)>;
// The nodes one expansion request reaches, each with the binding of the step, in the order found.
using Expansion = std::vector<std::pair<std::uint32_t, MatchBinding>>;
using ExpansionResult = std::expected<Expansion, std::string>;
// A hop's extended matches, each with the node it now ends at; large ones on huge pages too.
using HopResults = storage::detail::LargePageVector<std::pair<PatternMatch, std::uint32_t>>;

// The node-scan deadline failure of candidate search and filtering.
inline constexpr const char* kNodeScanTimedOut =
    "Query timed out during node scan. Hint: add an index on a predicate property (create_index), anchor with MATCH "
    "(n {id: ...}), or raise timeout_ms.";
inline constexpr const char* kQueryCancelled = "Query cancelled";

// Where the candidates of a node pattern came from.
enum class CandidateSource : std::uint8_t {
  BoundVariable,        // the node an earlier clause bound
  EmptyInList,          // an IN list without values: no candidates
  IdLookup,             // a label-less id equality, per type
  IndexedAlternation,   // each alternative label's own indexes
  LabelUnion,           // the nodes of every alternative label, filtered
  GlobalIndex,          // a label-less persistent index across types
  ClosureProbe,         // the indexes of a closed managed label's member types
  TypeIndexes,          // the label's own indexes
  TypedGlobalIndex,     // a persistent index across types, kept to the label's type
  TypeList,             // the label's node list, filtered
  FullScan,             // every node
};

// The candidates of a node pattern and their source.
struct CandidateSearch {
  NodeList nodes;
  CandidateSource source;
};

// The deadline-and-cancel test of a parallel hop's workers.
struct HopCheck {
  const PatternExecutor* executor;
  std::optional<std::string> operator()() const;
};
using HopInterrupt = parallel::ParallelInterrupt<HopCheck>;

// The shared empty pre-bound list for callers without bindings.
const PreboundNodes& empty_bindings();

// One relationship step of a pattern as the expansion and extend_match see it.
struct HopContext {
  const EdgePattern& edge;
  const NodePattern& node;                  // the node element after the relationship
  std::optional<std::string> anon_binding{};  // "__anon_vlpath_{index}" for a recorded nameless range
  bool record_hop = false;                  // single hop with path info: goes into the match's path
  bool last_hop = false;
  std::optional<std::uint64_t> cap{};
  std::atomic<std::uint64_t>* produced = nullptr;  // may be null: the shared count of a parallel hop
  bool records_relationship = false;        // the hop's relationship is in the match

  // The context of the relationship at position `index` of its pattern, followed by `node`.
  static HopContext of(const EdgePattern& edge, const NodePattern& node, std::size_t index, bool last_hop);
};

// The state of one run of one MATCH path pattern, filled in by its caller with designated
// initialisers; everything but cap_fired stays as the caller set it. Borrows the graph,
// bindings, parameters, cancel flag and excluded set for its life. A run reads it from the
// calling thread and, in a parallel hop, from query workers; only cap_fired changes.
struct PatternExecutor {
  std::optional<std::uint64_t> limit{};         // matches the caller needs at most
  std::optional<std::string> distinct_target{}; // the variable whose distinct nodes are enough
  storage::Deadline deadline{};
  const dir_graph::DirGraph& graph;
  const PreboundNodes& prebound;
  const QueryParams& params;
  const std::atomic<bool>* cancel = nullptr;    // may be null: the query's cancel flag
  const NodeSet* excluded_targets = nullptr;    // may be null: nodes distinct_target must not take
  std::optional<core::budget::MatchCeiling> ceiling{};
  const core::budget::MemoryBudget* memory = nullptr;  // may be null: no memory checks; not owned
  std::string memory_label{};                          // the operation the memory text names
  std::optional<storage::disk::DiskQueryGuard> disk_guard{};
  bool node_refs_only = false;
  bool parallel = false;
  mutable std::atomic<bool> cap_fired{false};   // a cap may have cut results off

  // Passes.
  // The matches of a pattern's elements in production order, or the first failure: a shape
  // error, "Query timed out", "Query cancelled", the ceiling's text, or the candidate search's
  // own failure. Under a limit, a pass whose caps may have cut off matches and that came up
  // short is run again without the start and middle caps.
  MatchResult execute(std::span<const PatternElement> elements) const;
  // execute's matches, in the same order, handed to `sink` as they are made instead of being
  // kept; or execute's failure, or the sink's. Matches handed over before a failure stay handed
  // over. Under a limit the matches are all made first, as execute makes them. `course` (may be
  // null) is told what a sequential last hop is on course to hand over still, before the
  // matches it foretells.
  std::expected<void, std::string> execute_streamed(std::span<const PatternElement> elements,
                                                    const MatchSink& sink, const CourseSink* course = nullptr) const;
  // One pass; `exhaustive` drops the start and middle caps. With a sink (may be null) the
  // complete matches go to it and the list comes back empty, and `course` (may be null) hears
  // what is on course to come.
  MatchResult execute_pass(std::span<const PatternElement> elements, bool exhaustive,
                           const MatchSink* sink = nullptr, const CourseSink* course = nullptr) const;
  // The most start candidates a pass over `element_count` elements keeps; none without a limit.
  std::optional<std::uint64_t> start_cap(std::size_t element_count, bool exhaustive) const;
  // The context of the relationship at `index` of a well-formed pattern, with its hop's cap.
  HopContext hop_context(std::span<const PatternElement> elements, std::size_t index, bool exhaustive) const;
  // "Query timed out" past the deadline, else "Query cancelled" when the cancel flag is set.
  std::optional<std::string> query_interrupted() const;

  // Expansion.
  // The nodes reached from `source` over one relationship element (a hop range included) that
  // pass the target's tests, with the step's binding; at most `remaining` when `limited`, only
  // `bound_target` when given (single hops). `visited` is reused across requests. Hop ranges
  // fail with "Query timed out", "Query cancelled" or the ceiling's text.
  ExpansionResult expand_from_node(std::uint32_t source, const EdgePattern& edge, const NodePattern& target,
                                   bool limited, std::uint64_t remaining, std::optional<std::uint32_t> bound_target,
                                   VisitedStamps& visited) const;
  // A whole hop over `matches` (each ending at the node at the same position of `frontier`) on
  // the query pool, without caps, in the order of expanding the positions one after another.
  // Failures are recorded in `interrupt` only; the results are then incomplete.
  HopResults expand_hop_parallel(std::span<const PatternMatch> matches, std::span<const std::uint32_t> frontier,
                                 const HopContext& hop, HopInterrupt& interrupt) const;
  // Whether a trail of 1 to `max` relationships of `step` leads from `source` back to it; gives
  // up (Undecided) after a fixed number of edge examinations.
  std::expected<ClosedTrail, std::string> source_closed_trail(std::uint32_t source, const detail::HopStep& step,
                                                              std::uint64_t max) const;

  // Match assembly.
  // A match of the node alone: its variable bound to node n, when it has one.
  PatternMatch seed_match(const NodePattern& node, std::uint32_t n) const;
  // The node the pattern's variable is bound to: pre-bound first, then the match's first
  // node binding of that name.
  std::optional<std::uint32_t> bound_target(const NodePattern& node, const MatchBindings& bindings) const;
  // False when the node element's variable is pre-bound, or bound earlier in the match, to
  // another node than `reached`.
  bool binds_consistently(const PatternMatch& match, const NodePattern& node, std::uint32_t reached) const;
  // True when `binding` follows a relationship the match already uses.
  static bool reuses_bound_relationship(const PatternMatch& match, const MatchBinding& binding);
  // A copy of `match` extended by one hop: its path step, the relationship's binding and the
  // reached node's binding.
  PatternMatch extend_match(const PatternMatch& match, const HopContext& hop, const MatchBinding& binding,
                            std::uint32_t reached) const;
  // extend_match into `extended`, whose earlier contents go and whose storage is reused.
  void extend_match_into(PatternMatch& extended, const PatternMatch& match, const HopContext& hop,
                         const MatchBinding& binding, std::uint32_t reached) const;
  // NodeRef under node_refs_only, else the node's full record.
  MatchBinding node_to_binding(std::uint32_t n) const;

  // Candidate search.
  // The nodes that can stand for the pattern: they carry its labels and satisfy its matchers.
  // Fails only with kNodeScanTimedOut or kQueryCancelled, from a scan or a filter.
  NodeResult find_matching_nodes(const NodePattern& node) const;
  // find_matching_nodes with the source that answered.
  std::expected<CandidateSearch, std::string> search_candidates(const NodePattern& node) const;
  // The candidates where the type index holds them, for a lone plain label: a pattern with no
  // matchers, alternative or extra labels or bound variable, whose label has no secondary
  // holders and whose list lies in one piece. None otherwise (search_candidates answers then).
  // Valid until the graph's type indices next change.
  std::optional<std::span<const std::uint32_t>> candidates_in_place(const NodePattern& node) const;
  // The nodes of each label (type list, then secondary holders), once each, ascending, then
  // filtered by `properties` (may be null) and `extra_labels`.
  NodeResult scan_label_union(std::span<const std::string> labels, const PropertyMatchers* properties,
                              std::span<const InternedKey> extra_labels) const;
  // The nodes of `type` satisfying every matcher, from the first index that answers; none when
  // none can (an empty list is an answer).
  std::optional<NodeList> try_index_lookup(std::string_view type, const PropertyMatchers& properties) const;

  // Candidate filtering.
  // The candidates, in order and with repeats, that carry every extra label and satisfy every
  // matcher (`properties` may be null: labels only); on the query pool when filters_in_parallel.
  NodeResult filter_node_candidates(std::span<const std::uint32_t> candidates, const PropertyMatchers* properties,
                                    std::span<const InternedKey> extra_labels) const;
  // Whether filter_node_candidates splits these candidates over the query pool.
  bool filters_in_parallel(std::span<const std::uint32_t> candidates, const PropertyMatchers* properties) const;
  // kNodeScanTimedOut past the deadline, else kQueryCancelled when the cancel flag is set.
  std::optional<std::string> node_scan_interrupted() const;

  // Property matching.
  // True when node n exists, its type has a name and it satisfies every matcher.
  bool node_matches_properties(std::uint32_t n, const PropertyMatchers& matchers) const;
  // One matcher against one node; `name` is canonical (aliases resolved) and `key` its key.
  bool prop_matches(const storage::NodeView& view, std::string_view type_name, std::string_view name,
                    storage::InternedKey key, const PropertyMatcher& matcher) const;
};

}  // namespace ombrel::graph::core::pattern_matching
