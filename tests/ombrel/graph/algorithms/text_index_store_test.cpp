/*
 * Tests how a text index store follows changes in its graph. Nodes are added or their slots
 * marked, and refresh_text_index then picks a path by the number of pending slots and brings the
 * index up to date. Reads go through read() or through a pin, which keeps one state of the index
 * alive while the store moves on. Further tests cover copies of graphs and stores, and the
 * listing, dropping and error text of indexes.
 */
#include "ombrel/graph/algorithms/text_index_store.hpp"

#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "text_index_builder.hpp"

namespace ombrel::graph::algorithms {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using dir_graph::NodeData;
using storage::InternedKey;
using testing::add_store;

// Enters the node in the type index as well as the backend, under a type name registered with the
// interner. Registering the same name again must succeed, since this runs once per node. The node
// count serves as the node's id value and stays unique as long as no node is removed.
std::uint32_t add_node(DirGraph& graph, std::string_view type, Value title) {
  const InternedKey key = InternedKey::from_name(type);
  EXPECT_TRUE(graph.interner.try_register(key, type));
  auto node = graph.backend.add_node(NodeData{Value::int64(graph.backend.node_count()), std::move(title), key, {}});
  EXPECT_TRUE(node);
  graph.type_indices.push_to_type(type, *node);
  return *node;
}

// The tests count on slots 0 to count - 1 in creation order: they mark and remove tracks by those
// numbers.
DirGraph tracks(std::uint32_t count) {
  DirGraph graph;
  for (std::uint32_t i = 0; i < count; ++i) add_node(graph, "Track", Value::string(fmt::format("song {}", i)));
  return graph;
}

TEST(TextIndexStore, RefreshTakesTheDocumentedPathAtItsThresholds) {
  DirGraph graph = tracks(1600);
  const std::uint32_t album = add_node(graph, "Album", Value::string("album"));
  TextIndexStore& store = add_store(graph);
  ASSERT_EQ(refresh_text_index(graph, "Track", "title"), RefreshPath::Rebuild);  // 1600 new slots
  ASSERT_EQ(store.read().index->doc_count(), 1600u);
  struct Case {
    std::uint32_t changed;
    RefreshPath path;
  };
  // A refresh clears the marks, so each case starts from zero. The cases sit on both sides of the
  // two limits: 100 changes switch to a batch, and more than 1,500 to a rebuild.
  for (const Case c : {Case{99, RefreshPath::OneByOne}, Case{100, RefreshPath::Batch}, Case{1500, RefreshPath::Batch},
                       Case{1501, RefreshPath::Rebuild}}) {
    SCOPED_TRACE(c.changed);
    for (std::uint32_t slot = 0; slot < c.changed; ++slot) store.freshness_mut().mark(slot);
    // Were the album counted, 99 changes would become 100 and take the batch path, and 1,500 would
    // become 1,501 and rebuild.
    store.freshness_mut().mark(album);  // another type without a document is not relevant
    EXPECT_EQ(refresh_text_index(graph, "Track", "title"), c.path);
    EXPECT_FALSE(store.is_stale(graph));
    EXPECT_TRUE(store.read().index->validate());
  }
}

TEST(TextIndexStore, ALargeIndexRebuildsOnlyAboveFiveThousandChanges) {
  DirGraph graph = tracks(20000);
  TextIndexStore& store = add_store(graph);
  ASSERT_EQ(refresh_text_index(graph, "Track", "title"), RefreshPath::Rebuild);
  // With 20,000 documents the batch path reaches up to 5,000 changes, against 1,500 for the index
  // of 1,600 above.
  for (const auto& [changed, path] : {std::pair{5000u, RefreshPath::Batch}, std::pair{5001u, RefreshPath::Rebuild}}) {
    for (std::uint32_t slot = 0; slot < changed; ++slot) store.freshness_mut().mark(slot);
    EXPECT_EQ(refresh_text_index(graph, "Track", "title"), path) << changed;
  }
}

TEST(TextIndexStore, ReadsTextsListsAndDropsNodesThatLoseTheirText) {
  DirGraph graph;
  const InternedKey tags = InternedKey::from_name("tags");
  const std::uint32_t plain = add_node(graph, "Track", Value::string("Blue Train"));
  const std::uint32_t listed = add_node(graph, "Track", Value::null());
  const std::uint32_t mixed = add_node(graph, "Track", Value::null());
  const std::uint32_t number = add_node(graph, "Track", Value::int64(7));
  (void)graph.backend.set_node_property(listed, tags, Value::list({Value::string("a"), Value::null(), Value::string("b")}));
  (void)graph.backend.set_node_property(mixed, tags, Value::list({Value::string("a"), Value::int64(1)}));
  const auto text = [&](std::uint32_t node, std::string_view property) -> std::optional<std::string> {
    const auto found = document_text(*graph.backend.node_view(node), "Track", property, InternedKey::from_name(property));
    if (!found) return std::nullopt;
    // Copied into a string because found ends with this call.
    return std::string(text_of(*found));
  };
  EXPECT_EQ(text(plain, "title"), "Blue Train");
  // The null element is skipped and the rest joined by a space, whereas the integer in the next
  // list makes the whole list count as no text.
  EXPECT_EQ(text(listed, "tags"), "a b");
  EXPECT_EQ(text(mixed, "tags"), std::nullopt);
  EXPECT_EQ(text(number, "title"), std::nullopt);
  EXPECT_EQ(text(plain, "lyrics"), std::nullopt);

  TextIndexStore& store = add_store(graph);
  EXPECT_TRUE(store.is_stale(graph));
  // All four nodes are pending, but only "Blue Train" is text, so one document results. The
  // following refresh finds nothing to do and leaves the generation alone.
  EXPECT_EQ(refresh_text_index(graph, "Track", "title"), RefreshPath::OneByOne);
  EXPECT_EQ(store.generation(), 1u);
  EXPECT_EQ(store.read().index->doc_count(), 1u);
  EXPECT_EQ(refresh_text_index(graph, "Track", "title"), RefreshPath::Nothing);
  EXPECT_EQ(store.generation(), 1u);

  graph.backend.set_node_title(plain, Value::int64(3));
  // The mark makes the slot pending again; the refresh then finds a number where the text was and
  // removes the document.
  store.freshness_mut().mark(plain);
  EXPECT_EQ(refresh_text_index(graph, "Track", "title"), RefreshPath::OneByOne);
  EXPECT_EQ(store.read().index->doc_count(), 0u);
  // No store exists for this pair, which counts as nothing to refresh rather than as an error.
  EXPECT_EQ(refresh_text_index(graph, "Album", "title"), RefreshPath::Nothing);
}

TEST(TextIndexStore, AFullRebuildCountsTheNodesWithoutText) {
  // Together with the two nodes below, 1,503 slots are pending, enough for the rebuild path.
  DirGraph graph = tracks(1501);
  add_node(graph, "Track", Value::null());
  add_node(graph, "Track", Value::int64(1));
  const TextIndexStore& store = add_store(graph);
  ASSERT_EQ(refresh_text_index(graph, "Track", "title"), RefreshPath::Rebuild);
  EXPECT_EQ(store.skipped(), 2u);
  const auto read = store.read();
  const auto hits = read.top_k(read.index->prepare_query("song"), 3);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].slot, 0u);  // every title scores alike: ascending slots
  EXPECT_EQ(hits[2].slot, 2u);
}

