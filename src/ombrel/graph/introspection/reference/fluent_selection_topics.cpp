/*
 * Holds six blocks of XML reference text as compile-time constants and gives each a function that
 * appends it to the caller's string. The text goes out byte for byte, with no formatting or
 * escaping on the way, so each literal must already be well-formed XML with its own indentation
 * and final newline. That is what lets blocks be written one after another inside an enclosing
 * element. The functions share no mutable state and can be called in any order; they share a
 * signature so that a lookup table can hold them as interchangeable writers.
 */
#include "ombrel/graph/introspection/reference/fluent_selection_topics.hpp"

#include <string_view>

namespace ombrel::graph::introspection::reference {
namespace {

// The xml delimiter on the raw string is needed: signatures such as sig="where({prop: value})"
// contain a closing parenthesis followed by a quote, which would end a plain raw literal early.
// The text starts right after the opening parenthesis, so the block has no leading blank line, and
// its two-space indent places it one level inside a parent element. Operators are spelled &gt; and
// &lt; because nothing escapes them later; a reader of the parsed XML sees '>=' where the source
// has '&gt;='. In the pagination example, offset(20) then limit(10) asks for entries 21 to 30 in
// name order.
constexpr std::string_view kSelection = R"xml(  <selection>
    <desc>Selecting and filtering nodes by method chaining; every filter method returns a new lazy selection.</desc>
    <methods>
      <m sig="select(node_type, sort=None, limit=None, temporal=None, include_secondary=False)">Starts a selection on a node type; include_secondary=True also includes nodes that carry the type as a secondary label.</m>
      <m sig="where({prop: value})">Exact match, comparison (&gt;, &lt;, &gt;=, &lt;=), string predicates (contains, starts_with, ends_with, regex), in-list, null checks and negated variants (not_in, not_contains).</m>
      <m sig="where_any([{...}, {...}])">OR logic: keeps the nodes matching any of the condition sets.</m>
      <m sig="where_connected(connection_type, direction=None)">Keeps only the nodes that have the connection; direction 'outgoing', 'incoming' or 'any' (the default).</m>
      <m sig="where_orphans(include_orphans=True)">Filters by connectivity: orphans only, or connected nodes only.</m>
      <m sig="sort(sort, ascending=None)">Sorts by a property name, or by a list such as [('a', True), ('b', False)]; ascending applies to the string form (default True).</m>
      <m sig="limit(max_per_group) / offset(n)">Pagination; both count per parent group.</m>
    </methods>
    <examples>
      <ex desc="exact match">graph.select('Person').where({'city': 'Oslo'}).collect()</ex>
      <ex desc="comparison">graph.select('Product').where({'price': {'&gt;=': 100, '&lt;=': 500}}).collect()</ex>
      <ex desc="string search">graph.select('Person').where({'name': {'contains': 'ali'}}).collect()</ex>
      <ex desc="IN list">graph.select('Person').where({'city': {'in': ['Oslo', 'Bergen']}}).collect()</ex>
      <ex desc="null check">graph.select('Person').where({'email': {'is_not_null': True}}).collect()</ex>
      <ex desc="regex">graph.select('Person').where({'name': {'regex': '^A.*'}}).collect()</ex>
      <ex desc="OR logic">graph.select('Person').where_any([{'city': 'Oslo'}, {'age': {'&gt;': 60}}]).collect()</ex>
      <ex desc="pagination">graph.select('Person').sort('name').offset(20).limit(10).collect()</ex>
    </examples>
  </selection>
)xml";

// The examples depend on edge direction: WORKS_AT runs from Person to Company, so starting at
// Company needs direction='incoming' to get back to the people. In the multi-hop example each
// traverse() adds a level, so the chain ends with three: the people, their WORKS_AT targets and
// the LOCATED_IN targets of those. Both directions are written as None here but as 'any' for
// where_connected() in the selection block, so wording cannot be copied between the two unchanged.
// The description sends spatial, semantic and clustering work to compare(), which ties this text
// to the next block.
constexpr std::string_view kTraversal = R"xml(  <traversal>
    <desc>Following edges to navigate the graph; traverse() adds the target nodes as a new hierarchy level. Spatial, semantic and clustering operations belong to compare().</desc>
    <methods>
      <m sig="traverse(connection_type, direction=None, target_type=None, where=None, where_connection=None, sort_target=None, limit=None)">Follows edges; direction 'outgoing', 'incoming', or None for both.</m>
      <m sig="add_properties({Type: [props]})">Enriches leaf nodes with properties of ancestor levels: copy, rename, aggregations (count, sum, mean, min, max, std, collect) and spatial measures (distance, area, perimeter, centroid_lat, centroid_lon).</m>
      <m sig="create_connections(connection_type)">Materialises direct edges from a traversal chain.</m>
    </methods>
    <examples>
      <ex desc="basic outgoing">graph.select('Person').traverse('WORKS_AT').collect()</ex>
      <ex desc="incoming with filter">graph.select('Company').traverse('WORKS_AT', direction='incoming', where={'age': {'&gt;': 30}}).collect()</ex>
      <ex desc="target type filter">graph.select('Well').traverse('OF_FIELD', direction='incoming', target_type='ProductionProfile').collect()</ex>
      <ex desc="multi-hop chain">graph.select('Person').traverse('WORKS_AT').traverse('LOCATED_IN').collect()</ex>
    </examples>
  </traversal>
)xml";

