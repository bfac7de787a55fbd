/*
 * Tests the memory backend on a graph that mixes one node holding its own property map with two
 * whose values live in a column store. Reads must give the same kind of answer for both, whether
 * through the backend or through a node view. The later tests follow edge counts and their cache,
 * deadlines, and what removing a column-store node leaves in the store and in the undo journal.
 * The fixture builds a new graph for each test.
 */
#include <gtest/gtest.h>

#include "backend_fixture.hpp"

namespace ombrel::graph::storage::backend {
namespace {

using namespace testing;

class MemoryBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    // Just these three strings are registered here. Keys such as 'tag' can still be used for
    // reading values but have no name to turn back into, which the named-pairs test relies on.
    ASSERT_TRUE(interner_.get_or_intern("Track"));
    ASSERT_TRUE(interner_.get_or_intern("Artist"));
    ASSERT_TRUE(interner_.get_or_intern("n"));
    // The title is Ann while a property called name holds Nick, so the field tests can tell which
    // of the two wins.
    artist_ = *backend_.add_node(map_node("Artist", Value::int64(1), Value::string("Ann"),
                                          {{key("name"), Value::string("Nick")}, {key("age"), Value::int64(40)}}));
    backend_.install_column_store(key("Track"), track_store(interner_, 2));
    // The second argument is the row in the column store, not the node index: rows 0 and 1 belong
    // to nodes 1 and 2, since the artist took index 0.
    track0_ = *backend_.add_node(columnar_node("Track", 0));
    track1_ = *backend_.add_node(columnar_node("Track", 1));
  }
  StringInterner interner_;
  GraphBackend backend_ = GraphBackend::memory(StableGraph());
  std::uint32_t artist_ = 0, track0_ = 0, track1_ = 0;
};

TEST_F(MemoryBackend, ResolvesIdsTitlesAndPropertiesWhereverTheyLive) {
  EXPECT_EQ(backend_.get_node_id(artist_), Value::int64(1));
  EXPECT_EQ(backend_.get_node_id(track1_), Value::string("t1"));
  EXPECT_EQ(backend_.get_node_title(track0_), Value::string("Title 0"));
  EXPECT_EQ(backend_.get_node_property(track1_, key("n")), Value::int64(1));
  EXPECT_EQ(backend_.get_node_property(artist_, key("age")), Value::int64(40));
  EXPECT_EQ(backend_.get_node_property(artist_, key("n")), std::nullopt);
  EXPECT_FALSE(backend_.node_view(3).has_value()) << "index equal to the table length";
  EXPECT_EQ(backend_.node_view(artist_)->store(), nullptr);
  EXPECT_NE(backend_.node_view(track0_)->store(), nullptr);
}

TEST_F(MemoryBackend, NullIdWithoutColumnSourceIsAPresentNull) {
  // A null stored in the record is an answer, while an index past the table gives no value at all.
  // Callers have to keep the two apart.
  const auto bare = *backend_.add_node(map_node("Artist", Value::null(), Value::null()));
  EXPECT_EQ(backend_.get_node_id(bare), Value::null());
  EXPECT_EQ(backend_.get_node_title(bare), Value::null());
  EXPECT_EQ(backend_.get_node_id(99), std::nullopt);
}

