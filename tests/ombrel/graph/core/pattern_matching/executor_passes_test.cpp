/*
 * Runs whole patterns through PatternExecutor and checks the matches, their order and the errors
 * of its passes: the start nodes, the hops after them, and the rerun when a capped pass comes up
 * short. Tests build a HopGraph, turn a PassRun of options into an executor with pass_executor,
 * and compare matches as text. Streamed runs are held against execute on the same executor, so
 * both ways of delivering matches must agree. Several tests use the error text or the reported
 * count to tell which stage stopped the run. The final group repeats one typed pattern over
 * memory, mapped and disk storage.
 */
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstddef>
#include <limits>

#include <fmt/format.h>

#include "hop_fixture.hpp"
#include "ombrel/graph/storage/disk/builder.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

using dir_graph::DirGraph;
using core::budget::MatchCeiling;
using testing::hop_edge;
using testing::hop_node;
using testing::HopGraph;
using testing::HopStorage;

const QueryParams kNoPassParams;

// Gives a braced list the vector type, so that it can follow auto or a conditional and can stand
// inside a test macro, where the call's parentheses shield its commas.
std::vector<PatternElement> chain(std::vector<PatternElement> elements) { return elements; }

// A relationship whose hops are not recorded, as the planner leaves it when no path is returned.
EdgePattern out_edge(std::optional<std::string> variable = std::nullopt) {
  // The flag is cleared after hop_edge has built the relationship; a test that wants the hop
  // recorded calls hop_edge directly instead.
  EdgePattern edge = hop_edge("T", EdgeDirection::Outgoing, std::move(variable));
  edge.needs_path_info = false;
  return edge;
}

// Accepts either form of a node binding. An edge or path binding would make std::get throw, so
// callers pass node bindings alone, as match_texts does by testing for the others first.
std::uint32_t bound_node(const MatchBinding& binding) {
  if (const auto* ref = std::get_if<binding::NodeRef>(&binding)) return ref->index;
  return std::get<binding::Node>(binding).index;
}

// Each match as "name=node ..." over its node bindings, in binding order.
std::vector<std::string> match_texts(const MatchList& matches) {
  // A variable that occurs twice in the pattern is printed twice, as in "a=1 b=2 a=1 ", and each
  // text normally ends with a space that expected strings must include.
  std::vector<std::string> texts;
  for (const PatternMatch& match : matches) {
    std::string text;
    for (const auto& [name, binding] : match.bindings) {
      if (std::holds_alternative<binding::Edge>(binding)) {
        text += fmt::format("{}=e{} ", name, std::get<binding::Edge>(binding).edge);
      } else if (const auto* run = std::get_if<binding::VarPath>(&binding)) {
        // A range prints its ends, its hop count and each edge walked. For p from node 0 to node 3
        // over edges 1 and 4 the text is "p=0..3/2:e1 e4 ", so two routes between the same nodes
        // stay distinct.
        text += fmt::format("{}={}..{}/{}:", name, run->start, run->end, run->hops);
        for (const PathHop& step : run->steps) text += fmt::format("e{} ", step.edge);
      } else {
        text += fmt::format("{}={} ", name, bound_node(binding));
      }
    }
    texts.push_back(text);
  }
  return texts;
}

// The defaults describe a run with no limit, bindings, exclusions, ceiling or deadline, so a test
// names just the options it is about.
struct PassRun {
  std::optional<std::uint64_t> limit{};
  std::optional<std::string> distinct_target{};
  // Neither pointer owns its set. The caller keeps the sets alive while the executor is in use;
  // null stands for no bindings or no exclusions.
  const PreboundNodes* prebound = nullptr;
  const NodeSet* excluded = nullptr;
  std::optional<MatchCeiling> ceiling{};
  bool past_deadline = false;
};

// Builds a fresh executor for each call, together with a query guard from the graph's backend. A
// past deadline is set one second back, so the first stage that checks it fails without waiting.
PatternExecutor pass_executor(const DirGraph& graph, const PassRun& run) {
  return PatternExecutor{
      .limit = run.limit,
      .distinct_target = run.distinct_target,
      .deadline = run.past_deadline ? storage::Deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1))
                                    : storage::Deadline(),
      .graph = graph,
      .prebound = run.prebound != nullptr ? *run.prebound : empty_bindings(),
      .params = kNoPassParams,
      .excluded_targets = run.excluded,
      .ceiling = run.ceiling,
      .disk_guard = graph.backend.begin_query(),
      .node_refs_only = true};
}

