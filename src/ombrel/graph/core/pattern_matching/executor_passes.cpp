#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

#include "common/overloaded.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/core/pattern_matching/visited_stamps.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/stop_request.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

using Produced = std::expected<std::uint64_t, std::string>;  // a hop's match count, or its failure

constexpr std::uint64_t kStartFactor = 100;
constexpr std::uint64_t kMiddleFactor = 50;
constexpr std::uint64_t kCapFloor = 1000;
constexpr std::size_t kParallelAbove = 8191;  // partial matches a hop expands sequentially at most
constexpr std::size_t kStreamedRound = 8192;  // partial matches a streamed parallel hop expands at once
constexpr std::size_t kHopRound = 8192;       // partial matches the hops after a middle hop take at once
constexpr std::uint64_t kAcceptedCheckInterval = 1024;
constexpr std::size_t kLeastRoom = 16;   // the first room a hop's lists take
constexpr std::size_t kMostGrowth = 16;  // the most a hop's lists grow by at once
constexpr std::size_t kShowingSources = 32;  // the sources whose matches show a streamed hop's whole course

constexpr const char* kStartsWithNode = "Pattern must start with a node in parentheses. Example: (n:Person) or ()";
constexpr const char* kEdgeAfterNode =
    "Expected edge pattern after node. Use -[:TYPE]-> for outgoing, <-[:TYPE]- for incoming.";
constexpr const char* kNodeAfterEdge = "Edge pattern must be followed by a node pattern. Example: ()-[:KNOWS]->(n:Person)";
constexpr const char* kNodeNotEdge =
    "Expected node pattern after edge. Complete the pattern with a node: ()-[:EDGE]->(node)";

std::uint64_t scaled_cap(std::uint64_t factor, std::uint64_t n) {
  const bool overflows = n > std::numeric_limits<std::uint64_t>::max() / factor;
  return std::max(overflows ? std::numeric_limits<std::uint64_t>::max() : factor * n, kCapFloor);
}

// Room for a hop's matches once the `made` so far fill what it has, for the matches the hop is
// on course to make: what its first `expanded` of `sources` partial matches made, scaled to all
// of them with an eighth to spare, and at least twice and at most kMostGrowth times what the
// lists hold, but never past the hop's cap. Each regrowth moves the matches to a block whose
// pages are touched for the first time, so a few steps to the size the hop reaches touch far
// fewer than doublings do; what a hop falls short of its course by is never touched.
std::size_t room_on_course(std::size_t made, std::size_t expanded, std::size_t sources,
                           std::optional<std::uint64_t> cap) {
  const double held = static_cast<double>(std::max<std::size_t>(made, kLeastRoom / 2));
  const double on_course = held * static_cast<double>(sources) / static_cast<double>(expanded) * 1.125;
  double room = std::clamp(on_course, 2 * held, static_cast<double>(kMostGrowth) * held);
  if (cap) room = std::min(room, std::max(static_cast<double>(*cap), static_cast<double>(made + 1)));
  return static_cast<std::size_t>(room);
}

// The room a streamed hop's receiver is told of once the matches made fill what it was told:
// room_on_course, or, once kShowingSources of the sources (or all of them) are expanded, the
// whole course they show, past kMostGrowth times what is made. The receiver's list touches its
// pages only as the matches come, so room beyond them costs address space, not faults; each
// step it is spared moves every row made before it.
std::size_t receiver_room(std::size_t made, std::size_t expanded, std::size_t sources,
                          std::optional<std::uint64_t> cap) {
  const std::size_t room = room_on_course(made, expanded, sources, cap);
  if (expanded < std::min(sources, kShowingSources)) return room;
  const double on_course =
      static_cast<double>(made) * static_cast<double>(sources) / static_cast<double>(expanded) * 1.125;
  double whole = std::max(on_course, static_cast<double>(room));
  if (cap) whole = std::min(whole, std::max(static_cast<double>(*cap), static_cast<double>(made + 1)));
  return static_cast<std::size_t>(whole);
}

