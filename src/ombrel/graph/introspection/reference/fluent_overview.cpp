/*
 * Builds the full fluent API overview, the text given when no topic is named. Three constant
 * fragments are joined in a fixed order, followed by a hint and the closing root tag. Only the
 * first fragment opens the root and none closes it, so the fragments are not usable alone. Unlike
 * the topic blocks, which use an element per topic with short m entries and examples, the overview
 * uses named group elements with method entries and gives no examples. Many entries restate a
 * topic block in shorter form, so signatures, defaults and argument order have to be kept in step
 * with those blocks.
 */
#include <string>
#include <string_view>

#include "ombrel/graph/introspection/reference/detail/hint_line.hpp"
#include "ombrel/graph/introspection/reference/query_reference.hpp"

namespace ombrel::graph::introspection::reference {
namespace {

// Opens fluent_api and leaves it open for the later fragments; its last line closes only the
// statistics group. Limits count per parent group, not in total: after a traversal from two
// parents with five targets each, limit(2) keeps up to four nodes. In sort(), the list form
// carries its own direction per property, so [('a', True), ('b', False)] sorts a upwards and b
// downwards, and ascending matters only for the string form. The spatial entries must keep their
// units and order: near_point() measures in degrees, near_point_m() in metres, and within_bounds()
// takes both latitudes before both longitudes.
constexpr std::string_view kSelectionGroups = R"xml(<fluent_api>
  <note>Selection model: most methods return a new KnowledgeGraph with updated selection. Data is materialised only on retrieval (collect, to_df, etc.).</note>
  <group name="selection">
    <method sig="select(node_type, sort=None, limit=None, temporal=None, include_secondary=False)">Selects all nodes of a type; include_secondary=True also selects nodes that carry the type as a secondary label. Returns a lazy selection.</method>
    <method sig="where({prop: value})">Property filter: exact value, comparison (&gt;, &lt;, &gt;=, &lt;=), string tests (contains, starts_with, ends_with, regex), in, is_null, is_not_null and negated variants.</method>
    <method sig="where_any([{...}, {...}])">OR across condition sets.</method>
    <method sig="where_connected(connection_type, direction=None)">Keeps nodes that have the given connection; direction 'outgoing', 'incoming' or 'any' (the default).</method>
    <method sig="where_orphans(include_orphans=True)">Filters by connectivity: orphans only, or connected nodes only.</method>
    <method sig="sort(sort, ascending=None)">sort is a property name or a list such as [('a', True), ('b', False)]; ascending applies to the string form (default True).</method>
    <method sig="limit(max_per_group)">Keeps at most this many nodes per parent group.</method>
    <method sig="offset(n)">Skips the first n nodes per parent group (pagination).</method>
    <method sig="expand(hops=1)">Breadth-first expansion: includes all nodes within n hops.</method>
  </group>
  <group name="traversal">
    <method sig="traverse(connection_type, direction=None, target_type=None, where=None, where_connection=None, sort_target=None, limit=None)">Follows edges; the target nodes become a new selection level.</method>
    <method sig="compare(target_type, method, filter=None, sort=None, limit=None)">Spatial, semantic or clustering comparison against a target type.</method>
    <method sig="add_properties({Type: [props]})">Enriches leaf nodes with properties of ancestor levels (copy, rename, aggregate, spatial).</method>
    <method sig="create_connections(connection_type)">Materialises direct edges from the traversal chain.</method>
  </group>
  <group name="spatial">
    <method sig="set_spatial(node_type, *, location=None, geometry=None, points=None, shapes=None)">Declares a type's spatial fields, keyword-only after node_type: location is a (lat_field, lon_field) pair, geometry a WKT field name, points and shapes are named-variant maps.</method>
    <method sig="near_point(center_lat, center_lon, max_distance)">Distance filter in degrees (fast, approximate).</method>
    <method sig="near_point_m(center_lat, center_lon, max_distance_m)">Geodesic distance filter in metres (WGS84).</method>
    <method sig="within_bounds(min_lat, max_lat, min_lon, max_lon)">Bounding-box filter.</method>
    <method sig="contains_point(lat, lon)">Point-in-polygon test; needs WKT geometry.</method>
    <method sig="intersects_geometry(query_wkt)">Geometry overlap test.</method>
    <method sig="bounds()">Geographic bounding box of the selection.</method>
    <method sig="centroid()">Average latitude and longitude of the selection.</method>
  </group>
  <group name="temporal">
    <method sig="valid_at(date, date_from_field=None, date_to_field=None)">Point-in-time filter: nodes valid at a date.</method>
    <method sig="valid_during(start_date, end_date, date_from_field=None, date_to_field=None)">Range-overlap filter: nodes valid during a period.</method>
  </group>
  <group name="retrieval">
    <method sig="collect(limit=None)">Materialises the selection as a flat ResultView.</method>
    <method sig="collect_grouped(group_by, parent_info=False)">Nodes grouped by parent type, as a dict.</method>
    <method sig="to_df()">The selection as a pandas DataFrame.</method>
    <method sig="to_gdf()">A GeoDataFrame; needs WKT geometry.</method>
    <method sig="ids()">Lightweight: id, type and title only.</method>
    <method sig="node(node_type, node_id)">Constant-time lookup by type and id; a dict or None.</method>
    <method sig="count(group_by=None)">Node count, optionally grouped by a property.</method>
    <method sig="len()">Constant-time count of the selection.</method>
    <method sig="sample(n)">Random sample as a ResultView.</method>
    <method sig="titles()">Titles only.</method>
    <method sig="get_properties(properties)">Chosen properties as a list of tuples.</method>
  </group>
  <group name="statistics">
    <method sig="statistics(property, group_by=None)">Count, mean, std, min, max and sum.</method>
    <method sig="calculate(expression, store_as=None)">Arithmetic on properties; store_as saves the result as a new property.</method>
    <method sig="unique_values(property, store_as=None)">Distinct values of a property.</method>
    <method sig="degrees()">Degree per node keyed by title, with no per-connection-type filter; duplicate titles raise, and degree_centrality() gives a per-node ResultView.</method>
  </group>
)xml";

// Starts at group level because it is appended after the selection fragment, inside the root that
// fragment opened. The path entries keep two roles apart: types beside ids name where ids are
// looked up, while via_types restricts the walk. So in shortest_path_lengths_from(),
// target_type='Person' limits which reached nodes are reported, yet the route may still cross
// other types. In the batch form one node_type serves both ids, so the pair (1, 2) with 'Person'
// means Person 1 and Person 2. The equivalence stated for are_connected() holds only when both
// calls get the same filters and direction.
constexpr std::string_view kAnalysisGroups = R"xml(  <group name="algorithms">
    <method sig="shortest_path(source_type, source_id, target_type, target_id, connection_types=None, via_types=None, weight_property=None, timeout_ms=None, direction=None)">Full path with node details; source_type and target_type name the id namespace, not a traversal restriction (via_types restricts).</method>
    <method sig="shortest_path_length(source_type, source_id, target_type, target_id, weight_property=None, connection_types=None, via_types=None, direction=None, timeout_ms=None)">Hop count only; the same filters and direction as shortest_path().</method>
    <method sig="shortest_path_lengths_batch(node_type, pairs, connection_types=None, via_types=None, direction=None, timeout_ms=None)">Many distances at once over one shared adjacency; node_type is the id namespace of both ids of every pair.</method>
    <method sig="shortest_path_lengths_from(source_type, source_id, target_type=None, target_ids=None, connection_types=None, via_types=None, direction=None, max_hops=None, timeout_ms=None)">One source to many targets in a single breadth-first search; needs one of target_ids, target_type, max_hops. target_type filters the result and names the id space; via_types restricts the walk.</method>
    <method sig="are_connected(source_type, source_id, target_type, target_id, connection_types=None, via_types=None, direction=None, timeout_ms=None)">Boolean reachability: true exactly when shortest_path_length() returns a distance.</method>
    <method sig="all_paths(source_type, source_id, target_type, target_id, max_hops=None, max_results=None, connection_types=None, via_types=None, timeout_ms=None, direction=None)">Enumerates all paths; max_hops defaults to 5.</method>
    <method sig="pagerank(damping_factor=None, connection_types=None, top_k=None, to_df=None)">PageRank; damping_factor defaults to 0.85.</method>
    <method sig="betweenness_centrality(normalized=None, sample_size=None, connection_types=None, top_k=None)">Betweenness centrality.</method>
    <method sig="louvain_communities(weight_property=None, resolution=None, connection_types=None)">Louvain community detection; resolution defaults to 1.0.</method>
    <method sig="connected_components(weak=None, titles_only=None)">Connected components; weak defaults to True.</method>
  </group>
  <group name="vectors">
    <method sig="set_embedder(model)">Registers the embedding model for text search.</method>
    <method sig="embed_texts(node_type, text_column)">Computes and stores embeddings of a text column.</method>
    <method sig="search_text(text_column, query, top_k=10, metric=None, returning=None, exact=False)">Semantic text search that embeds the query itself; note the order: the column first, then the query string.</method>
    <method sig="vector_search(text_column, query_vector, top_k=10, metric=None, returning=None, exact=False)">Search with a precomputed query vector.</method>
  </group>
  <group name="timeseries">
    <method sig="set_timeseries(node_type, *, resolution, channels=None, units=None, bin_type=None)">Declares a type's timeseries schema; everything after node_type is keyword-only.</method>
    <method sig="add_timeseries(node_type, *, data, fk, time_key, channels, resolution=None, units=None)">Bulk-loads timeseries from a DataFrame; keyword-only after node_type.</method>
    <method sig="timeseries(node_id, channel=None, start=None, end=None)">One node's timeseries, all channels or one.</method>
  </group>
)xml";

