/*
 * Checks which nodes a candidate search returns for a node pattern and which source it took them
 * from. A fixture builds one small graph whose types, secondary labels, index and ontology make
 * different sources apply; tables of patterns are run on it through a PatternExecutor, and nodes
 * and source are compared together because two sources can return the same nodes. Further tests
 * cover lending a label's list without a copy, the closure probe's preconditions, stopping at a
 * deadline or cancel flag, and the property names a global index may serve. The last test builds
 * its own mapped and disk graphs to reach the global-index sources.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "../../storage/disk/disk_fixture.hpp"
#include "ombrel/datatypes/membership.hpp"
#include "ombrel/graph/core/pattern_matching/candidate_search.hpp"
#include "ombrel/graph/core/pattern_matching/closure_probe.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

namespace m = matcher;
using dir_graph::DirGraph;
using dir_graph::ManagedLabelState;
using dir_graph::testing::add_node;

const QueryParams kNoSearchParams;

// Leaving properties as nullopt is not the same as passing an empty PropertyMatchers. The empty
// one still counts as a filter, so it keeps a label's list from being borrowed and makes a type
// list poll the deadline.
NodePattern searched(std::optional<std::string> variable, std::optional<std::string> label,
                     std::optional<PropertyMatchers> properties = std::nullopt,
                     std::vector<std::string> extra_labels = {}) {
  NodePattern node;
  node.variable = std::move(variable);
  node.node_type = std::move(label);
  node.properties = std::move(properties);
  node.extra_labels = std::move(extra_labels);
  return node;
}

// The labels must not be empty, since the first one also becomes the node type. That name is
// copied into the pattern before the whole vector is moved into alt_labels, so the two statements
// cannot swap places.
NodePattern alternation(std::vector<std::string> labels, PropertyMatchers properties) {
  NodePattern node = searched(std::nullopt, labels.front(), std::move(properties));
  node.alt_labels = std::move(labels);
  return node;
}

Value search_int(std::int64_t x) { return Value::int64(x); }

// Types A (an index on k; a0 also carries X), B (b0 also carries A) and the ontology classes
// Cat and Dog below Animal, whose nodes carry Animal as a secondary label.
class CandidateSearchGraph : public ::testing::Test {
 protected:
  // Ids repeat on purpose: a2 and b0 share id 7, so a lookup without a label must find both types,
  // and cat and dog share id 5, so a probe of Animal's member types must visit each. The value k =
  // 1 sits on a0, a2 and b0, and k = 2 on a1 and b1.
  void SetUp() override {
    a0 = add_node(graph_, "A", search_int(1), {{"k", search_int(1)}});
    a1 = add_node(graph_, "A", search_int(2), {{"k", search_int(2)}});
    a2 = add_node(graph_, "A", search_int(7), {{"k", search_int(1)}});
    b0 = add_node(graph_, "B", search_int(7), {{"k", search_int(1)}});
    b1 = add_node(graph_, "B", search_int(3), {{"k", search_int(2)}});
    cat = add_node(graph_, "Cat", search_int(5));
    dog = add_node(graph_, "Dog", search_int(5));
    // This node goes straight to the backend and is removed again, which leaves gone as an index
    // that no longer names a live node. A binding to it must give no candidates, and scans must
    // pass over it.
    const auto added = graph_.backend.add_node(dir_graph::NodeData{search_int(9), Value::null(), InternedKey::from_name("A"), {}});
    ASSERT_TRUE(added);
    gone = *added;
    ASSERT_TRUE(graph_.backend.remove_node(gone));
    // X and Animal are no node's own type here, so adding nodes did not introduce these names;
    // they are interned before being used as secondary labels.
    for (const char* label : {"X", "Animal"}) ASSERT_TRUE(graph_.interner.get_or_intern(label));
    ASSERT_TRUE(dir_graph::add_node_label(graph_, a0, InternedKey::from_name("X")));
    ASSERT_TRUE(dir_graph::add_node_label(graph_, b0, InternedKey::from_name("A")));
    for (const std::uint32_t n : {cat, dog}) ASSERT_TRUE(dir_graph::add_node_label(graph_, n, InternedKey::from_name("Animal")));
    ontology::OntologyStore ontology;
    ontology.classes["Animal"] = {};
    ontology.classes["Cat"].is_a = "Animal";
    ontology.classes["Dog"].is_a = "Animal";
    graph_.ontology = std::make_shared<const ontology::OntologyStore>(ontology);
    // B's k stays without an index, so the same matcher on k is answered from an index for A and
    // by filtering the node list for B.
    ASSERT_TRUE(dir_graph::create_index(graph_, "A", "k"));
  }
  // The error side is kept so that callers can print why a search failed. Without a second
  // argument no variable is bound, and the pattern has to search.
  std::expected<CandidateSearch, std::string> search(const NodePattern& node, const PreboundNodes& prebound = empty_bindings()) const {
    const PatternExecutor executor{.graph = graph_, .prebound = prebound, .params = kNoSearchParams};
    return executor.search_candidates(node);
  }

  DirGraph graph_;
  std::uint32_t a0 = 0, a1 = 0, a2 = 0, b0 = 0, b1 = 0, cat = 0, dog = 0, gone = 0;
};

// Each row fixes the nodes, in order, and the source. For A with k = 1, the index gives a0 and a2,
// and b0 follows because it holds A as a secondary label and its own k is 1. Adding the extra
// label X leaves a0 alone.
TEST_F(CandidateSearchGraph, EachSourceAnswersItsPattern) {
  using S = CandidateSource;
  // A bound variable is still checked against the rest of its pattern: a1 has k = 2, so k = 1
  // rejects it, as do the missing label X and the label B. The source stays BoundVariable even
  // when nothing is left.
  const PreboundNodes bound{{"a", a1}, {"g", gone}};
  const MembershipSet no_values(std::vector<Value>{});
  struct Case {
    const char* name;
    NodePattern node;
    PreboundNodes prebound;
    NodeList nodes;
    CandidateSource source;
  };
  const Case cases[] = {
      {"a bound variable", searched("a", "A"), bound, {a1}, S::BoundVariable},
      {"a bound variable filtered by its matchers", searched("a", "A", PropertyMatchers{{"k", m::Equals{search_int(1)}}}),
       bound, {}, S::BoundVariable},
      {"a bound variable lacking an extra label", searched("a", "A", std::nullopt, {"X"}), bound, {}, S::BoundVariable},
      {"a bound variable of another label", searched("a", "B"), bound, {}, S::BoundVariable},
      {"a bound variable whose node is gone", searched("g", std::nullopt), bound, {}, S::BoundVariable},
      {"an unbound variable searches", searched("z", "B"), bound, {b0, b1}, S::TypeList},
      {"an IN list with no values", searched(std::nullopt, "A", PropertyMatchers{{"k", m::In{no_values}}}), {}, {},
       S::EmptyInList},
      {"a label-less id held by two types", searched(std::nullopt, std::nullopt, PropertyMatchers{{"id", m::Equals{search_int(7)}}}),
       {}, {a2, b0}, S::IdLookup},
      {"an alternation with one unindexed label", alternation({"A", "B"}, {{"k", m::Equals{search_int(1)}}}), {},
       {a0, a2, b0}, S::LabelUnion},
      {"an alternation without matchers", searched(std::nullopt, std::nullopt), {}, {a0, a1, a2, b0, b1, cat, dog},
       S::FullScan},
      {"the label's index, then its matching secondary holders", searched(std::nullopt, "A", PropertyMatchers{{"k", m::Equals{search_int(1)}}}),
       {}, {a0, a2, b0}, S::TypeIndexes},
      {"the label's index kept to an extra label", searched(std::nullopt, "A", PropertyMatchers{{"k", m::Equals{search_int(1)}}}, {"X"}),
       {}, {a0}, S::TypeIndexes},
      {"an unindexed label's node list", searched(std::nullopt, "B", PropertyMatchers{{"k", m::Equals{search_int(2)}}}), {},
       {b1}, S::TypeList},
      {"a label's node list and holders", searched(std::nullopt, "A"), {}, {a0, a1, a2, b0}, S::TypeList},
      {"a closed managed label probes its member types", searched(std::nullopt, "Animal", PropertyMatchers{{"id", m::Equals{search_int(5)}}}),
       {}, {cat, dog}, S::ClosureProbe},
      {"a label-less full scan", searched(std::nullopt, std::nullopt, PropertyMatchers{{"k", m::Equals{search_int(2)}}}), {},
       {a1, b1}, S::FullScan},
  };
  // Closing the label has to come before the loop, as the Animal row expects a ClosureProbe and
  // gets one only in this state.
  graph_.managed_labels["Animal"] = ManagedLabelState::Closed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = search(c.node, c.prebound);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->nodes, c.nodes);
    EXPECT_EQ(found->source, c.source);
  }
  // The same pattern is repeated with just the label's state changed, so the different source can
  // come only from that. The nodes stay cat and dog, now found through the secondary label they
  // carry.
  graph_.managed_labels["Animal"] = ManagedLabelState::Open;
  const auto open = search(searched(std::nullopt, "Animal", PropertyMatchers{{"id", m::Equals{search_int(5)}}}));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->source, S::TypeIndexes) << "an open managed label is never probed";
  EXPECT_EQ(open->nodes, (NodeList{cat, dog})) << "its holders found as secondary holders";
}

// Only a list that is all the search would answer, held in one piece, is lent where it lies:
// a pattern that adds holders, filters, takes a bound node or another source keeps the search's
// own list, and so does a list a copy has grown to two levels.
TEST_F(CandidateSearchGraph, OnlyALonePlainLabelsListIsBorrowedInPlace) {
  // The copy is made first and only the copy is grown. That leaves graph_ with B's list {b0, b1}
  // in one level, while grown holds {b0, b1, b2} over two, which cannot be handed out as one
  // contiguous span.
  DirGraph grown = dir_graph::testing::cloned(graph_);
  const std::uint32_t b2 = add_node(grown, "B", search_int(4));
  NodePattern b_or_cat = searched(std::nullopt, "B");
  b_or_cat.alt_labels = std::vector<std::string>{"B", "Cat"};
  const PreboundNodes bound{{"b", b0}};
  struct Case {
    const char* name;
    // Rows refer to one of two graphs without copying them; both are declared before the table and
    // so outlive it.
    const DirGraph& graph;
    NodePattern node;
    PreboundNodes prebound;
    bool borrowed;
    NodeList nodes;
  };
  const Case cases[] = {
      {"a lone label whose list a grown copy shares", graph_, searched(std::nullopt, "B"), {}, true, {b0, b1}},
      {"a variable bound by nobody", graph_, searched("z", "B"), bound, true, {b0, b1}},
      {"the list a copy has grown to two levels", grown, searched(std::nullopt, "B"), {}, false, {b0, b1, b2}},
      {"a label with secondary holders", graph_, searched(std::nullopt, "A"), {}, false, {a0, a1, a2, b0}},
      {"a bound variable", graph_, searched("b", "B"), bound, false, {b0}},
      {"an inline matcher", graph_, searched(std::nullopt, "B", PropertyMatchers{{"k", m::Equals{search_int(2)}}}), {},
       false, {b1}},
      {"no matchers, which still poll the deadline", graph_, searched(std::nullopt, "B", PropertyMatchers{}), {}, false,
       {b0, b1}},
      {"an extra label", graph_, searched(std::nullopt, "B", std::nullopt, {"X"}), {}, false, {}},
      {"alternative labels", graph_, b_or_cat, {}, false, {b0, b1, cat}},
      {"no label", graph_, searched(std::nullopt, std::nullopt), {}, false, {a0, a1, a2, b0, b1, cat, dog}},
      {"an unknown label", graph_, searched(std::nullopt, "Z"), {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PatternExecutor executor{.graph = c.graph, .prebound = c.prebound, .params = kNoSearchParams};
    // The ordinary search runs for each row, borrowed or not, so a refusal to lend is seen to
    // leave the answer itself unchanged.
    const auto searched_nodes = executor.search_candidates(c.node);
    ASSERT_TRUE(searched_nodes) << searched_nodes.error();
    EXPECT_EQ(searched_nodes->nodes, c.nodes);
    const auto in_place = executor.candidates_in_place(c.node);
    ASSERT_EQ(in_place.has_value(), c.borrowed);
    // A pattern that lends nothing has no span to compare; its nodes were already checked through
    // the search.
    if (!in_place) continue;
    EXPECT_EQ(NodeList(in_place->begin(), in_place->end()), c.nodes);
    // Equal contents could also come from a copy, so the address is compared with the first level
    // of the type index's bucket. The span points into memory the graph owns, not the caller.
    EXPECT_EQ(in_place->data(), c.graph.type_indices.bucket(*c.node.node_type)->levels().front()->data())
        << "lent where the type index holds it";
  }
}

TEST_F(CandidateSearchGraph, AnAlternationServedByEveryLabelIsAUnionOfIndexAnswers) {
  // With k indexed on both labels the source changes from LabelUnion to IndexedAlternation. B
  // answers b0, and A answers a0, a2 and b0 as secondary holder; the union lists b0 once and in
  // creation order, although B is named first in the pattern.
  ASSERT_TRUE(dir_graph::create_index(graph_, "B", "k"));
  const auto found = search(alternation({"B", "A"}, {{"k", m::Equals{search_int(1)}}}));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, CandidateSource::IndexedAlternation);
  EXPECT_EQ(found->nodes, (NodeList{a0, a2, b0}));
}

TEST_F(CandidateSearchGraph, ClosureProbeMembersNeedAClosedLabelNamesAndServedPairs) {
  // Neither id nor k was indexed on Cat or Dog by the fixture, yet id is served for both while k
  // is not.
  const std::vector<std::string_view> id{"id"};
  const std::vector<std::string_view> k{"k"};
  // This must run before the label is marked as managed, because it checks that subclasses in the
  // ontology alone are not enough for a probe.
  EXPECT_EQ(closure_probe_members(graph_, "Animal", id), std::nullopt) << "not a managed label";
  graph_.managed_labels["Animal"] = ManagedLabelState::Closed;
  EXPECT_EQ(closure_probe_members(graph_, "Animal", id), (std::vector<std::string>{"Cat", "Dog"}))
      << "the label itself has no nodes of its own type";
  EXPECT_EQ(closure_probe_members(graph_, "Animal", {}), std::nullopt) << "no names";
  EXPECT_EQ(closure_probe_members(graph_, "Animal", k), std::nullopt) << "k is not indexed on Cat";
}

TEST_F(CandidateSearchGraph, ScansStopAtTheDeadlineAndTheCancelFlag) {
  // The extra nodes make both the whole-graph scan and C's own list long, while A's list keeps its
  // four entries.
  for (int i = 0; i < 10'000; ++i) add_node(graph_, "C", search_int(100 + i));
  const std::atomic<bool> cancelled{true};
  // A deadline already one second old, like a flag set before the run, makes the outcome
  // independent of how fast the machine is.
  const auto passed = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const PatternExecutor late{.deadline = passed, .graph = graph_, .prebound = empty_bindings(), .params = kNoSearchParams};
  const PatternExecutor stopped{.graph = graph_, .prebound = empty_bindings(), .params = kNoSearchParams, .cancel = &cancelled};
  // A pattern with no label scans the graph whether it has no matchers or an empty set of them,
  // and both forms have to notice the deadline and the flag.
  for (const auto& node : {searched(std::nullopt, std::nullopt), searched(std::nullopt, std::nullopt, PropertyMatchers{})}) {
    EXPECT_EQ(late.find_matching_nodes(node).error(), kNodeScanTimedOut);
    EXPECT_EQ(stopped.find_matching_nodes(node).error(), "Query cancelled");
  }
  EXPECT_EQ(late.find_matching_nodes(searched(std::nullopt, "C", PropertyMatchers{})).error(), kNodeScanTimedOut)
      << "the filter of a type list";
  // The same expired executor succeeds here, since an unfiltered label list is returned without a
  // node-by-node pass. A result holding an error would not compare equal to the list.
  EXPECT_EQ(late.find_matching_nodes(searched(std::nullopt, "A")), (NodeList{a0, a1, a2, b0})) << "no filter, no poll";
}

// Without a type, title and id expand to the plain name plus the alias a type has registered, so
// Track's heading and code are added. The name property gives an empty list, which means no global
// index may be asked.
TEST(ServableGlobalCandidates, NameAndLabelNeverReachAGlobalIndexWithoutAType) {
  DirGraph graph;
  graph.title_field_aliases->emplace("Track", "heading");
  graph.id_field_aliases->emplace("Track", "code");
  EXPECT_EQ(servable_global_candidates("name", std::nullopt, graph), (std::vector<std::string>{}));
  EXPECT_EQ(servable_global_candidates("title", std::nullopt, graph), (std::vector<std::string>{"title", "heading"}));
  EXPECT_EQ(servable_global_candidates("id", std::nullopt, graph), (std::vector<std::string>{"id", "code"}));
  EXPECT_EQ(servable_global_candidates("genre", "Track", graph), (std::vector<std::string>{"genre"}));
  EXPECT_EQ(servable_global_candidates("heading", "Track", graph), (std::vector<std::string>{"heading"}))
      << "the type's title alias resolves to title";
}

// Persistent indexes across types: a label-less title on mapped storage, and a typed pattern
// on disk storage answered by the global index kept to its type.
TEST(CandidateSearchPersistent, GlobalIndexesAnswerTitlesAndTypedPatterns) {
  DirGraph mapped;
  mapped.backend = storage::backend::GraphBackend::mapped(storage::StableGraph());
  ASSERT_TRUE(mapped.interner.get_or_intern("M"));
  // The titles land on nodes 0, 1 and 2, so a search for Blue must give 0 and 2.
  for (const char* title : {"Blue", "Red", "Blue"}) {
    ASSERT_TRUE(mapped.backend.add_node(dir_graph::NodeData{Value::null(), Value::string(title), InternedKey::from_name("M"),
                                                            storage::PropertyStorage()}));
  }
  const PatternExecutor on_mapped{.graph = mapped, .prebound = empty_bindings(), .params = kNoSearchParams};
  const auto by_title = on_mapped.search_candidates(searched(std::nullopt, std::nullopt, PropertyMatchers{{"title", m::Equals{Value::string("Blue")}}}));
  ASSERT_TRUE(by_title);
  EXPECT_EQ(by_title->source, CandidateSource::GlobalIndex);
  EXPECT_EQ(by_title->nodes, (NodeList{0, 2}));
  // The nodes are the same as for title, so the source is what tells the two apart: name has no
  // servable global candidate without a type and falls back to the scan.
  const auto by_name = on_mapped.search_candidates(searched(std::nullopt, std::nullopt, PropertyMatchers{{"name", m::Equals{Value::string("Blue")}}}));
  ASSERT_TRUE(by_name);
  EXPECT_EQ(by_name->source, CandidateSource::FullScan) << "name is a pseudo-property across types";
  EXPECT_EQ(by_name->nodes, (NodeList{0, 2}));

  // Declared ahead of the graph stored in it, so the directory is destroyed after that graph at
  // the end of the test.
  storage::testing::TempDir dir;
  storage::StringInterner interner;
  auto disk = storage::disk::testing::new_graph(dir);
  for (const char* name : {"A", "B", "genre"}) ASSERT_TRUE(interner.get_or_intern(name));
  for (const char* type : {"A", "B", "A"}) {
    // A type's column store is created when its first node arrives and reused afterwards. The two
    // A nodes therefore share a store, and B has its own.
    auto& store = disk.column_stores_mut()[InternedKey::from_name(type)];
    if (store == nullptr) store = storage::backend::testing::track_store(interner, 0);
    storage::ColumnStore& writable = storage::make_private(store);
    // Each row gets an id and a title entry along with its properties, null here, so that the
    // columns stay the same length.
    writable.push_id(Value::null());
    writable.push_title(Value::null());
    ASSERT_TRUE(writable.push_row(std::vector<storage::KeyValue>{{InternedKey::from_name("genre"), Value::string("jazz")}}));
    // The row must be pushed before the node is added, because row_count() - 1 names the row just
    // written. The second A node points to the row after the first one's.
    ASSERT_TRUE(disk.add_node(storage::backend::testing::columnar_node(type, writable.row_count() - 1)));
  }
  // The index is built once all three rows exist and before the graph is moved into the backend,
  // after which the local disk must not be used.
  ASSERT_TRUE(disk.build_global_property_index("genre"));
  DirGraph on_disk;
  on_disk.interner = interner;
  on_disk.backend = storage::backend::GraphBackend::disk(std::move(disk));
  const PatternExecutor disk_executor{.graph = on_disk, .prebound = empty_bindings(), .params = kNoSearchParams};
  const auto guard = on_disk.backend.begin_query();
  const auto typed = disk_executor.search_candidates(searched(std::nullopt, "A", PropertyMatchers{{"genre", m::Equals{Value::string("jazz")}}}));
  ASSERT_TRUE(typed) << typed.error();
  // All three nodes hold jazz, so the index alone would give 0, 1 and 2. Keeping to type A drops
  // node 1.
  EXPECT_EQ(typed->source, CandidateSource::TypedGlobalIndex);
  EXPECT_EQ(typed->nodes, (NodeList{0, 2}));
}

}  // namespace
}  // namespace ombrel::graph::core::pattern_matching