// Grows a hop's lists (the next matches and their end nodes) to room_on_course once they are
// full.
void grow_on_course(MatchList& next, NodeList& next_frontier, std::size_t expanded, std::size_t sources,
                    std::optional<std::uint64_t> cap) {
  if (next.size() < next.capacity()) return;
  const std::size_t room = room_on_course(next.size(), expanded, sources, cap);
  next.reserve(room);
  next_frontier.reserve(room);
}

// Rebinds the hop's own entries of `streamed`, which extend_match_into made from the same
// partial match over the same unrecorded hop: its relationship and its end node, the last
// entries. The partial match's bindings before them stay, so that the matches one source hands
// over do not copy its names and bindings again for each.
void rebind_hop_end(const PatternExecutor& e, PatternMatch& streamed, const HopContext& hop,
                    const MatchBinding& binding, std::uint32_t reached) {
  std::size_t at = streamed.bindings.size();
  if (hop.node.variable) streamed.bindings[--at].second = e.node_to_binding(reached);
  if (hop.edge.variable || hop.anon_binding) streamed.bindings[--at].second = binding;
}

std::vector<InternedKey> keys_of(const ConnTypeFilter& filter) {
  return std::visit(common::Overloaded{[](const conn::Any&) { return std::vector<InternedKey>{}; },
                                       [](const conn::One& one) { return std::vector<InternedKey>{one.key}; },
                                       [](const conn::Many& many) { return many.keys; }},
                    filter);
}

// One pass over a pattern: the current partial matches and, position by position, the node
// each ends at. In lazy mode (under a limit, before the first hop) only the start candidates
// are held, and their starting matches are made as the first hop reaches them. Without a
// limit, the hops after a middle hop that leaves more than a round of partial matches run a
// round of them at a time to the end, so that no later hop holds all of its partial matches
// at once; the complete matches come in the order of whole hops.
class PatternPass {
 public:
  PatternPass(const PatternExecutor& executor, std::span<const PatternElement> elements, bool exhaustive,
              const MatchSink* sink, const CourseSink* course)
      : executor_(executor), elements_(elements), exhaustive_(exhaustive), sink_(sink), course_(course) {}

  MatchResult run();

 private:
  const NodePattern& first_node() const { return std::get<NodePattern>(elements_.front()); }
  bool is_distinct_target(const NodePattern& node) const {
    return node.variable && executor_.distinct_target && *node.variable == *executor_.distinct_target;
  }
  NodeResult start_candidates(std::optional<std::uint64_t> cap) const;
  std::optional<NodeList> typed_sources(std::optional<std::uint64_t> cap) const;
  bool has_repeated_node_variable() const;
  std::optional<std::string> shape_error(std::size_t index) const;
  std::expected<void, std::string> run_hops(std::size_t first);
  bool rounds_follow(std::size_t index) const;
  std::expected<void, std::string> run_in_rounds(std::size_t next);
  Produced sequential_hop(const HopContext& hop, std::size_t index);
  Produced parallel_hop(HopContext& hop, std::size_t index);
  Produced streamed_parallel_hop(HopContext& hop, std::size_t index);
  std::uint64_t made_before(std::size_t index) const { return hop_made_.empty() ? 0 : hop_made_[index]; }
  // Keeps `made` as the count of the hop at `index` when rounds run; gives it back.
  std::uint64_t record_made(std::size_t index, std::uint64_t made) {
    if (!hop_made_.empty()) hop_made_[index] = made;
    return made;
  }
  std::optional<std::string> after_hop(const HopContext& hop, std::uint64_t produced);
  void keep_first_per_frontier_node();
  MatchResult hand_over();

  const PatternExecutor& executor_;
  std::span<const PatternElement> elements_;
  bool exhaustive_;
  const MatchSink* sink_;  // may be null: the complete matches are then kept
  const CourseSink* course_;  // may be null: told what a streamed hop is on course to hand over
  PatternMatch streamed_;  // the last hop's match on its way to the sink
  MatchList matches_;   // empty in lazy mode
  NodeList frontier_;   // the end node of each match, or the start candidates in lazy mode
  bool lazy_ = false;
  bool repeated_variable_ = false;
  bool earlier_recorded_ = false;  // an earlier hop's relationship is in the matches
  NodeSet seen_targets_;
  VisitedStamps visited_;
  // The partial matches each hop has made in the rounds so far, by the relationship's position:
  // what the ceiling weighs. Empty until the first round, when every hop's count is its own.
  std::vector<std::uint64_t> hop_made_;
};

