/*
 * Exercises a backend wrapped in a recording layer. Writes go through the GraphBackend interface,
 * and the tests then read the RecordingGraph behind it to see which ops, before images and
 * forgotten sites were noted. The two switches given at wrapping time decide whether identity ops
 * and images are kept.
 */
#include <gtest/gtest.h>

#include "backend_fixture.hpp"

namespace ombrel::graph::storage::backend {
namespace {

using namespace testing;
using namespace recording;

// Nodes 0 to 2 have their index as id and as property k, and title A; node 3 has a null id; edge 0
// runs from 0 to 1 with w = 1. All of this is written before wrapping, so the op list holds only
// what a test does itself.
GraphBackend recorded(bool journaling = true, bool images = true) {
  GraphBackend g = GraphBackend::memory(StableGraph());
  for (int i = 0; i < 3; ++i) {
    (void)g.add_node(map_node("Artist", Value::int64(i), Value::string("A"), {{key("k"), Value::int64(i)}}));
  }
  (void)g.add_node(map_node("Artist", Value::null(), Value::null()));  // no id
  (void)g.add_edge(0, 1, edge_of("E", {{key("w"), Value::int64(1)}}));
  return GraphBackend::recording(std::move(g), journaling, images);
}

RecordingGraph& rec(GraphBackend& g) { return std::get<RecordingGraph>(g.storage_mut()); }

// Returns the ops of one type in recorded order. The pointers refer into the live op list, so
// collect them after the writes under check and again after any later write.
template <class Op>
std::vector<const Op*> ops_of(GraphBackend& g) {
  std::vector<const Op*> found;
  for (const RawOp& op : rec(g).ops) {
    if (const auto* typed = std::get_if<Op>(&op)) found.push_back(typed);
  }
  return found;
}

TEST(RecordingStorage, OnlyTheFirstOpOfASlotCarriesAnImage) {
  GraphBackend g = recorded();
  EXPECT_TRUE(g.set_node_property(1, key("k"), Value::int64(10)));
  EXPECT_TRUE(g.set_node_property(1, key("k"), Value::int64(11)));
  // Slot 42 holds no node. The call still reports success but adds no op, which is why two upserts
  // are expected from three writes.
  EXPECT_TRUE(g.set_node_property(42, key("k"), Value::int64(1)));
  const auto upserts = ops_of<NodeUpsertOp>(g);
  ASSERT_EQ(upserts.size(), 2u) << "a missing node is not journaled";
  ASSERT_TRUE(upserts[0]->before.has_value());
  EXPECT_EQ(upserts[0]->before->properties, (std::vector<KeyValue>{{key("k"), Value::int64(1)}}));
  EXPECT_EQ(upserts[0]->before->title, Value::string("A"));
  // The first op already holds the state before both writes (k = 1), so the second, which replaced
  // 10 with 11, needs no image.
  EXPECT_FALSE(upserts[1]->before.has_value());
  EXPECT_EQ(ops_of<NodeIdentityOp>(g).size(), 2u);
  EXPECT_EQ(g.get_node_property(1, key("k")), Value::int64(11));
}

TEST(RecordingStorage, ReusedSlotsForgetTheirSite) {
  GraphBackend g = recorded();
  // This write takes the image of node 2 while its title is still A; the removal below must carry
  // that image, not one showing B.
  g.set_node_title(2, Value::string("B"));
  ASSERT_TRUE(g.remove_node(2).value().has_value());
  const std::size_t ops_before_add = rec(g).ops.size();
  const auto index = *g.add_node(map_node("Artist", Value::int64(7), Value::null()));
  // The add gets the freed slot 2 rather than a new slot 4, so an image kept for the old node
  // would otherwise be taken for the new one's.
  EXPECT_EQ(index, 2u);
  const auto upserts = ops_of<NodeUpsertOp>(g);
  EXPECT_FALSE(upserts.back()->is_update);
  EXPECT_FALSE(upserts.back()->before.has_value());
  ASSERT_EQ(rec(g).forgotten_sites.size(), 1u);
  EXPECT_EQ(rec(g).forgotten_sites[0].slot, BeforeSlot::node(2));
  // With n ops before the add, the identity note brings the count to n + 1, and the site is
  // forgotten at that point.
  EXPECT_EQ(rec(g).forgotten_sites[0].op_count, ops_before_add + 1) << "after the created-node identity note";
  const auto removed = ops_of<NodeRemovedOp>(g);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]->id, Value::int64(2));
  ASSERT_TRUE(removed[0]->before.has_value()) << "a removal after an update reuses the site's image";
  EXPECT_EQ(removed[0]->before->title, Value::string("A"));
}