TEST(PatternPasses, ShapesOfThePattern) {
  HopGraph shape(HopStorage::Memory);
  shape.node("P");
  const PatternExecutor executor = pass_executor(shape.graph(), {});
  // An empty pattern is valid and gives an empty match list; it is not one of the shape errors
  // below.
  EXPECT_EQ(executor.execute({})->size(), 0u);
  struct Case {
    const char* name;
    std::vector<PatternElement> elements;
    const char* error;
  };
  const Case cases[] = {
      {"a relationship first", chain({out_edge(), hop_node()}),
       "Pattern must start with a node in parentheses. Example: (n:Person) or ()"},
      {"two nodes", chain({hop_node(), hop_node()}),
       "Expected edge pattern after node. Use -[:TYPE]-> for outgoing, <-[:TYPE]- for incoming."},
      {"a relationship last", chain({hop_node(), out_edge()}),
       "Edge pattern must be followed by a node pattern. Example: ()-[:KNOWS]->(n:Person)"},
      {"two relationships", chain({hop_node(), out_edge(), out_edge()}),
       "Expected node pattern after edge. Complete the pattern with a node: ()-[:EDGE]->(node)"},
  };
  // One graph and one executor serve all the rows, so the error depends on the order of elements
  // alone. The message is compared in full, because it tells the user how to correct the pattern.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = executor.execute(c.elements);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(PatternPasses, StartAndMiddleCapsFollowTheLimit) {
  HopGraph shape(HopStorage::Memory);
  // Five elements make two hops, with the relationships at positions 1 and 3; position 1 is the
  // middle hop and position 3 the last.
  const std::vector<PatternElement> four_hops = {hop_node(), out_edge(), hop_node(), out_edge(), hop_node()};
  struct Case {
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> start, middle, last;
  };
  // In these rows the start cap is 100 times the limit and the middle cap 50 times, but not under
  // 1000: limit 20 gives 2000 and 1000, limit 30 gives 3000 and 1500. With kMax / 60, the factor
  // 100 would overflow and must stop at kMax, while the factor 50 still fits.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {{10, 1000, 1000, 10},   {20, 2000, 1000, 20}, {30, 3000, 1500, 30},
                        {kMax / 60, kMax, kMax / 60 * 50, kMax / 60}, {std::nullopt, {}, {}, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit.value_or(0));
    const PatternExecutor executor = pass_executor(shape.graph(), {.limit = c.limit});
    EXPECT_EQ(executor.start_cap(four_hops.size(), false), c.start);
    EXPECT_EQ(executor.hop_context(four_hops, 1, false).cap, c.middle);
    EXPECT_EQ(executor.hop_context(four_hops, 3, false).cap, c.last);
    EXPECT_EQ(executor.start_cap(1, false), c.limit) << "a lone node keeps the limit";
    // Passing true lifts the start and middle caps, which are estimates that can cut off needed
    // matches. The last hop keeps its cap, since nothing after it can discard a match.
    EXPECT_EQ(executor.start_cap(four_hops.size(), true), std::nullopt);
    EXPECT_EQ(executor.hop_context(four_hops, 1, true).cap, std::nullopt);
    EXPECT_EQ(executor.hop_context(four_hops, 3, true).cap, c.last);
  }
}