MatchResult PatternPass::run() {
  if (elements_.empty()) return MatchList{};
  if (!std::holds_alternative<NodePattern>(elements_.front())) return std::unexpected(kStartsWithNode);
  const auto cap = executor_.start_cap(elements_.size(), exhaustive_);
  auto candidates = start_candidates(cap);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  if (cap && candidates->size() > *cap) {
    if (elements_.size() > 1) executor_.cap_fired.store(true);
    candidates->resize(*cap);
  }
  lazy_ = executor_.limit.has_value() && elements_.size() > 1;
  if (!lazy_) {
    matches_.reserve(candidates->size());
    for (const std::uint32_t n : *candidates) matches_.push_back(executor_.seed_match(first_node(), n));
  }
  if (elements_.size() == 1) return hand_over();
  frontier_ = std::move(*candidates);
  repeated_variable_ = has_repeated_node_variable();
  if (auto ran = run_hops(1); !ran) return std::unexpected(std::move(ran.error()));
  return hand_over();
}

// The hops from the relationship at `first` to the end, over the current partial matches.
std::expected<void, std::string> PatternPass::run_hops(std::size_t first) {
  for (std::size_t i = first; i < elements_.size(); i += 2) {
    if (auto failure = executor_.query_interrupted()) return std::unexpected(std::move(*failure));
    if (auto failure = shape_error(i)) return std::unexpected(std::move(*failure));
    HopContext hop = executor_.hop_context(elements_, i, exhaustive_);
    const bool parallel = !lazy_ && matches_.size() > kParallelAbove && !executor_.limit;
    const auto produced = parallel ? parallel_hop(hop, i) : sequential_hop(hop, i);
    if (!produced) return std::unexpected(std::move(produced.error()));
    if (auto failure = after_hop(hop, *produced)) return std::unexpected(std::move(*failure));
    if (rounds_follow(i)) return run_in_rounds(i + 2);
  }
  return {};
}

// Whether the hops after the one at `index` run in rounds: no limit (whose caps and reruns
// weigh whole hops) and no distinct target (whose first match per node spans the hop), at
// least two hops still to come, and more than a round of partial matches.
bool PatternPass::rounds_follow(std::size_t index) const {
  return !executor_.limit && !executor_.distinct_target && index + 4 < elements_.size() &&
         matches_.size() > kHopRound;
}

// The hops from the relationship at `next` on, run to the end for a round of the current
// partial matches at a time, in order; the complete matches of every round are kept in order
// (or, with a sink, handed to it by the last hop).
std::expected<void, std::string> PatternPass::run_in_rounds(std::size_t next) {
  if (hop_made_.empty()) hop_made_.assign(elements_.size(), 0);
  MatchList level = std::move(matches_);
  const NodeList ends = std::move(frontier_);
  const bool earlier_recorded = earlier_recorded_;
  MatchList complete;
  for (std::size_t from = 0; from < level.size(); from += kHopRound) {
    const std::size_t to = std::min(level.size(), from + kHopRound);
    matches_.assign(std::make_move_iterator(level.begin() + static_cast<std::ptrdiff_t>(from)),
                    std::make_move_iterator(level.begin() + static_cast<std::ptrdiff_t>(to)));
    frontier_.assign(ends.begin() + static_cast<std::ptrdiff_t>(from), ends.begin() + static_cast<std::ptrdiff_t>(to));
    earlier_recorded_ = earlier_recorded;
    if (auto ran = run_hops(next); !ran) return ran;
    if (complete.empty()) {
      complete = std::move(matches_);
    } else {
      complete.insert(complete.end(), std::make_move_iterator(matches_.begin()),
                      std::make_move_iterator(matches_.end()));
    }
  }
  matches_ = std::move(complete);
  frontier_.clear();
  return {};
}

// The kept matches, or, with a sink, those not yet streamed handed to it and none kept.
MatchResult PatternPass::hand_over() {
  if (sink_ == nullptr) return std::move(matches_);
  for (const PatternMatch& match : matches_) {
    if (auto failure = (*sink_)(match)) return std::unexpected(std::move(*failure));
  }
  return MatchList{};
}

