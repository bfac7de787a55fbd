/*
 * Saves a graph's text indexes to bytes, clears them from the graph, decodes the bytes back into
 * it, and checks which indexes return and whether they answer as before. The tests share one small
 * graph and one sample index whose slots and terms are known, and they vary either the index
 * before saving or the payload after it. A fault within one index costs that index alone, while a
 * fault in the envelope costs them all. Clearing before the decode matters, since a store left
 * over from the setup would pass for a restored one.
 */
#include "ombrel/graph/io/text_index_section.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "ombrel/graph/algorithms/text_index_store.hpp"

namespace ombrel::graph::io {
namespace {

using algorithms::TextIndexStore;
using algorithms::text_index::Posting;
using algorithms::text_index::TextIndex;
using datatypes::Value;
using ByteVector = std::vector<std::uint8_t>;

// A graph of ten Track nodes and one Album.
dir_graph::DirGraph nodes() {
  // Eleven nodes in all: the Tracks are added first and take slots 0 to 9, and the Album takes
  // slot 10. The slots used by sample_index and the changed lists are chosen against this layout.
  dir_graph::DirGraph graph;
  for (const std::string_view type : {"Track", "Album"}) {
    const auto key = storage::InternedKey::from_name(type);
    EXPECT_TRUE(graph.interner.try_register(key, type));
    for (int i = 0; i < (type == "Track" ? 10 : 1); ++i) {
      const auto node = graph.backend.add_node(dir_graph::NodeData{Value::int64(i), Value::null(), key, {}});
      EXPECT_TRUE(node);
      graph.type_indices.push_to_type(type, *node);
    }
  }
  return graph;
}

// Leaves four documents (1, 4, 6 and 8) and six terms: blue, train, giant, steps, in and green.
// "blue" has two postings, for slots 1 and 8, which the damage cases need in order to swap or
// repeat them.
TextIndex sample_index() {
  TextIndex index;
  index.replace_doc(1, "blue train blue");
  index.replace_doc(4, "giant steps");
  index.replace_doc(6, "...");  // a document without terms
  index.replace_doc(8, "blue in green");
  index.replace_doc(9, "gone");
  index.remove_doc(9);  // frees the id of "gone"
  return index;
}

// The property serves both as map key and as the store's own property, so a mismatch between the
// two has to be built by hand. The literal 3 is the skipped count that the round trip reads back.
void add_store(dir_graph::DirGraph& graph, const std::string& type, const std::string& property, TextIndex index,
               PersistedFreshness freshness = {1000, 10, {2, 5}}) {
  graph.text_indexes[{type, property}] =
      std::make_shared<TextIndexStore>(property, std::move(index), 3, IndexFreshness(freshness));
}

// Null when the graph has no such store. The pointer does not keep the store alive: the graph's
// map owns it, so clearing text_indexes can leave it dangling.
const TextIndexStore* store_of(const dir_graph::DirGraph& graph, const std::string& type, const std::string& property) {
  return algorithms::text_index_store(graph, type, property);
}

ByteVector saved(const dir_graph::DirGraph& graph) {
  auto payload = encode_text_indexes(graph);
  EXPECT_TRUE(payload && *payload);
  // The outer level tells whether encoding succeeded, the inner one whether there was anything to
  // save. Either one missing fails the expectation and yields empty bytes, and the test carries
  // on.
  return payload && *payload ? **payload : ByteVector{};
}

TEST(TextIndexSection, RoundTripsTheIndexesAndAnswersAlike) {
  dir_graph::DirGraph graph = nodes();
  // With no indexes the encoder succeeds but gives no payload at all, not an empty one.
  EXPECT_EQ(*encode_text_indexes(graph), std::nullopt);
  add_store(graph, "Track", "title", sample_index());
  add_store(graph, "Album", "title", sample_index(), {500, 3, {}});
  const ByteVector payload = saved(graph);
  EXPECT_EQ(std::string(payload.begin(), payload.begin() + 8), "OMBTIDX1");
  graph.text_indexes.clear();
  decode_text_indexes_after_normalization(payload, graph, {});

  const TextIndexStore* store = store_of(graph, "Track", "title");
  ASSERT_NE(store, nullptr);
  ASSERT_NE(store_of(graph, "Album", "title"), nullptr);
  EXPECT_EQ(store->property(), "title");
  EXPECT_EQ(store->skipped(), 3u);
  EXPECT_EQ(store->generation(), 0u);
  const auto parts = store->freshness().persisted_parts();
  EXPECT_EQ(parts.changed, (std::vector<std::uint32_t>{2, 5}));
  EXPECT_EQ(parts.covered, 10u);
  EXPECT_EQ(store->freshness().changed_count(), 2u);

  const auto read = store->read();
  ASSERT_TRUE(read.index->validate());
  EXPECT_EQ(read.index->doc_count(), 4u);
  ASSERT_NE(read.index->docs.find(6), nullptr);  // the empty document survives
  EXPECT_EQ(read.index->docs.find(6)->len, 0u);
  EXPECT_TRUE(read.index->free_ids.empty());     // the freed id is closed up
  EXPECT_EQ(read.index->term_names.size(), 6u);
  const TextIndex original = sample_index();
  for (const char* query : {"blue", "green steps", "train blue giant"}) {
    SCOPED_TRACE(query);
    // Term ids can change on loading, so each query is prepared against the index that answers it.
    // The limit of 10 exceeds the four documents, so no result is cut off.
    EXPECT_EQ(read.top_k(read.index->prepare_query(query), 10), original.top_k(original.prepare_query(query), 10));
  }
}

TEST(TextIndexSection, ADamagedIndexIsDroppedAndTheOthersRestored) {
  struct Case {
    const char* name;
    void (*damage)(TextIndex&);
  };
  // With "blue" at slots 1 and 8, the first case stores 8 then 1, and the second stores 1 twice.
  // Slot 5000 lies far past the graph's eleven nodes.
  const Case cases[] = {
      {"an unsorted posting", [](TextIndex& i) { auto& l = i.postings[*i.term_id("blue")]; std::swap(l[0], l[1]); }},
      {"a repeated slot", [](TextIndex& i) { auto& l = i.postings[*i.term_id("blue")]; l[1].id = l[0].id; }},
      {"a zero frequency", [](TextIndex& i) { i.postings[*i.term_id("giant")][0].tf = 0; }},
      {"a duplicate term", [](TextIndex& i) {
         i.term_names[*i.term_id("steps")] = std::make_shared<const std::string>("giant");
       }},
      {"a slot past the graph's nodes", [](TextIndex& i) { i.postings[*i.term_id("green")][0].id = 5000; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_graph::DirGraph graph = nodes();
    TextIndex damaged = sample_index();
    // The damage is done before saving and the encoder still accepts it, so it is the decode that
    // must notice. The intact "artist" index beside it shows that the loss stays with one index.
    c.damage(damaged);
    add_store(graph, "Track", "title", std::move(damaged));
    add_store(graph, "Track", "artist", sample_index());
    const ByteVector payload = saved(graph);
    graph.text_indexes.clear();
    decode_text_indexes_after_normalization(payload, graph, {});
    EXPECT_EQ(store_of(graph, "Track", "title"), nullptr);
    EXPECT_NE(store_of(graph, "Track", "artist"), nullptr);
  }
}

TEST(TextIndexSection, SkipsRewrittenUnknownAndStaleBeyondTheBound) {
  dir_graph::DirGraph graph = nodes();
  add_store(graph, "Track", "title", sample_index());
  graph.text_indexes[{"Track", "name"}] =  // registered under "name", reading "title"
      std::make_shared<TextIndexStore>("title", sample_index(), 0, IndexFreshness(PersistedFreshness{1000, 10, {}}));
  // The graph does have a slot 10, so it is the covered count of 10 that rules this entry out: a
  // changed slot has to be below it, from 0 to 9.
  add_store(graph, "Track", "artist", sample_index(), {1000, 10, {10}});  // a changed node at the bound
  add_store(graph, "Song", "title", sample_index());                       // a type the graph lacks
  add_store(graph, "Album", "title", sample_index());
  const ByteVector payload = saved(graph);
  graph.text_indexes.clear();
  // The last argument names the type and property pairs that must not be restored, so Track's
  // "title" is left out although its saved index is intact.
  decode_text_indexes_after_normalization(payload, graph, {{"Track", "title"}});
  EXPECT_EQ(store_of(graph, "Track", "title"), nullptr);
  EXPECT_EQ(store_of(graph, "Track", "name"), nullptr);
  EXPECT_EQ(store_of(graph, "Track", "artist"), nullptr);
  EXPECT_EQ(store_of(graph, "Song", "title"), nullptr);
  EXPECT_NE(store_of(graph, "Album", "title"), nullptr);
}

TEST(TextIndexSection, ABadEnvelopeOrTrailingBytesDropTheWholeSection) {
  dir_graph::DirGraph graph = nodes();
  add_store(graph, "Track", "title", sample_index());
  const ByteVector good = saved(graph);
  ByteVector version_two = good;
  // The version byte follows directly after the eight-byte tag, at offset 8.
  version_two[8] = 2;
  ByteVector trailing = good;
  trailing.push_back(0);
  ByteVector short_body(good.begin(), good.end() - 1);
  for (const ByteVector* payload : {&version_two, &trailing, &short_body}) {
    // On the first pass the graph still holds the store added for saving, which would make the
    // emptiness check fail.
    graph.text_indexes.clear();
    decode_text_indexes_after_normalization(*payload, graph, {});
    EXPECT_TRUE(graph.text_indexes.empty());
  }
}

TEST(TextIndexSection, ATermWithoutPostingsIsSavedButGetsNoId) {
  dir_graph::DirGraph graph = nodes();
  TextIndex index = sample_index();
  // A live term whose postings went empty: saved with no postings, dropped on load.
  const std::uint32_t id = static_cast<std::uint32_t>(index.postings.size());
  // The id was taken as the next position in postings, so the name and the empty posting list must
  // each be appended once to stay aligned with it.
  index.term_names.push_back(std::make_shared<const std::string>("aaa"));
  index.postings.emplace_back();
  index.dictionary.emplace(*index.term_names.back(), id);
  add_store(graph, "Track", "title", std::move(index));
  const ByteVector payload = saved(graph);
  graph.text_indexes.clear();
  decode_text_indexes_after_normalization(payload, graph, {});
  const TextIndexStore* store = store_of(graph, "Track", "title");
  ASSERT_NE(store, nullptr);
  EXPECT_FALSE(store->read().index->term_id("aaa"));
  EXPECT_EQ(store->read().index->term_id("blue"), 0u);  // "aaa" sorted first, yet the ids close the gap
}

}  // namespace
}  // namespace ombrel::graph::io