TEST(PatternPasses, LimitsCapTheStagesAndRerunWhenShort) {
  HopGraph shape(HopStorage::Memory);
  std::vector<std::uint32_t> starts;
  // With limit 1 the start stage takes 1000 nodes. The 1001 starts are nodes 0 to 1000, and just
  // the last one has a relationship, so it lies one past the cap.
  for (int i = 0; i < 1001; ++i) starts.push_back(shape.node("S"));
  const std::uint32_t middle = shape.node("M"), end = shape.node("E");
  shape.edge(starts.back(), middle, "T");
  shape.edge(middle, end, "T");

  const PatternExecutor five = pass_executor(shape.graph(), {.limit = 5});
  const auto lone = five.execute(chain({hop_node("s", "S")}));
  ASSERT_TRUE(lone);
  EXPECT_EQ(match_texts(*lone), (std::vector<std::string>{"s=0 ", "s=1 ", "s=2 ", "s=3 ", "s=4 "}));
  EXPECT_FALSE(five.cap_fired.load()) << "a lone node is capped by the limit itself";

  const auto two_hops = chain({hop_node("s", "S"), out_edge(), hop_node("m"), out_edge(), hop_node("e")});
  const PatternExecutor one = pass_executor(shape.graph(), {.limit = 1});
  // Running the single capped pass shows the state that execute reacts to: no matches, but a
  // raised flag saying that candidates were left out. An empty result with the flag down would be
  // final.
  const auto capped = one.execute_pass(two_hops, false);
  ASSERT_TRUE(capped);
  EXPECT_TRUE(capped->empty()) << "the first 1000 starts lead nowhere";
  EXPECT_TRUE(one.cap_fired.load());
  // The same executor now goes through execute, which follows a short capped pass with one that
  // lifts the early caps and so reaches start 1000.
  const auto rerun = one.execute(two_hops);
  ASSERT_TRUE(rerun);
  EXPECT_EQ(match_texts(*rerun), (std::vector<std::string>{fmt::format("s={} m={} e={} ", starts.back(), middle, end)}));
  EXPECT_FALSE(one.cap_fired.load()) << "execute consumes the flag";
}

TEST(PatternPasses, RepeatedVariablesCloseCycles) {
  HopGraph shape(HopStorage::Memory);
  for (int i = 0; i < 8; ++i) shape.node("P");
  // Nodes 1 and 2 point at each other, as do 6 and 7. The chain 3, 4, 5 is two hops long as well
  // but ends on another node, so the repeated variable must reject it.
  for (const auto& [s, t] : {std::pair{1, 2}, {2, 1}, {3, 4}, {4, 5}, {6, 7}, {7, 6}}) shape.edge(s, t, "T");
  const auto cycle = chain({hop_node("a"), out_edge(), hop_node("b"), out_edge(), hop_node("a")});
  const auto all = pass_executor(shape.graph(), {}).execute(cycle);
  ASSERT_TRUE(all);
  // Each cycle is found once from either end, which makes four matches from two pairs.
  EXPECT_EQ(match_texts(*all),
            (std::vector<std::string>{"a=1 b=2 a=1 ", "a=2 b=1 a=2 ", "a=6 b=7 a=6 ", "a=7 b=6 a=7 "}));
  // Binding a to 6 fixes both places where the variable stands, so the same cycle entered from 7
  // drops out.
  const PreboundNodes six{{"a", 6}};
  const auto through_six = pass_executor(shape.graph(), {.prebound = &six}).execute(cycle);
  ASSERT_TRUE(through_six);
  EXPECT_EQ(match_texts(*through_six), (std::vector<std::string>{"a=6 b=7 a=6 "}));
}

TEST(PatternPasses, DistinctTargetsPruneRepeats) {
  HopGraph shape(HopStorage::Memory);
  for (int i = 0; i < 8; ++i) shape.node("P");
  // Without pruning, b would be 3, 3, 4 and 5. The distinct target removes the second 3 and the
  // excluded set removes 5.
  for (const auto& [s, t] : {std::pair{0, 3}, {1, 3}, {0, 4}, {1, 5}}) shape.edge(s, t, "T");
  const NodeSet excluded{5};
  const auto last = pass_executor(shape.graph(), {.distinct_target = "b", .excluded = &excluded})
                        .execute(chain({hop_node("a"), out_edge(), hop_node("b")}));
  ASSERT_TRUE(last);
  std::vector<std::uint32_t> targets;
  for (const PatternMatch& match : *last) targets.push_back(bound_node(match.bindings.back().second));
  // Sorted because the test is about which targets survive, not the order they come in.
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::uint32_t>{3, 4}));

  // 0 and 1 both reach the middle node 6, which leads on through 7 to 3.
  shape.edge(0, 6, "T");
  shape.edge(1, 6, "T");
  shape.edge(6, 7, "T");
  shape.edge(7, 2, "T");
  // The full-length matches are 0, 6, 7, 2 and 1, 6, 7, 2, both with c = 7. Here c is not the last
  // node, so repeats are judged at each stage of the chain.
  const PatternExecutor distinct_c = pass_executor(shape.graph(), {.distinct_target = "c"});
  // With a nameless relationship the two partial matches at node 6 differ in a alone, and the
  // first one stands for both. Naming the relationship makes their edges part of the match, so
  // neither may be dropped.
  const auto through = [&](std::optional<std::string> middle_relationship) {
    const auto found = distinct_c.execute(chain({hop_node("a"), out_edge(std::move(middle_relationship)), hop_node(),
                                                 out_edge(), hop_node("c"), out_edge(), hop_node("d")}));
    EXPECT_TRUE(found);
    std::vector<std::string> texts;
    for (const PatternMatch& match : *found) texts.push_back(fmt::format("a={}", bound_node(match.bindings.front().second)));
    return texts;
  };
  EXPECT_EQ(through(std::nullopt), (std::vector<std::string>{"a=0"})) << "one match per middle node";
  EXPECT_EQ(through("r"), (std::vector<std::string>{"a=0", "a=1"})) << "a recorded relationship keeps them";
}