NodeResult PatternPass::start_candidates(std::optional<std::uint64_t> cap) const {
  const NodePattern& first = first_node();
  const auto& prebound = executor_.prebound;
  const bool bound = first.variable && std::any_of(prebound.begin(), prebound.end(), [&](const auto& entry) {
                       return entry.first == *first.variable;
                     });
  if (!bound && elements_.size() > 1) {
    if (auto sources = typed_sources(cap)) return std::move(*sources);
  }
  return executor_.find_matching_nodes(first);
}

// The sources of the first relationship's types, from the typed relationship indexes of
// mapped and disk storage, for an unlabelled start without property tests; none when the
// pattern or storage does not fit, or when a disk index cannot answer for some type.
std::optional<NodeList> PatternPass::typed_sources(std::optional<std::uint64_t> cap) const {
  const NodePattern& first = first_node();
  const auto* edge = std::get_if<EdgePattern>(&elements_[1]);
  if (first.node_type || first.properties || edge == nullptr || edge->var_length ||
      edge->direction != EdgeDirection::Outgoing) {
    return std::nullopt;
  }
  const auto keys = keys_of(edge->conn_filter());
  const auto& backend = executor_.graph.backend;
  const auto* mapped = std::get_if<std::shared_ptr<storage::mapped::MappedGraph>>(&backend.innermost().storage());
  const auto* disk = backend.disk();
  if (keys.empty() || (mapped == nullptr && disk == nullptr)) return std::nullopt;
  NodeList sources;
  for (const InternedKey key : keys) {
    auto answer = mapped != nullptr ? std::optional((*mapped)->sources_for_conn_type_bounded(key, cap))
                                    : disk->sources_for_conn_type_bounded(key, cap.has_value(), cap.value_or(0));
    if (!answer) return std::nullopt;
    if (cap && answer->size() >= *cap) executor_.cap_fired.store(true);
    sources.insert(sources.end(), answer->begin(), answer->end());
  }
  std::sort(sources.begin(), sources.end());
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  return sources;
}

bool PatternPass::has_repeated_node_variable() const {
  std::vector<std::string_view> names;
  for (const PatternElement& element : elements_) {
    const auto* node = std::get_if<NodePattern>(&element);
    if (node == nullptr || !node->variable) continue;
    if (std::find(names.begin(), names.end(), *node->variable) != names.end()) return true;
    names.push_back(*node->variable);
  }
  return false;
}

std::optional<std::string> PatternPass::shape_error(std::size_t index) const {
  if (std::holds_alternative<NodePattern>(elements_[index])) return kEdgeAfterNode;
  if (index + 1 >= elements_.size()) return kNodeAfterEdge;
  if (std::holds_alternative<EdgePattern>(elements_[index + 1])) return kNodeNotEdge;
  return std::nullopt;
}