// The second argument of compare() has two documented forms, a bare string such as 'contains' or a
// dict whose 'type' entry picks the method, and the signatures list one line per form. Quotes
// inside them are single because the sig attribute is itself delimited by double quotes. The
// 'threshold' and 'features' keys appear in the examples but not in the signatures, so trimming an
// example also removes the mention of its key. Distances are in metres: 'max_m': 5000 means five
// kilometres.
constexpr std::string_view kCompare = R"xml(  <compare>
    <desc>Comparing the selected nodes against a target type by spatial, semantic or clustering methods; the results are added as a new hierarchy level.</desc>
    <methods>
      <m sig="compare(target_type, 'contains')">Spatial: keeps the targets whose geometry contains the source point.</m>
      <m sig="compare(target_type, 'intersects')">Spatial: keeps the targets whose geometry intersects the source.</m>
      <m sig="compare(target_type, {'type': 'distance', 'max_m': N})">Spatial: keeps the targets within N metres.</m>
      <m sig="compare(target_type, {'type': 'text_score', 'property': 'col', 'metric': 'cosine'|'poincare'})">Semantic: ranks by embedding similarity; cosine by default, 'poincare' for hierarchical data.</m>
      <m sig="compare(target_type, {'type': 'cluster', 'k': N})">Clusters the targets by features (K-means or DBSCAN).</m>
    </methods>
    <examples>
      <ex desc="spatial containment">graph.select('Structure').compare('Well', 'contains').collect()</ex>
      <ex desc="distance">graph.select('Well').compare('Well', {'type': 'distance', 'max_m': 5000}).collect()</ex>
      <ex desc="semantic">graph.select('Doc').compare('Doc', {'type': 'text_score', 'property': 'summary', 'threshold': 0.7}).collect()</ex>
      <ex desc="clustering">graph.select('Well').compare('Well', {'type': 'cluster', 'k': 5, 'features': ['lat', 'lon']}).collect()</ex>
    </examples>
  </compare>
)xml";

// Units and argument order are what a reader can most easily mix up here. near_point() takes
// degrees and near_point_m() metres: at about 111 km per degree, the 0.5 in the first example is
// roughly 55 km north to south, close to the 50000 m of the second, but only about 28 km east to
// west at latitude 59.91, where meridians lie closer together. within_bounds() takes both
// latitudes and then both longitudes, while bounds() lists the two minimums first, so its values
// cannot be passed on in the order shown.
constexpr std::string_view kSelectionSpatial = R"xml(  <spatial>
    <desc>Spatial filtering and aggregation; needs set_spatial() or column_types given to add_nodes().</desc>
    <methods>
      <m sig="set_spatial(node_type, *, location=None, geometry=None, points=None, shapes=None)">Declares a type's spatial fields, keyword-only after node_type: location a (lat_field, lon_field) pair, geometry a WKT field name, points and shapes named-variant maps.</m>
      <m sig="near_point(center_lat, center_lon, max_distance)">Distance in degrees (fast, approximate); about 111 km per degree at the equator.</m>
      <m sig="near_point_m(center_lat, center_lon, max_distance_m)">Geodesic distance in metres (WGS84, Vincenty).</m>
      <m sig="within_bounds(min_lat, max_lat, min_lon, max_lon)">Bounding-box filter.</m>
      <m sig="contains_point(lat, lon)">Point-in-polygon test; needs WKT geometry.</m>
      <m sig="intersects_geometry(query_wkt)">Geometry overlap test.</m>
      <m sig="bounds()">Bounding box of the selection: {min_lat, min_lon, max_lat, max_lon}.</m>
      <m sig="centroid()">Average latitude and longitude: {lat, lon}.</m>
    </methods>
    <examples>
      <ex desc="setup">graph.set_spatial('City', location=('latitude', 'longitude'))</ex>
      <ex desc="near point (degrees)">graph.select('City').near_point(59.91, 10.75, 0.5).collect()</ex>
      <ex desc="near point (meters)">graph.select('City').near_point_m(59.91, 10.75, 50000).collect()</ex>
      <ex desc="bounding box">graph.select('Field').within_bounds(55.0, 65.0, 0.0, 15.0).collect()</ex>
      <ex desc="point in polygon">graph.select('Block').contains_point(60.5, 4.2).collect()</ex>
    </examples>
  </spatial>
)xml";