TEST(PatternPasses, DeadlineAndCeiling) {
  HopGraph shape(HopStorage::Memory);
  const std::uint32_t small_hub = shape.node("A1"), large_hub = shape.node("A2");
  for (int i = 0; i < 1001; ++i) shape.edge(small_hub, shape.node("B"), "T");
  for (int i = 0; i < 2000; ++i) shape.edge(large_hub, shape.node("B"), "T");
  // Two error texts tell the stages apart: an unlabelled start has to scan the nodes, so the
  // scan's own message appears before any hop runs.
  const auto scan = pass_executor(shape.graph(), {.past_deadline = true}).execute(chain({hop_node(), out_edge(), hop_node()}));
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error(), kNodeScanTimedOut) << "the node scan checks first";
  const auto typed = pass_executor(shape.graph(), {.past_deadline = true})
                         .execute(chain({hop_node(std::nullopt, "A1"), out_edge(), hop_node()}));
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error(), "Query timed out") << "a type list is not scanned: the first hop checks";

  struct Case {
    const char* name;
    const char* hub;
    std::uint64_t limit;
    // The count the error must report, with 0 marking a run that must succeed. Exactly 2000
    // matches under a ceiling of 2000 are allowed, so the ceiling is exceeded only from one above
    // it.
    std::uint64_t reported;
  };
  // The reported count shows which check fired. A1 ends at 1001 matches, short of the 1023 at
  // which A2's hop is stopped, so the check after the hop catches it; A2 never gets to make its
  // 2000.
  for (const Case& c : {Case{"one over, after the hop", "A1", 1000, 1001}, Case{"within the hop", "A2", 1000, 1023},
                        Case{"at the ceiling", "A2", 2000, 0}}) {
    SCOPED_TRACE(c.name);
    const MatchCeiling ceiling{"OPTIONAL MATCH expansion", c.limit};
    const auto found = pass_executor(shape.graph(), {.ceiling = ceiling})
                           .execute(chain({hop_node("a", c.hub), out_edge(), hop_node("b")}));
    if (c.reported == 0) {
      EXPECT_TRUE(found);
      continue;
    }
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), ceiling.exceeded(c.reported));
  }
}

// The matches a streamed run hands over, copied as they arrive, or its failure.
MatchResult streamed(const PatternExecutor& executor, std::span<const PatternElement> elements,
                     std::optional<std::size_t> fail_at = std::nullopt) {
  MatchList taken;
  const MatchSink sink = [&](const PatternMatch& match) -> std::optional<std::string> {
    // Refuses the match after the first fail_at ones: with 3, three are taken and the fourth
    // returns the text that ends the run.
    if (fail_at && taken.size() == *fail_at) return "stopped by the sink";
    // The match is only lent for the length of the call, so it is copied to be kept.
    taken.push_back(match);
    return std::nullopt;
  };
  // A failure returns the error alone; matches taken before it are dropped, as execute would give
  // none either.
  if (auto run = executor.execute_streamed(elements, sink); !run) return std::unexpected(run.error());
  return taken;
}