Produced PatternPass::sequential_hop(const HopContext& hop, std::size_t index) {
  const PatternExecutor& e = executor_;
  const std::uint64_t before = made_before(index);
  const bool distinct_node = is_distinct_target(hop.node);
  const bool distinct_last = hop.last_hop && distinct_node;
  const bool streaming = sink_ != nullptr && hop.last_hop;
  MatchList next;
  NodeList next_frontier;
  std::uint64_t produced = 0;
  std::uint64_t accepted = 0;
  std::size_t foretold = 0;  // the matches course_ has been told of
  std::size_t streamed_source = frontier_.size();  // the partial match streamed_ extends, none yet
  const auto capped = [&] { return hop.cap && produced >= *hop.cap; };
  PatternMatch seeded;
  for (std::size_t k = 0; k < frontier_.size() && !capped(); ++k) {
    if (lazy_) seeded = e.seed_match(first_node(), frontier_[k]);
    const PatternMatch& match = lazy_ ? seeded : matches_[k];
    const auto bound = e.bound_target(hop.node, match.bindings);
    const bool limited =
        hop.cap && (!hop.edge.var_length || (!bound && !earlier_recorded_ && !distinct_node));
    const std::uint64_t remaining = hop.cap ? *hop.cap - produced : 0;
    auto answer = e.expand_from_node(frontier_[k], hop.edge, hop.node, limited, remaining, bound, visited_);
    if (!answer) return std::unexpected(std::move(answer.error()));
    for (const auto& [reached, binding] : *answer) {
      if (PatternExecutor::reuses_bound_relationship(match, binding)) continue;
      if (++accepted % kAcceptedCheckInterval == 0) {
        if (auto failure = e.query_interrupted()) return std::unexpected(std::move(*failure));
        if (e.ceiling && before + produced > e.ceiling->limit) {
          return std::unexpected(e.ceiling->exceeded(before + produced));
        }
      }
      if (capped()) break;
      if (!e.binds_consistently(match, hop.node, reached)) continue;
      if (distinct_last) {
        if (e.excluded_targets != nullptr && e.excluded_targets->contains(reached)) continue;
        if (!seen_targets_.insert(reached).second) continue;
      }
      if (streaming) {
        if (course_ != nullptr && produced == foretold) {
          foretold = receiver_room(produced, k + 1, frontier_.size(), hop.cap);
          (*course_)(foretold - produced);
        }
        if (streamed_source == k && !hop.record_hop) {
          rebind_hop_end(e, streamed_, hop, binding, reached);
        } else {
          e.extend_match_into(streamed_, match, hop, binding, reached);
          streamed_source = k;
        }
        if (auto failure = (*sink_)(streamed_)) return std::unexpected(std::move(*failure));
      } else {
        grow_on_course(next, next_frontier, k + 1, frontier_.size(), hop.cap);
        e.extend_match_into(next.emplace_back(), match, hop, binding, reached);
        next_frontier.push_back(reached);
      }
      ++produced;
    }
  }
  const std::uint64_t made = record_made(index, before + produced);
  if (e.ceiling && made > e.ceiling->limit) return std::unexpected(e.ceiling->exceeded(made));
  matches_ = std::move(next);
  frontier_ = std::move(next_frontier);
  lazy_ = false;
  return produced;
}

Produced PatternPass::parallel_hop(HopContext& hop, std::size_t index) {
  if (sink_ != nullptr && hop.last_hop) return streamed_parallel_hop(hop, index);
  std::atomic<std::uint64_t> produced{0};
  hop.produced = &produced;
  HopInterrupt interrupt(HopCheck{&executor_});
  HopResults results = executor_.expand_hop_parallel(matches_, frontier_, hop, interrupt);
  if (interrupt.stopped()) return std::unexpected(interrupt.recorded());
  const auto& ceiling = executor_.ceiling;
  const std::uint64_t made = record_made(index, made_before(index) + results.size());
  if (ceiling && made > ceiling->limit) return std::unexpected(ceiling->exceeded(made));
  const bool distinct_last = hop.last_hop && is_distinct_target(hop.node);
  NodeSet reached;
  matches_.clear();
  frontier_.clear();
  matches_.reserve(results.size());
  frontier_.reserve(results.size());
  for (auto& [match, node] : results) {
    if (distinct_last && !reached.insert(node).second) continue;
    matches_.push_back(std::move(match));
    frontier_.push_back(node);
  }
  return matches_.size();
}

// The last hop of a streamed pass on the query pool, a round of partial matches at a time, each
// round's complete matches handed to the sink in order before the next is expanded: the same
// matches in the same order as one parallel hop, without holding them all.
Produced PatternPass::streamed_parallel_hop(HopContext& hop, std::size_t index) {
  std::atomic<std::uint64_t> produced{0};
  hop.produced = &produced;
  const bool distinct_last = is_distinct_target(hop.node);
  const auto& ceiling = executor_.ceiling;
  std::uint64_t made = made_before(index);
  std::uint64_t handed = 0;
  for (std::size_t from = 0; from < matches_.size(); from += kStreamedRound) {
    const std::size_t size = std::min(kStreamedRound, matches_.size() - from);
    HopInterrupt interrupt(HopCheck{&executor_});
    const HopResults results = executor_.expand_hop_parallel(std::span(matches_).subspan(from, size),
                                                             std::span(frontier_).subspan(from, size), hop, interrupt);
    if (interrupt.stopped()) return std::unexpected(interrupt.recorded());
    made = record_made(index, made + results.size());
    if (ceiling && made > ceiling->limit) return std::unexpected(ceiling->exceeded(made));
    for (const auto& [match, node] : results) {
      if (distinct_last && !seen_targets_.insert(node).second) continue;
      if (auto failure = (*sink_)(match)) return std::unexpected(std::move(*failure));
      ++handed;
    }
  }
  matches_.clear();
  frontier_.clear();
  return handed;
}