TEST(RecordingStorage, SwitchesOffMeanNoImagesOrIdentities) {
  GraphBackend g = recorded(false, false);
  EXPECT_TRUE(g.set_node_property(0, key("k"), Value::int64(5)));
  // Asking for the mutable pointer is enough to journal an edge upsert: nothing is written through
  // it, yet an EdgeUpsertOp is read below.
  ASSERT_TRUE(g.edge_weight_mut(0) != nullptr);
  EXPECT_TRUE(ops_of<NodeIdentityOp>(g).empty());
  EXPECT_TRUE(ops_of<EdgeIdentityOp>(g).empty());
  EXPECT_FALSE(ops_of<NodeUpsertOp>(g)[0]->before.has_value());
  EXPECT_FALSE(ops_of<EdgeUpsertOp>(g)[0]->before.has_value());
  EXPECT_TRUE(rec(g).image_sites.empty());
}

TEST(RecordingStorage, EdgeRemovalRecordsEndpointsAndImage) {
  GraphBackend g = recorded();
  // Ends at node 3, whose stored id is null, so the identity op has to tell a null id from no id.
  const auto e = *g.add_edge(0, 3, edge_of("E"));
  ASSERT_EQ(ops_of<EdgeIdentityOp>(g).size(), 1u);
  EXPECT_EQ(ops_of<EdgeIdentityOp>(g)[0]->target_id, Value::null()) << "a stored Null id is an id";
  EXPECT_FALSE(ops_of<EdgeUpsertOp>(g)[0]->is_update);
  ASSERT_TRUE(g.remove_edge(0).value().has_value());
  const auto removed = ops_of<EdgeRemovedOp>(g);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]->source_id, Value::int64(0));
  EXPECT_EQ(removed[0]->before->properties, (std::vector<KeyValue>{{key("w"), Value::int64(1)}}));
  EXPECT_EQ(g.edge_weight_mut(0), nullptr);
  // Removing the same edge again succeeds with an empty result and leaves the count of removal ops
  // at 1.
  EXPECT_FALSE(g.remove_edge(0).value().has_value());
  EXPECT_EQ(ops_of<EdgeRemovedOp>(g).size(), 1u) << "a missing edge is not journaled";
  EXPECT_EQ(g.edge_count(), 1u);
  (void)e;
}

TEST(RecordingStorage, PreparedLabelImagesAndBackfill) {
  GraphBackend g = recorded();
  // The image handed in wins over one read from the graph: node 1 is titled A, yet the label op
  // shows "prepared".
  g.note_node_before_image(1, BeforeImage{{}, std::vector<std::string>{"Old"}, Value::string("prepared")});
  g.note_recorded_node_labels(1);
  const auto labels = ops_of<NodeLabelsOp>(g);
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0]->before->title, Value::string("prepared"));
  EXPECT_TRUE(g.set_node_property(0, key("k"), Value::int64(9)));
  // The property write has already put an image into its op; the backfill changes the labels
  // inside that recorded image.
  g.backfill_node_before_labels(0, {"Late"});
  EXPECT_EQ(ops_of<NodeUpsertOp>(g).back()->before->labels, (std::vector<std::string>{"Late"}));
}

TEST(RecordingStorage, CopiesStartEmptyWithTheSameSwitches) {
  GraphBackend g = recorded(true, false);
  EXPECT_TRUE(g.set_node_property(0, key("k"), Value::int64(9)));
  GraphBackend copy = g.clone();
  ASSERT_TRUE(copy.is_recording());
  EXPECT_TRUE(rec(copy).ops.empty());
  EXPECT_TRUE(rec(copy).journaling);
  EXPECT_FALSE(rec(copy).before_images);
  EXPECT_TRUE(std::holds_alternative<ForkedGraph>(rec(copy).inner().storage())) << "a recording memory copies as a fork";
}

}  // namespace
}  // namespace ombrel::graph::storage::backend