TEST(TextIndexStore, AutoRefreshNeedsSomethingAndAtMostTheLimitPending) {
  DirGraph graph = tracks(5);
  TextIndexStore& store = add_store(graph, 5);
  // Five pending slots with a limit of 5 are still allowed; the sixth node exceeds it. The
  // explicit refresh below is not bound by the limit, and afterwards the answer is false because
  // nothing is pending.
  EXPECT_TRUE(store.can_auto_refresh(graph));
  add_node(graph, "Track", Value::string("sixth"));
  EXPECT_EQ(store.pending(graph), 6u);
  EXPECT_FALSE(store.can_auto_refresh(graph));
  refresh_text_index(graph, "Track", "title");
  EXPECT_FALSE(store.is_stale(graph));
  EXPECT_FALSE(store.can_auto_refresh(graph));
}

TEST(TextIndexStore, ARefreshLeavesACopyOfTheGraphAlone) {
  DirGraph graph = tracks(3);
  add_store(graph);
  auto copy = graph.clone();
  ASSERT_TRUE(copy);
  refresh_text_index(*copy, "Track", "title");
  // The graph holds its stores by shared_ptr, so copying only the pointers would leave both graphs
  // with one store. The counts 3 and 0 show that the refresh wrote to a store of the copy's own.
  EXPECT_EQ(text_index_store(*copy, "Track", "title")->read().index->doc_count(), 3u);
  EXPECT_EQ(text_index_store(graph, "Track", "title")->read().index->doc_count(), 0u);
  EXPECT_TRUE(text_index_store(graph, "Track", "title")->is_stale(graph));
}

