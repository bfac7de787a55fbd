/*
 * Checks how four flags per node type are derived from a graph's metadata, handed from child types
 * to their parents, and printed as a short descriptor. The type index decides which types get an
 * entry; spatial and time series settings, declared property types and embedding stores only set
 * flags on it. No node data is stored in these graphs, so the flags can't come from property
 * values.
 */
#include "ombrel/graph/introspection/capabilities.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace ombrel::graph::introspection::capabilities {
namespace {

using dir_graph::DirGraph;

constexpr TypeCapabilities kNoFlags{};
constexpr TypeCapabilities kLocationOnly{.has_location = true};

// The node numbers just count up and no node is stored behind them; an entry in the type index is
// what makes a type known here.
void list_capability_types(DirGraph& graph, std::initializer_list<std::string_view> types) {
  std::uint32_t node = 0;
  for (const std::string_view type : types) graph.type_indices.push_to_type(type, node++);
}

// The store gets no vectors: its presence under the pair of type and property is what sets the
// flag.
void add_embedding_store(DirGraph& graph, const std::string& type, const std::string& property) {
  graph.embeddings[{type, property}] =
      std::make_shared<schema::EmbeddingStore>(schema::EmbeddingStore::with_metric(2, "cosine"));
}

TEST(TypeCapabilities, FlagsComeFromTheMetadataMaps) {
  DirGraph graph;
  list_capability_types(graph, {"Empty", "Geo", "Named", "Plain", "Points", "Series", "Upper", "Vec", "Ab"});
  graph.spatial_configs["Empty"] = {};
  (*graph.node_type_metadata)["Empty"] = {{"where", "Point"}};
  // Geo takes its two flags from different places: the geometry from this spatial setting, the
  // location from the declared Point property below it.
  graph.spatial_configs["Geo"].geometry = "wkt";
  (*graph.node_type_metadata)["Geo"] = {{"at", "Point"}};
  // Named declares no property types, so its location must come from the named points and its
  // geometry from the named shapes.
  graph.spatial_configs["Named"].points = {{"home", {"hlat", "hlon"}}};
  graph.spatial_configs["Named"].shapes = {{"area", "wkt"}};
  (*graph.node_type_metadata)["Plain"] = {{"at", "point"}};
  (*graph.node_type_metadata)["Points"] = {{"at", "points"}, {"b", "String"}};
  (*graph.node_type_metadata)["Upper"] = {{"at", "POINT"}};
  graph.timeseries_configs["Series"] = {};
  add_embedding_store(graph, "Vec", "text");
  add_embedding_store(graph, "Va", "text");  // sorts before Vec: another type's store
  add_embedding_store(graph, "Vecs", "text");

  const CapabilityMap map = compute_type_capabilities(graph);
  // Nine types are listed. Va and Vecs have stores but aren't in the index, so they add no entry.
  EXPECT_EQ(map.size(), 9u);
  EXPECT_EQ(map.at("Empty"), kLocationOnly) << "an empty spatial set-up sets nothing; the declared Point does";
  EXPECT_EQ(map.at("Geo"), (TypeCapabilities{.has_location = true, .has_geometry = true}));
  EXPECT_EQ(map.at("Named"), (TypeCapabilities{.has_location = true, .has_geometry = true}));
  // The declared property type is compared as a whole but without regard to case, so point and
  // POINT both count.
  EXPECT_EQ(map.at("Plain"), kLocationOnly);
  EXPECT_EQ(map.at("Points"), kNoFlags) << "points is not point";
  EXPECT_EQ(map.at("Upper"), kLocationOnly);
  EXPECT_EQ(map.at("Series"), TypeCapabilities{.has_timeseries = true});
  EXPECT_EQ(map.at("Vec"), TypeCapabilities{.has_embeddings = true});
  EXPECT_EQ(map.at("Ab"), kNoFlags);
}

TEST(TypeCapabilities, ForNamesSkipsUnknownNames) {
  DirGraph graph;
  list_capability_types(graph, {"A", "B"});
  graph.timeseries_configs["A"] = {};
  graph.timeseries_configs["Ghost"] = {};
  const std::vector<std::string> names{"Ghost", "A", "A"};
  // Ghost has a time series setting but no entry in the type index, so it is dropped. A is asked
  // for twice and appears once, and B is missing because it wasn't asked for.
  EXPECT_EQ(compute_type_capabilities_for(graph, names), (CapabilityMap{{"A", {.has_timeseries = true}}}));
}

TEST(TypeCapabilities, BubblingReachesOneLevel) {
  CapabilityMap map{{"A", {}}, {"B", {.has_timeseries = true}}, {"C", {.has_embeddings = true}},
                    {"D", {.has_location = true}}};
  // C under B under A; D's parent has no entry.
  bubble_capabilities(map, {{"C", "B"}, {"B", "A"}, {"D", "Missing"}, {"Gone", "A"}});
  // Flags are added to the parent's own, not put in their place. Parents read the children's flags
  // as they stood before the call, so the order of the pairs can't carry C's embeddings on to A.
  EXPECT_EQ(map.at("B"), (TypeCapabilities{.has_timeseries = true, .has_embeddings = true}));
  EXPECT_EQ(map.at("A"), TypeCapabilities{.has_timeseries = true}) << "A takes B's flags from before the change";
  EXPECT_EQ(map.at("C"), TypeCapabilities{.has_embeddings = true});
  EXPECT_EQ(map.size(), 4u) << "a parent without an entry gains none";
}

TEST(TypeCapabilities, DescriptorCodesAndTokens) {
  struct Case {
    std::string_view name;
    std::uint64_t nodes;
    std::uint64_t properties;
    TypeCapabilities flags;
    std::string_view descriptor;
  };
  // The first code grades the node count and the second the property count, and the rows sit on
  // both sides of the steps: 9 nodes give vs and 10 give s, 15 properties give m and 16 give h.
  // The code vl occurs in both places with opposite sense: 10000 nodes in the first, 3 or fewer
  // properties in the second. Flags follow in the fixed order ts, geo, loc, vec, and the name is
  // escaped for markup.
  const Case cases[] = {
      {"Tag", 3, 2, {}, "Tag[vs,vl]"},
      {"Place", 120, 12, {.has_location = true, .has_embeddings = true}, "Place[m,m,loc,vec]"},
      {"T", 9, 3, {}, "T[vs,vl]"},
      {"T", 10, 4, {}, "T[s,l]"},
      {"T", 99, 8, {}, "T[s,l]"},
      {"T", 999, 15, {}, "T[m,m]"},
      {"T", 1000, 16, {}, "T[l,h]"},
      {"T", 9999, 30, {}, "T[l,h]"},
      {"T", 10000, 31, {}, "T[vl,vh]"},
      {"T", 0, 0, {true, true, true, true}, "T[vs,vl,ts,geo,loc,vec]"},
      {"T", 0, 0, {.has_geometry = true}, "T[vs,vl,geo]"},
      {"A&<B>\"", 1, 1, {}, "A&amp;&lt;B&gt;&quot;[vs,vl]"},
  };
  for (const Case& c : cases) {
    // Many rows share the name T, so a failure is labelled with the expected descriptor.
    EXPECT_EQ(format_type_descriptor(c.name, c.nodes, c.properties, c.flags), c.descriptor) << c.descriptor;
  }
}

}  // namespace
}  // namespace ombrel::graph::introspection::capabilities
