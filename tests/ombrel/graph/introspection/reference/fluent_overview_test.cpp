/*
 * Checks the overview of the fluent methods that write_fluent_overview produces. Shape parses the
 * Api text, walks the groups between the leading note and the final hint, and collects each method
 * signature on the way. The collected sequence is then compared with one flat list, while a small
 * table fixes the name and size of each group. Surfaces checks the follow-up calls through the
 * helper shared with the Cypher tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/introspection/reference/query_reference.hpp"
#include "ombrel/graph/introspection/reference/reference_requests.hpp"
#include "ombrel/graph/introspection/reference/xml_reader.hpp"

namespace ombrel::graph::introspection::reference {
namespace {

// Starts from an empty string because the writer adds to its argument, so the result is only the
// overview.
std::string fluent_overview(HintStyle style) {
  std::string out;
  write_fluent_overview(out, style);
  return out;
}

// The overview's signatures, in order, as the reference lists them.
const std::vector<std::string>& fluent_overview_signatures() {
  // One flat sequence of 73 signatures without group borders, built on the first call and shared
  // afterwards. The order is that of the document, read group by group, so a new method goes at
  // the place where its group lists it, and the size of that group in the Shape test grows by one.
  static const std::vector<std::string> signatures = {
      "select(node_type, sort=None, limit=None, temporal=None, include_secondary=False)",
      "where({prop: value})",
      "where_any([{...}, {...}])",
      "where_connected(connection_type, direction=None)",
      "where_orphans(include_orphans=True)",
      "sort(sort, ascending=None)",
      "limit(max_per_group)",
      "offset(n)",
      "expand(hops=1)",
      "traverse(connection_type, direction=None, target_type=None, where=None, where_connection=None, sort_target=None, limit=None)",
      "compare(target_type, method, filter=None, sort=None, limit=None)",
      "add_properties({Type: [props]})",
      "create_connections(connection_type)",
      "set_spatial(node_type, *, location=None, geometry=None, points=None, shapes=None)",
      "near_point(center_lat, center_lon, max_distance)",
      "near_point_m(center_lat, center_lon, max_distance_m)",
      "within_bounds(min_lat, max_lat, min_lon, max_lon)",
      "contains_point(lat, lon)",
      "intersects_geometry(query_wkt)",
      "bounds()",
      "centroid()",
      "valid_at(date, date_from_field=None, date_to_field=None)",
      "valid_during(start_date, end_date, date_from_field=None, date_to_field=None)",
      "collect(limit=None)",
      "collect_grouped(group_by, parent_info=False)",
      "to_df()",
      "to_gdf()",
      "ids()",
      "node(node_type, node_id)",
      "count(group_by=None)",
      "len()",
      "sample(n)",
      "titles()",
      "get_properties(properties)",
      "statistics(property, group_by=None)",
      "calculate(expression, store_as=None)",
      "unique_values(property, store_as=None)",
      "degrees()",
      "shortest_path(source_type, source_id, target_type, target_id, connection_types=None, via_types=None, weight_property=None, timeout_ms=None, direction=None)",
      "shortest_path_length(source_type, source_id, target_type, target_id, weight_property=None, connection_types=None, via_types=None, direction=None, timeout_ms=None)",
      "shortest_path_lengths_batch(node_type, pairs, connection_types=None, via_types=None, direction=None, timeout_ms=None)",
      "shortest_path_lengths_from(source_type, source_id, target_type=None, target_ids=None, connection_types=None, via_types=None, direction=None, max_hops=None, timeout_ms=None)",
      "are_connected(source_type, source_id, target_type, target_id, connection_types=None, via_types=None, direction=None, timeout_ms=None)",
      "all_paths(source_type, source_id, target_type, target_id, max_hops=None, max_results=None, connection_types=None, via_types=None, timeout_ms=None, direction=None)",
      "pagerank(damping_factor=None, connection_types=None, top_k=None, to_df=None)",
      "betweenness_centrality(normalized=None, sample_size=None, connection_types=None, top_k=None)",
      "louvain_communities(weight_property=None, resolution=None, connection_types=None)",
      "connected_components(weak=None, titles_only=None)",
      "set_embedder(model)",
      "embed_texts(node_type, text_column)",
      "search_text(text_column, query, top_k=10, metric=None, returning=None, exact=False)",
      "vector_search(text_column, query_vector, top_k=10, metric=None, returning=None, exact=False)",
      "set_timeseries(node_type, *, resolution, channels=None, units=None, bin_type=None)",
      "add_timeseries(node_type, *, data, fk, time_key, channels, resolution=None, units=None)",
      "timeseries(node_id, channel=None, start=None, end=None)",
      "update(properties, keep_selection=None)",
      "add_nodes(data, node_type, unique_id_field, node_title_field=None, columns=None, column_types=None, timeseries=None, git_sha=None, modified_by=None)",
      "add_connections(data, connection_type, source_type, source_id_field, target_type, target_id_field)",
      "extend(other, conflict_handling='update')",
      "ombrel.from_blueprint(blueprint_path, verbose=False)",
      "ombrel.from_records(spec, on_missing_endpoint='vivify')",
      "export(path, format='graphml')",
      "export_csv(path)",
      "save(path)",
      "ombrel.load(path, storage=None, defer_index_rebuild=None)",
      "union(other)",
      "intersection(other)",
      "difference(other)",
      "create_index(node_type, property)",
      "create_range_index(node_type, property)",
      "create_composite_index(node_type, [prop1, prop2])",
      "begin()",
      "begin_read()",
  };
  return signatures;
}

TEST(FluentOverview, Shape) {
  const std::string text = fluent_overview(HintStyle::Api);
  EXPECT_TRUE(text.starts_with("<fluent_api>\n"));
  EXPECT_TRUE(text.ends_with("</fluent_api>\n"));
  EXPECT_EQ(text.find('\r'), std::string::npos);
  const auto root = xml::read(text);
  ASSERT_TRUE(root.has_value()) << text;
  // The 17 children are one note, 15 groups and one hint. This has to be an assertion that ends
  // the test, because the loop below indexes the children directly.
  ASSERT_EQ(root->children.size(), 17u);
  EXPECT_EQ(root->children.front().name, "note");
  EXPECT_EQ(root->children.front().text,
            "Selection model: most methods return a new KnowledgeGraph with updated selection. Data is materialised "
            "only on retrieval (collect, to_df, etc.).");
  EXPECT_EQ(root->children.back().name, "hint");

  // Group names in document order, each with its number of methods. The sizes add up to 73, the
  // length of the signature list. They are needed beside that list: if expand moved from the end
  // of selection to the start of traversal, the flat sequence would stay the same, and only the
  // sizes 9 and 4 would reveal it.
  const std::pair<std::string, std::size_t> groups[] = {
      {"selection", 9},  {"traversal", 4}, {"spatial", 8},  {"temporal", 2},  {"retrieval", 11},
      {"statistics", 4}, {"algorithms", 10}, {"vectors", 4}, {"timeseries", 3}, {"mutation", 1},
      {"loading", 5},    {"export", 4},    {"set_ops", 3},  {"indexes", 3},   {"transactions", 2},
  };
  std::vector<std::string> signatures;
  for (std::size_t i = 0; i < std::size(groups); ++i) {
    // The offset of one skips the note at index 0, so the groups occupy indexes 1 to 15 and the
    // hint stays at 16.
    const xml::Element& group = root->children[i + 1];
    // Adds the group name to each failure message in this round, since the checks inside the loop
    // look alike for all groups.
    SCOPED_TRACE(groups[i].first);
    EXPECT_EQ(group.name, "group");
    EXPECT_EQ(group.attribute("name"), groups[i].first);
    EXPECT_EQ(group.children.size(), groups[i].second);
    for (const xml::Element& method : group.children) {
      EXPECT_EQ(method.name, "method");
      // The signature must be the only attribute. The description belongs in the element text,
      // which may have any wording but must not be empty.
      EXPECT_EQ(method.attribute_names(), std::vector<std::string>{"sig"});
      EXPECT_FALSE(method.text.empty());
      // Collected across all groups and compared once after the loop, so a failure shows the full
      // sequence with the place where it departs from the expected one.
      signatures.push_back(method.attribute("sig"));
    }
  }
  // An exact comparison of text and order: a renamed parameter, a changed default such as top_k=10
  // or a different spacing in a signature is enough to fail it.
  EXPECT_EQ(signatures, fluent_overview_signatures());
}

TEST(FluentOverview, Surfaces) {
  // The element is called fluent_api, while the argument in the calls is fluent and the
  // command-line option is fluent-topics. These names differ on purpose in the expected text, so a
  // rename in one place should not be copied blindly to the others.
  requests::expect_hint_calls(write_fluent_overview, "fluent_api", "describe(fluent=['traverse','where','spatial',...])",
                              "ombrel describe GRAPH --fluent-topics traverse,where,spatial",
                              "graph_overview(fluent=['traverse','where','spatial',...])");
}

}  // namespace
}  // namespace ombrel::graph::introspection::reference