TEST(PatternPasses, StreamedRunsHandOverTheMatchesOfExecuteInOrder) {
  HopGraph shape(HopStorage::Memory);
  const std::uint32_t hub = shape.node("H");
  for (int i = 0; i < 9000; ++i) {
    const std::uint32_t b = shape.node("B");
    shape.edge(hub, b, "T");
    // Every third B leads on to a C, which gives 3,000 of them. With the hub's 9,000
    // relationships, a first hop from any node makes 12,000 partial matches, well over the 8191
    // named in the cases.
    if (i % 3 == 0) shape.edge(b, shape.node("C"), "T");
  }
  EdgePattern recorded = hop_edge("T", EdgeDirection::Outgoing);
  EdgePattern ranged = out_edge("p");
  // One or two hops from the hub reach each B and then each C, so this row compares 12,000 ranges
  // of mixed length.
  ranged.var_length = {{1, 2}};
  struct Case {
    const char* name;
    std::vector<PatternElement> elements;
    PassRun run;
  };
  const Case cases[] = {
      {"a lone node", chain({hop_node("b", "B")}), {}},
      {"one hop", chain({hop_node("a"), out_edge("r"), hop_node("b", "C")}), {}},
      {"a recorded hop", chain({hop_node("a", "H"), recorded, hop_node("b")}), {}},
      {"a named relationship from one start", chain({hop_node("a", "H"), out_edge("r"), hop_node("b")}), {}},
      {"a named relationship to a nameless end", chain({hop_node("a", "H"), out_edge("r"), hop_node()}), {}},
      {"a named range from one start", chain({hop_node("a", "H"), ranged, hop_node("b")}), {}},
      {"a last hop over 8191 matches", chain({hop_node("a"), out_edge(), hop_node("b"), out_edge(), hop_node("c")}), {}},
      {"distinct targets", chain({hop_node("a"), out_edge(), hop_node("b")}), {.distinct_target = "b"}},
      {"under a limit", chain({hop_node("a"), out_edge(), hop_node("b"), out_edge(), hop_node("c")}), {.limit = 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PatternExecutor executor = pass_executor(shape.graph(), c.run);
    const auto kept = executor.execute(c.elements);
    const auto handed = streamed(executor, c.elements);
    ASSERT_TRUE(kept && handed);
    // Two empty lists would agree without showing anything, so each row has to produce matches.
    EXPECT_FALSE(kept->empty());
    EXPECT_EQ(match_texts(*handed), match_texts(*kept));
    for (std::size_t i = 0; i < kept->size(); ++i) {
      // Recorded paths do not appear in the texts, so their presence and length are compared
      // separately.
      EXPECT_EQ((*handed)[i].path.has_value(), (*kept)[i].path.has_value());
      if ((*kept)[i].path) {
        EXPECT_EQ((*handed)[i].path->hops.size(), (*kept)[i].path->hops.size());
      }
    }
  }
  const auto from_hub = chain({hop_node("a", "H"), out_edge(), hop_node("b")});
  // The same sink failure is tried from one labelled start and from a scan of all nodes, since
  // both must pass the sink's text back unchanged.
  for (const auto& elements : {from_hub, chain({hop_node("a"), out_edge(), hop_node("b")})}) {
    const auto stopped = streamed(pass_executor(shape.graph(), {}), elements, 3);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "stopped by the sink");
  }
  const MatchCeiling ceiling{"MATCH expansion", 2000};
  // The hub would give 9,000 matches; the run ends at 2047, the first count reported above the
  // ceiling of 2000.
  const auto over = streamed(pass_executor(shape.graph(), {.ceiling = ceiling}), from_hub);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), ceiling.exceeded(2047)) << "the ceiling stops a streamed hop as it stops a kept one";
}