// The two filters differ in what they ask of a node's validity period. A licence valid from
// 2019-06-01 to 2020-03-01 overlaps the 2020 range of the second example, though it starts before
// that range, but it is not valid at 2020-06-15, the date of the first. The last example shows
// that custom property names are given per call, through date_from_field and date_to_field.
constexpr std::string_view kSelectionTemporal = R"xml(  <temporal>
    <desc>Temporal validity filtering; the nodes need valid_from and valid_to date properties, or custom-named ones.</desc>
    <methods>
      <m sig="valid_at(date, date_from_field=None, date_to_field=None)">Keeps the nodes valid at a date; the date is a 'YYYY-MM-DD' string or a datetime.</m>
      <m sig="valid_during(start_date, end_date, date_from_field=None, date_to_field=None)">Keeps the nodes whose validity overlaps a date range.</m>
    </methods>
    <examples>
      <ex desc="point in time">graph.select('Licence').valid_at('2020-06-15').collect()</ex>
      <ex desc="range overlap">graph.select('Licence').valid_during('2020-01-01', '2020-12-31').collect()</ex>
      <ex desc="custom columns">graph.select('Contract').valid_at('2023-01-01', date_from_field='start_date', date_to_field='end_date').collect()</ex>
    </examples>
  </temporal>
)xml";

// This block complements the lazy selectors of the others, whose chains mostly end in collect().
// Not every entry needs a selection: node() is called on the graph itself with a type and an id.
// exists() is mentioned only in the existence check example, so that line is its sole description
// here.
constexpr std::string_view kRetrieval = R"xml(  <retrieval>
    <desc>Materialising the selected nodes; most selectors are lazy, and these methods trigger the retrieval.</desc>
    <methods>
      <m sig="collect(limit=None)">A flat ResultView: iterable, indexable, with .to_list() and .to_df().</m>
      <m sig="collect_grouped(group_by, parent_info=False)">Nodes grouped by parent type, as a dict.</m>
      <m sig="to_df()">A pandas DataFrame with every property as a column.</m>
      <m sig="to_gdf()">A GeoDataFrame with a geometry column; needs the spatial configuration.</m>
      <m sig="ids()">Lightweight: id, type and title only.</m>
      <m sig="node(node_type, node_id)">Constant-time single-node lookup; a dict or None.</m>
      <m sig="count(group_by=None)">Count, optionally grouped by a property.</m>
      <m sig="len()">Constant-time selection size.</m>
      <m sig="sample(n)">n random nodes as a ResultView.</m>
      <m sig="titles()">A list of titles.</m>
      <m sig="get_properties(properties)">Chosen properties as tuples.</m>
    </methods>
    <examples>
      <ex desc="collect all">results = graph.select('Person').where({'city': 'Oslo'}).collect()</ex>
      <ex desc="to dataframe">df = graph.select('Person').to_df()</ex>
      <ex desc="single lookup">graph.node('Person', 42)</ex>
      <ex desc="existence check">if graph.exists('Person', 42): print('found')</ex>
      <ex desc="count by group">graph.select('Person').count(group_by='city')</ex>
      <ex desc="random sample">graph.select('Person').sample(5)</ex>
    </examples>
  </retrieval>
)xml";

}  // namespace

// These writers append and never clear, so text already in the string stays in front. Each copies
// its whole block, and the constants remain private to this source file.
void write_fluent_topic_selection(std::string& out) { out += kSelection; }
void write_fluent_topic_traversal(std::string& out) { out += kTraversal; }
void write_fluent_topic_compare(std::string& out) { out += kCompare; }
// The constant's name differs from the element it holds: the text opens with <spatial>, and the
// temporal constant below likewise opens with <temporal>.
void write_fluent_topic_spatial(std::string& out) { out += kSelectionSpatial; }
void write_fluent_topic_temporal(std::string& out) { out += kSelectionTemporal; }
void write_fluent_topic_retrieval(std::string& out) { out += kRetrieval; }

}  // namespace ombrel::graph::introspection::reference