// A pinned index is read without the lock, so every change made while it is pinned goes into
// a copy: the pin keeps what it saw and the store stops holding it; a change made while
// nothing is pinned leaves the store holding its index.
TEST(TextIndexStore, AChangeWhilePinnedGoesIntoACopy) {
  DirGraph graph = tracks(3);
  TextIndexStore& store = add_store(graph);
  refresh_text_index(graph, "Track", "title");
  const PinnedTextIndex before_removal = store.pin();
  EXPECT_EQ(before_removal.generation, store.generation());
  ASSERT_TRUE(store.holds(before_removal.index.get()));
  ASSERT_TRUE(store.remove_document(0));
  EXPECT_FALSE(store.holds(before_removal.index.get()));
  EXPECT_NE(before_removal.index->docs.find(0), nullptr);
  EXPECT_EQ(store.read().index->docs.find(0), nullptr);

  // A second pin is needed because the first one holds the index from before the removal, not the
  // current one.
  const PinnedTextIndex before_refresh = store.pin();
  const std::uint32_t added = add_node(graph, "Track", Value::string("new song"));
  ASSERT_EQ(refresh_text_index(graph, "Track", "title"), RefreshPath::OneByOne);
  EXPECT_FALSE(store.holds(before_refresh.index.get()));
  EXPECT_EQ(before_refresh.index->docs.find(added), nullptr);
  EXPECT_NE(store.read().index->docs.find(added), nullptr);
  EXPECT_TRUE(before_refresh.index->validate());
  EXPECT_TRUE(store.read().index->validate());

  // Both pins are still alive, but they hold older indexes, so the current one is unpinned. Only
  // its address is kept, to show that the removal below happens in place.
  const text_index::TextIndex* unpinned = store.read().index;
  ASSERT_TRUE(store.remove_document(added));
  EXPECT_TRUE(store.holds(unpinned));
}

TEST(TextIndexStore, ACopyHasASerialOfItsOwn) {
  DirGraph graph = tracks(2);
  TextIndexStore& store = add_store(graph);
  refresh_text_index(graph, "Track", "title");
  const TextIndexStore copy(store);
  EXPECT_NE(copy.serial(), store.serial());
  // The generation is carried over, so it cannot tell the two stores apart; the serial can.
  EXPECT_EQ(copy.generation(), store.generation());
  EXPECT_EQ(copy.read().index->doc_count(), 2u);
  EXPECT_TRUE(copy.holds(copy.read().index));
  EXPECT_FALSE(copy.holds(store.read().index));
}

TEST(TextIndexStore, ListsDropsAndExplainsMissingIndexes) {
  DirGraph graph;
  for (const char* property : {"title", "artist"}) {
    graph.text_indexes[{"Track", property}] =
        std::make_shared<TextIndexStore>(property, text_index::TextIndex{}, 0, IndexFreshness(1000));
  }
  graph.text_indexes[{"Album", "title"}] =
      std::make_shared<TextIndexStore>("title", text_index::TextIndex{}, 0, IndexFreshness(1000));
  const auto listed = list_text_indexes(graph);
  ASSERT_EQ(listed.size(), 3u);
  // The list is ordered by node type and then by property, not by insertion: title was added
  // before artist, and Album last.
  EXPECT_EQ(listed[0].node_type, "Album");
  EXPECT_EQ(listed[1].property, "artist");
  EXPECT_EQ(listed[2].property, "title");

  const std::string base =
      "text_bm25(): no text index on 'Track.lyrics'. BM25 ranking is opt-in — build one with "
      "build_text_index('Track', 'lyrics'); every binding reaches it (the Python module's build_text_index, the native "
      "library's build_text_index and the C ABI's ombrel_session_build_text_index).";
  EXPECT_EQ(missing_text_index_error(graph, "Track", "lyrics"), base + " Indexed on 'Track' today: artist, title.");
  // A type without any index gets the message without the closing list of indexed properties.
  EXPECT_TRUE(missing_text_index_error(graph, "Song", "x").ends_with("ombrel_session_build_text_index)."));

  const std::uint64_t version = graph.generation;
  EXPECT_FALSE(drop_text_index(graph, "Track", "lyrics"));
  EXPECT_EQ(graph.generation, version);
  EXPECT_TRUE(drop_text_index(graph, "Track", "artist"));
  // The graph's generation moves only when an index was really dropped; the failed drop above left
  // it unchanged.
  EXPECT_EQ(graph.generation, version + 1);
  EXPECT_EQ(text_index_store(graph, "Track", "artist"), nullptr);
}

TEST(TextIndexStore, FillsAnUnderfilledTailWithTheLowestMissingPositions) {
  std::vector<std::pair<std::size_t, Value>> rows{{2, Value::float64(1.5)}, {0, Value::float64(0.5)}};
  // Rows 2 and 0 of five are present and three are wanted, so the lowest missing position, 1, is
  // appended with score 0.0 and the existing order stays.
  fill_underfilled_tail(rows, 3, 5);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].first, 2u);
  EXPECT_EQ(rows[2].first, 1u);
  EXPECT_EQ(rows[2].second, Value::float64(0.0));
  // With two positions in total, 0 and 1 are both present already, so nothing is added although
  // ten rows are asked for.
  fill_underfilled_tail(rows, 10, 2);
  EXPECT_EQ(rows.size(), 3u);
}

}  // namespace
}  // namespace ombrel::graph::algorithms