// A streamed sequential last hop tells the course sink what it is on course to hand over before
// it hands it over, in the steps its own lists would grow by: every match is foretold; over
// many starts of equal fan the sink hears of them in a few steps and is told no more than an
// eighth beyond them; once the first few dozen starts are expanded, it hears of the whole
// course they show at once, however far past what it holds; from one start, whose course the
// first start cannot show, it hears of twice what it has each time, as a vector grows.
TEST(PatternPasses, AStreamedHopForetellsItsMatchesInAFewSteps) {
  HopGraph shape(HopStorage::Memory);
  for (int s = 0; s < 100; ++s) {
    const std::uint32_t start = shape.node("S");
    for (int t = 0; t < 50; ++t) shape.edge(start, shape.node("B"), "T");
  }
  // Past 32 starts of 64 the sink holds 2,048 matches and the course shows twenty times more.
  for (int s = 0; s < 600; ++s) {
    const std::uint32_t start = shape.node("W");
    for (int t = 0; t < 64; ++t) shape.edge(start, shape.node("B"), "T");
  }
  const std::uint32_t hub = shape.node("H");
  for (int t = 0; t < 3000; ++t) shape.edge(hub, shape.node("B"), "T");
  struct Case {
    const char* name;
    std::vector<PatternElement> elements;
    std::size_t matches;
    std::size_t most_told;      // the most the sink may be told of
    std::size_t most_tellings;  // the most times it may be told
  };
  const Case cases[] = {
      {"a hundred starts of fifty", chain({hop_node("s", "S"), out_edge(), hop_node("b", "B")}), 5000, 5000 * 9 / 8,
       3},
      {"six hundred starts of sixty-four", chain({hop_node("w", "W"), out_edge(), hop_node("b", "B")}), 38'400,
       38'400 * 9 / 8, 3},
      {"one start of three thousand", chain({hop_node("h", "H"), out_edge(), hop_node("b", "B")}), 3000, 2 * 3000,
       static_cast<std::size_t>(std::bit_width(3000u / 16)) + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PatternExecutor executor = pass_executor(shape.graph(), {});
    std::size_t handed = 0;
    std::size_t told = 0;
    std::size_t tellings = 0;
    bool unforetold = false;
    const MatchSink sink = [&](const PatternMatch&) -> std::optional<std::string> {
      // Counts the match and checks that it was announced before it came. After the first one that
      // was not, the short circuit stops the count, so the total below fails along with the flag.
      unforetold = unforetold || ++handed > told;
      return std::nullopt;
    };
    const CourseSink course = [&](std::size_t more) {
      // Each call passes how many more matches to expect, not a new total, so the amounts are
      // added up.
      told += more;
      ++tellings;
    };
    ASSERT_TRUE(executor.execute_streamed(c.elements, sink, &course));
    EXPECT_EQ(handed, c.matches);
    EXPECT_FALSE(unforetold) << "a match came before the sink was told of it";
    EXPECT_GE(told, handed);
    EXPECT_LE(told, c.most_told);
    EXPECT_LE(tellings, c.most_tellings);
    // An ordinary run of the same pattern confirms that telling the course neither added nor lost
    // matches.
    const auto kept = executor.execute(c.elements);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), handed);
  }
}

// One start S with 9,000 relationships T to B nodes, more than a round of partial matches
// after the first hop; the B nodes the first 8,192 of those matches reach lead on to one C
// each, the others to two; each C leads to one D.
struct RoundsGraph {
  HopGraph shape{HopStorage::Memory};
  std::size_t first_round_bs = 8192;

  RoundsGraph() {
    const std::uint32_t start = shape.node("S");
    for (int i = 0; i < 9000; ++i) shape.edge(start, shape.node("B"), "T");
    // The first hop is run on its own before the graph is finished, because what matters is the
    // order its matches come in. Going by the order the B nodes were created would assume the two
    // orders agree.
    const auto reached = pass_executor(shape.graph(), {}).execute(chain({hop_node("s", "S"), out_edge(), hop_node("b")}));
    EXPECT_TRUE(reached);
    for (std::size_t k = 0; k < reached->size(); ++k) {
      const std::uint32_t b = bound_node((*reached)[k].bindings.back().second);
      // The first 8,192 B nodes get one C and the other 808 get two, so the second hop makes 8,192
      // + 1,616 = 9,808 matches. The uneven fan gives the later round a different yield from the
      // first.
      for (int fan = k < first_round_bs ? 1 : 2; fan > 0; --fan) {
        const std::uint32_t c = shape.node("C");
        shape.edge(b, c, "T");
        shape.edge(c, shape.node("D"), "T");
      }
    }
  }
};

// The middle relationship is named so that its edge number is part of each text, which lets a
// comparison notice a match that took the wrong edge.
const std::vector<PatternElement> kRoundThreeHops =
    chain({hop_node("s", "S"), out_edge(), hop_node("b"), out_edge("r"), hop_node("c"), out_edge(), hop_node("d")});

TEST(PatternPasses, HopsAfterAMiddleHopRunInRoundsInTheOrderOfWholeHops) {
  RoundsGraph rounds;
  // Under a limit every hop runs whole.
  const auto whole = pass_executor(rounds.shape.graph(), {.limit = 1'000'000}).execute(kRoundThreeHops);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->size(), 8192u + 2 * 808u);
  const PatternExecutor unlimited = pass_executor(rounds.shape.graph(), {});
  const auto kept = unlimited.execute(kRoundThreeHops);
  const auto handed = streamed(unlimited, kRoundThreeHops);
  ASSERT_TRUE(kept && handed);
  // Text lists are compared unsorted: a later round must add its matches after those of the round
  // before it.
  EXPECT_EQ(match_texts(*kept), match_texts(*whole));
  EXPECT_EQ(match_texts(*handed), match_texts(*whole));
}