// Ends with a closed group but not a closed root, since the hint line still has to go inside.
// Entries here may be shorter than in the topics: add_connections() stops at target_id_field,
// while the loading topic lists its optional arguments. extend() has its description in this group
// and not in the loading block, so its rules are maintained here. Its edge identity is type,
// source and target: if both graphs hold a KNOWS edge from 1 to 2, the merged graph holds one,
// whereas edges of another type between the same nodes stay separate.
constexpr std::string_view kDataGroups = R"xml(  <group name="mutation">
    <method sig="update(properties, keep_selection=None)">Batch property update of the selected nodes; properties is a {prop: value} dict.</method>
  </group>
  <group name="loading">
    <method sig="add_nodes(data, node_type, unique_id_field, node_title_field=None, columns=None, column_types=None, timeseries=None, git_sha=None, modified_by=None)">Loads nodes from a DataFrame, with optional write provenance.</method>
    <method sig="add_connections(data, connection_type, source_type, source_id_field, target_type, target_id_field)">Loads edges from a DataFrame.</method>
    <method sig="extend(other, conflict_handling='update')">Merges another in-memory KnowledgeGraph into this one in place: node identity is (type, id), secondary labels are united, edges are de-duplicated on (type, source, target); returns a report dict.</method>
    <method sig="ombrel.from_blueprint(blueprint_path, verbose=False)">Builds a graph from a JSON blueprint plus CSV files.</method>
    <method sig="ombrel.from_records(spec, on_missing_endpoint='vivify')">Builds a graph from inline JSON records; the endpoint policy is vivify, drop, or an atomic error.</method>
  </group>
  <group name="export">
    <method sig="export(path, format='graphml')">Exports as GraphML, GEXF, JSON (D3) or CSV.</method>
    <method sig="export_csv(path)">CSV tree plus blueprint.json, which round-trips with from_blueprint.</method>
    <method sig="save(path)">Binary .omb v6 file (columnar, supports larger-than-memory loading).</method>
    <method sig="ombrel.load(path, storage=None, defer_index_rebuild=None)">Restores a .omb file; defer_index_rebuild=True records the declared indexes instead of building them (much less memory; the first write pays for the build).</method>
  </group>
  <group name="set_ops">
    <method sig="union(other)">Nodes in either selection.</method>
    <method sig="intersection(other)">Nodes in both selections.</method>
    <method sig="difference(other)">Nodes in the first but not the second.</method>
  </group>
  <group name="indexes">
    <method sig="create_index(node_type, property)">Equality index for fast lookup.</method>
    <method sig="create_range_index(node_type, property)">B-tree for range queries.</method>
    <method sig="create_composite_index(node_type, [prop1, prop2])">Multi-column index.</method>
  </group>
  <group name="transactions">
    <method sig="begin()">Read-write transaction, used as a context manager.</method>
    <method sig="begin_read()">Read-only transaction at constant cost, used as a context manager.</method>
  </group>
)xml";

}  // namespace

// Writes the root tags itself because write_topic_list() adds none when the topic list is empty;
// it hands the whole output over to the catalogue's overview. Nothing is cleared, so earlier
// content of out stays in front. The style affects only the hint, and the groups are the same for
// all callers.
void write_fluent_overview(std::string& out, HintStyle style) {
  // The order of these appends is part of the document's structure: the selection fragment must
  // come first because it holds the opening root tag. The other two could change places without
  // breaking the XML, but the order of groups the reader sees would change.
  out += kSelectionGroups;
  out += kAnalysisGroups;
  out += kDataGroups;
  // The same three topics are given in two spellings, a Python list for the keyword forms and a
  // comma-separated value for the command line, and style decides which is used. Both should name
  // topics that the lookup accepts, since a reader who copies the hint with an unknown name gets
  // an error instead of a block. Change the two strings together.
  detail::append_hint_line(out, style, "fluent=['traverse','where','spatial',...]",
                           "--fluent-topics traverse,where,spatial");
  // Closes the root opened at the start of kSelectionGroups. It must come after the hint, which is
  // a child element; written earlier, it would leave the hint outside the root and the result
  // would no longer be a single XML element.
  out += "</fluent_api>\n";
}

}  // namespace ombrel::graph::introspection::reference