TEST_F(MemoryBackend, FixedFieldNames) {
  const auto artist = *backend_.node_view(artist_);
  const auto track = *backend_.node_view(track0_);
  struct Case {
    const NodeView* view;
    const char* field;
    std::optional<Value> expected;
  };
  // A property called name wins over the title, so the artist gives Nick; the track has no such
  // property and falls back to its title. The names type, label and node_type all give the type
  // name, and an unknown name gives nothing.
  const Case cases[] = {
      {&artist, "title", Value::string("Ann")},   {&artist, "id", Value::int64(1)},
      {&artist, "name", Value::string("Nick")},   {&artist, "type", Value::string("Artist")},
      {&artist, "label", Value::string("Artist")}, {&artist, "node_type", Value::string("Artist")},
      {&artist, "other", std::nullopt},           {&track, "name", Value::string("Title 0")},
      {&track, "tag", Value::string("x")},         {&track, "id", Value::string("t0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const std::string_view type_name = c.view == &artist ? "Artist" : "Track";
    const auto got = c.view->resolved_field(type_name, c.field, key(c.field));
    // Asserted rather than expected, because the expected value is dereferenced below whenever a
    // result came back.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(**got, *c.expected);
    }
  }
  // The string form separates three outcomes: a value that is not a string, a missing field and a
  // borrowed string. The age of 40 is the first kind and is not turned into text.
  EXPECT_EQ(artist.resolved_field_str("Artist", "age", key("age")), StrField(StrNotString{}));
  EXPECT_EQ(artist.resolved_field_str("Artist", "zzz", key("zzz")), StrField(StrMissing{}));
  EXPECT_EQ(artist.resolved_field_str("Artist", "type", key("type")), StrField(StrBorrowed{"Artist"}));
  EXPECT_EQ(track.resolved_field_str("Track", "title", key("title")), StrField(StrBorrowed{"Title 0"}));
}

TEST_F(MemoryBackend, NamedPairsDropUnregisteredKeysAndTypeNamesResolve) {
  const auto track = *backend_.node_view(track0_);
  const auto named = track.property_pairs_named(interner_);
  ASSERT_EQ(named.size(), 1u) << "'tag' is not registered";
  EXPECT_EQ(named[0].first, "n");
  EXPECT_EQ(*track.node_type_str(interner_), "Track");
  // The type key of this record was never registered, so building the node info has to fail with
  // the key-not-found text instead of giving an empty type name.
  const NodeData stray{Value::null(), Value::null(), key("Nowhere"), {}};
  const auto missing = NodeView(stray, nullptr, 0).to_node_info(interner_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find(key_not_found_message(key("Nowhere"), interner_.size())), std::string::npos);
}

TEST_F(MemoryBackend, CountsAndPeerCounts) {
  const auto likes = key("LIKES");
  ASSERT_TRUE(backend_.add_edge(artist_, track0_, edge_of("LIKES")));
  ASSERT_TRUE(backend_.add_edge(artist_, track1_, edge_of("LIKES")));
  // The self-loop counts once among the outgoing edges, giving 3 in all, and it is the one edge
  // whose peer is an Artist.
  ASSERT_TRUE(backend_.add_edge(artist_, artist_, edge_of("SELF")));
  EXPECT_EQ(*backend_.count_edges_filtered(artist_, Direction::Outgoing, std::nullopt, std::nullopt, std::nullopt), 3u);
  EXPECT_EQ(*backend_.count_edges_filtered(artist_, Direction::Outgoing, likes, std::nullopt, std::nullopt), 2u);
  EXPECT_EQ(*backend_.count_edges_filtered(artist_, Direction::Outgoing, std::nullopt, key("Artist"), std::nullopt), 1u);
  // These counts are keyed by the target: each track is liked once. Grouping by Incoming below
  // turns this round, so the artist appears once with a count of 2.
  const auto counts = *backend_.lookup_peer_counts(likes);
  EXPECT_EQ(counts, (PeerCountMap{{track0_, 1}, {track1_, 1}}));
  const auto by_source = backend_.count_edges_grouped_by_peer(likes, Direction::Incoming, std::nullopt);
  ASSERT_TRUE(by_source.has_value());
  ASSERT_EQ(by_source->size(), 1u);
  EXPECT_EQ(by_source->at(artist_), 2u);
  // The entry is kept across the next edge write to show both halves of the rule: a new lookup
  // sees the new edge, and the holder of the old entry still reads the old counts.
  const auto cached = *backend_.cached_edge_counts_grouped_by_peer(likes, Direction::Outgoing, std::nullopt);
  ASSERT_TRUE(cached.has_value());
  ASSERT_TRUE(backend_.add_edge(track0_, track1_, edge_of("LIKES")));
  EXPECT_EQ(backend_.lookup_peer_counts(likes)->at(track1_), 2u) << "an edge write drops the cache";
  EXPECT_EQ(cached.value()->at(track1_), 1u) << "a handed-out entry stays as built";
  // Two nodes are sources by now, 0 and 1, and the bound of 1 leaves the artist at index 0.
  const std::vector<std::uint32_t> sources = backend_.sources_for_conn_type_bounded(likes, 1);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0], artist_);
}

TEST_F(MemoryBackend, PastDeadlinesTimeOutAtTheFirstEdge) {
  // A deadline one second ago is certain to have passed, so the test need not wait. Whether it is
  // noticed depends on there being an edge to visit.
  const Deadline past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const auto lonely = backend_.count_edges_filtered(track0_, Direction::Outgoing, std::nullopt, std::nullopt, past);
  EXPECT_EQ(*lonely, 0u) << "a node without edges reads no clock";
  ASSERT_TRUE(backend_.add_edge(artist_, track0_, edge_of("LIKES")));
  const auto counted = backend_.count_edges_filtered(artist_, Direction::Outgoing, std::nullopt, std::nullopt, past);
  ASSERT_FALSE(counted.has_value());
  EXPECT_EQ(counted.error(), "Query timed out");
  // The cached form must report the timeout as an error, not as a successful result without an
  // entry.
  const auto cached = backend_.cached_edge_counts_grouped_by_peer(key("LIKES"), Direction::Outgoing, past);
  ASSERT_FALSE(cached.has_value());
  EXPECT_EQ(cached.error(), "Query timed out");
}

TEST_F(MemoryBackend, RemovingAColumnarNodeMarksItsRowRemoved) {
  // Installed after SetUp has added the nodes, so the journal holds nothing but the effects of the
  // removal.
  backend_.install_undo_journal();
  ASSERT_TRUE(backend_.remove_node(track1_).value().has_value());
  EXPECT_TRUE(backend_.column_store(key("Track"))->is_removed(1));
  const auto journal = backend_.take_undo_journal();
  // One removal writes two entries, first the node and then its row in the column store.
  ASSERT_EQ(journal->entries.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<undo::NodeRemoved>(journal->entries[0]));
  EXPECT_TRUE(std::holds_alternative<undo::RowRemoved>(journal->entries[1]));
  // Removing the node again is not an error: the call succeeds and its inner result is empty.
  EXPECT_FALSE(backend_.remove_node(track1_).value().has_value());
  EXPECT_FALSE(backend_.lookup_by_property_eq_any_type("name", "Nick").has_value()) << "memory has no global index";
}

}  // namespace
}  // namespace ombrel::graph::storage::backend