std::optional<std::string> PatternPass::after_hop(const HopContext& hop, std::uint64_t produced) {
  const bool further = !hop.last_hop;
  if (further && hop.cap && produced >= *hop.cap) executor_.cap_fired.store(true);
  if (auto failure = executor_.query_interrupted()) return failure;
  // Only distinct end nodes are needed and nothing before this node is kept: one match per
  // node it reaches is enough.
  if (further && !hop.records_relationship && !earlier_recorded_ && !repeated_variable_ &&
      executor_.distinct_target && !hop.node.variable) {
    keep_first_per_frontier_node();
  }
  earlier_recorded_ = earlier_recorded_ || hop.records_relationship;
  return std::nullopt;
}

void PatternPass::keep_first_per_frontier_node() {
  NodeSet reached;
  std::size_t kept = 0;
  for (std::size_t k = 0; k < matches_.size(); ++k) {
    if (!reached.insert(frontier_[k]).second) continue;
    if (kept != k) {
      matches_[kept] = std::move(matches_[k]);
      frontier_[kept] = frontier_[k];
    }
    ++kept;
  }
  matches_.resize(kept);
  frontier_.resize(kept);
}

}  // namespace

std::optional<std::string> PatternExecutor::query_interrupted() const {
  if (deadline && std::chrono::steady_clock::now() > *deadline) return storage::kQueryTimedOut;
  if (storage::stop_requested(cancel)) return kQueryCancelled;
  if (memory != nullptr) {
    if (auto within = memory->check(memory_label); !within) return std::move(within.error());
  }
  return std::nullopt;
}

std::optional<std::uint64_t> PatternExecutor::start_cap(std::size_t element_count, bool exhaustive) const {
  if (!limit) return std::nullopt;
  if (element_count == 1) return *limit;
  if (exhaustive) return std::nullopt;
  return scaled_cap(kStartFactor, *limit);
}

HopContext PatternExecutor::hop_context(std::span<const PatternElement> elements, std::size_t index,
                                        bool exhaustive) const {
  const bool last = index + 2 >= elements.size();
  HopContext hop = HopContext::of(std::get<EdgePattern>(elements[index]), std::get<NodePattern>(elements[index + 1]),
                                  index, last);
  if (limit && last) hop.cap = *limit;
  if (limit && !last && !exhaustive) hop.cap = scaled_cap(kMiddleFactor, *limit);
  return hop;
}

MatchResult PatternExecutor::execute(std::span<const PatternElement> elements) const {
  cap_fired.exchange(false);
  auto first = execute_pass(elements, false);
  if (!first) return first;
  if (limit && first->size() < *limit && cap_fired.exchange(false)) return execute_pass(elements, true);
  return first;
}

std::expected<void, std::string> PatternExecutor::execute_streamed(std::span<const PatternElement> elements,
                                                                   const MatchSink& sink,
                                                                   const CourseSink* course) const {
  if (limit) {
    auto matches = execute(elements);
    if (!matches) return std::unexpected(std::move(matches.error()));
    for (const PatternMatch& match : *matches) {
      if (auto failure = sink(match)) return std::unexpected(std::move(*failure));
    }
    return {};
  }
  // Without a limit no cap fires, so the one pass is all execute would run.
  cap_fired.exchange(false);
  auto pass = execute_pass(elements, false, &sink, course);
  if (!pass) return std::unexpected(std::move(pass.error()));
  return {};
}

MatchResult PatternExecutor::execute_pass(std::span<const PatternElement> elements, bool exhaustive,
                                          const MatchSink* sink, const CourseSink* course) const {
  return PatternPass(*this, elements, exhaustive, sink, course).run();
}

}  // namespace ombrel::graph::core::pattern_matching