TEST(PatternPasses, TheCeilingWeighsEveryRoundOfAHop) {
  RoundsGraph rounds;
  // The first hop makes 9,000 matches, the second 8,192 in its first round and 9,808 in all.
  const MatchCeiling ceiling{"MATCH expansion", 9'500};
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept" : "streamed");
    const PatternExecutor executor = pass_executor(rounds.shape.graph(), {.ceiling = ceiling});
    const auto found = kept ? executor.execute(kRoundThreeHops) : streamed(executor, kRoundThreeHops);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), ceiling.exceeded(9'808));
  }
  // The exact total is allowed. A count that started from the first hop's matches, or took a round
  // twice, would go over it.
  const MatchCeiling roomy{"MATCH expansion", 9'808};
  EXPECT_TRUE(pass_executor(rounds.shape.graph(), {.ceiling = roomy}).execute(kRoundThreeHops));
}

// Sources 4 and 0 of T and 3 of U, as each storage answers ()-[:T]->(b).
void add_typed_sources(HopGraph& shape) {
  for (int i = 0; i < 6; ++i) shape.node("P");
  // Source 4 comes before 0 and has two relationships of T, so it must be visited once and give
  // both matches. Node 3 has a relationship of U alone and must not show up.
  for (const auto& [s, t] : {std::pair{4, 1}, {0, 5}, {4, 2}, {3, 0}}) shape.edge(s, t, s == 3 ? "U" : "T");
  shape.seal();
}

// The start has neither label nor binding, so the relationship type is the one thing that can
// narrow the start nodes.
MatchResult typed_from_any(HopGraph& shape, const PassRun& run) {
  return pass_executor(shape.graph(), run)
      .execute(chain({hop_node("a"), out_edge(), hop_node("b")}));
}

// Holds no state of its own; each test builds its graph from the storage given as parameter.
class TypedSourceSeeding : public ::testing::TestWithParam<HopStorage> {};

TEST_P(TypedSourceSeeding, GivesTheMatchesOfAMemoryGraph) {
  HopGraph shape(GetParam());
  add_typed_sources(shape);
  const auto found = typed_from_any(shape, {});
  ASSERT_TRUE(found) << found.error();
  auto texts = match_texts(*found);
  // Storages may visit the sources in a different order, so the texts are sorted before they are
  // compared.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"a=0 b=5 ", "a=4 b=1 ", "a=4 b=2 "}));
  // The expired deadline reveals how the starts were found. Memory storage scans nodes and fails
  // there, while mapped and disk storage take them from the type's sources and fail first in the
  // hop.
  const auto timed = typed_from_any(shape, {.past_deadline = true});
  ASSERT_FALSE(timed);
  const bool typed = GetParam() != HopStorage::Memory;
  EXPECT_EQ(timed.error(), typed ? "Query timed out" : kNodeScanTimedOut)
      << "typed sources need no node scan, which checks the deadline first";
}

TEST(TypedSourceSeedingOnDisk, FallsBackWhenTheTypeIndexCannotAnswer) {
  HopGraph shape(HopStorage::Disk);
  add_typed_sources(shape);
  // Replaces the index with empty arrays after the graph is sealed. The relationships themselves
  // remain, so the three T matches must still be found and an empty index must not be read as a
  // type without sources.
  ASSERT_TRUE(shape.graph().backend.disk_mut()->install_conn_type_index(storage::disk::TypeArrays{}, false));
  const auto found = typed_from_any(shape, {});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 3u);
  const auto timed = typed_from_any(shape, {.past_deadline = true});
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error(), kNodeScanTimedOut) << "without an answer the start is a node scan";
}

// The last argument names each instance after its storage, so a failing test shows which one it
// ran on.
INSTANTIATE_TEST_SUITE_P(Storages, TypedSourceSeeding,
                         ::testing::Values(HopStorage::Memory, HopStorage::Mapped, HopStorage::Disk),
                         [](const auto& info) { return testing::hop_storage_label(info.param); });

}  // namespace
}  // namespace ombrel::graph::core::pattern_matching
