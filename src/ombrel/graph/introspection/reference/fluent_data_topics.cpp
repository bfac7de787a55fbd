/*
 * Holds reference text for the parts of the fluent API that change, move, index, combine or
 * inspect graph data, and appends one stored XML element per call. The elements carry no root of
 * their own and are indented as children, so whoever calls the writers must supply the enclosing
 * tags. The text goes out exactly as stored, with no escaping step, so it must already be valid
 * XML. Some blocks lean on each other, such as deferred index loading in the export and index
 * topics, and should be edited together.
 */
#include "ombrel/graph/introspection/reference/fluent_data_topics.hpp"

#include <string_view>

namespace ombrel::graph::introspection::reference {
namespace {

// The remark on conflict_handling ties this block to the loading topic, where add_nodes() lists
// that argument. If update() ever accepts it, the remark has to go. The signature is also repeated
// in the overview's mutation group.
constexpr std::string_view kMutation = R"xml(  <mutation>
    <desc>Updating properties of the selected nodes.</desc>
    <methods>
      <m sig="update(properties, keep_selection=None)">Batch property update from a {prop: value} dict; existing values are overwritten. There is no conflict_handling here: that argument belongs to add_nodes().</m>
    </methods>
    <examples>
      <ex desc="set property">graph.select('Person').where({'city': 'Oslo'}).update({'country': 'Norway'})</ex>
      <ex desc="keep the selection">graph.select('Person').update({'status': 'active'}, keep_selection=True)</ex>
    </examples>
  </mutation>
)xml";

// The on_invalid modes differ in what gets written: of three rows with one unusable, 'warn' loads
// two and warns, 'skip' loads two silently and 'error' loads none. The dots in
// replace_connections() stand for the remaining arguments of add_connections(), so editing that
// signature changes both entries. In the query example data is None, and the RETURN aliases
// play_id and area_id are the very names passed as source_id_field and target_id_field; renaming
// one side alone would break the example.
constexpr std::string_view kLoading = R"xml(  <loading>
    <desc>Loading nodes and connections from DataFrames or blueprint files.</desc>
    <methods>
      <m sig="add_nodes(data, node_type, unique_id_field, node_title_field=None, columns=None, conflict_handling=None, column_types=None, timeseries=None, labels=None, git_sha=None, modified_by=None, on_invalid='warn')">Loads nodes; conflict_handling 'update', 'replace', 'skip', 'preserve' or 'sum'; on_invalid 'warn' (the default: skip unusable rows and warn), 'error' (refuse the whole call, nothing written) or 'skip' (silent). Provenance is stamped on auto_timestamp types. A type's unique_id_field and node_title_field are fixed once it has nodes; naming a different one raises and writes nothing.</m>
      <m sig="add_connections(data, connection_type, source_type, source_id_field, target_type, target_id_field, columns=None, skip_columns=None, conflict_handling=None, query=None, extra_properties=None, git_sha=None, modified_by=None, on_invalid='warn')">Loads edges from a DataFrame or from a read query; on_invalid governs rows with a null endpoint id, as for add_nodes; provenance is stamped on auto_timestamp edge types.</m>
      <m sig="replace_connections(data, connection_type, source_type, source_id_field, target_type, target_id_field, ...)">Atomic edge upsert: prunes each source node's existing edges of connection_type, then adds the input's; the same arguments as add_connections; re-syncs a derived edge set idempotently.</m>
      <m sig="add_nodes_bulk(nodes, git_sha=None, modified_by=None)">Bulk-loads several node types, with optional provenance.</m>
      <m sig="add_connections_bulk(connections, git_sha=None, modified_by=None)">Bulk-loads several connection types, with optional provenance.</m>
      <m sig="ombrel.from_blueprint(blueprint_path, verbose=False)">Builds a graph from a JSON blueprint plus CSV files.</m>
      <m sig="ombrel.from_records(spec, on_missing_endpoint='vivify')">Builds a graph from inline JSON records; missing endpoints 'vivify', 'drop' or 'error' (atomic).</m>
    </methods>
    <examples>
      <ex desc="basic nodes">graph.add_nodes(df, 'Person', 'id', 'name')</ex>
      <ex desc="with spatial">graph.add_nodes(df, 'City', 'id', 'name', column_types={'lat': 'location.lat', 'lon': 'location.lon'})</ex>
      <ex desc="edges">graph.add_connections(df, 'WORKS_AT', 'Person', 'person_id', 'Company', 'company_id')</ex>
      <ex desc="edges from query">graph.add_connections(None, 'ENCLOSES', 'Play', 'play_id', 'Area', 'area_id', query='MATCH (p:Play), (a:Area) WHERE contains(p, a) RETURN DISTINCT p.id AS play_id, a.id AS area_id')</ex>
      <ex desc="blueprint">graph = ombrel.from_blueprint('blueprint.json', verbose=True)</ex>
    </examples>
  </loading>
)xml";

// The defaults differ on purpose of use: export() writes 'graphml' while export_string() returns
// 'json', and 'csv' works only with files because it yields a directory tree. The roundtrip
// example depends on export_csv('output/') placing blueprint.json inside that directory. Calls
// prefixed with ombrel belong to the module and return a new graph rather than acting on an
// existing one. The .omb format version is also named in the overview.
constexpr std::string_view kExport = R"xml(  <export>
    <desc>Exporting graph data and persisting it to disk.</desc>
    <methods>
      <m sig="export(path, format='graphml')">Exports as 'graphml', 'gexf', 'json' (D3) or 'csv'.</m>
      <m sig="export_string(format='json')">Exports to a string, with no file; 'csv' is file-only.</m>
      <m sig="export_csv(path)">A CSV directory tree plus blueprint.json, which round-trips with from_blueprint.</m>
      <m sig="save(path)">Binary .omb v6 file (columnar, supports larger-than-memory loading).</m>
      <m sig="ombrel.load(path, storage=None, defer_index_rebuild=None)">Restores a .omb file; defer_index_rebuild=True records the declared indexes instead of building them (much less memory; the first write pays for the build).</m>
    </methods>
    <examples>
      <ex desc="graphml">graph.export('graph.graphml')</ex>
      <ex desc="csv roundtrip">graph.export_csv('output/'); copy = ombrel.from_blueprint('output/blueprint.json')</ex>
      <ex desc="binary">graph.save('graph.omb'); graph = ombrel.load('graph.omb')</ex>
    </examples>
  </export>
)xml";

// Comparison signs are written as entities because a bare less-than sign would start a tag. A
// signature with slashes documents several methods in one entry, so the number of entries is not
// the number of methods. The DEFERRED state is the visible result of defer_index_rebuild=True in
// the export topic. Text indexes follow their own rule: new or changed text is found only after
// build_text_index() is called again.
constexpr std::string_view kIndexes = R"xml(  <indexes>
    <desc>Property indexes for faster lookups; type indices are automatic.</desc>
    <methods>
      <m sig="create_index(node_type, property)">Equality index for exact-match lookup; reports serves_lookups=false with a reason for an index that no query reads, notably on a structurally resolved name (name, type, node_type, label), which holds stored values only.</m>
      <m sig="create_range_index(node_type, property)">B-tree index for range queries (&gt;, &lt;, &gt;=, &lt;=).</m>
      <m sig="create_composite_index(node_type, [prop1, prop2, ...])">Multi-property index.</m>
      <m sig="drop_index(node_type, property) / drop_range_index / drop_composite_index">Removes indexes.</m>
      <m sig="list_indexes() / list_composite_indexes()">The declared indexes, each with state ONLINE or DEFERRED (declared by a deferred load, not yet built) and serves_lookups (false when queries do not read it).</m>
      <m sig="index_stats(node_type, property)">Index metadata and hit count.</m>
      <m sig="build_text_index(node_type, property)">BM25 lexical index over text, or over lists of strings and nulls, a list forming one document; opt-in and explicit: rebuilt by calling again after writes; deletes prune it, vacuum drops it.</m>
      <m sig="drop_text_index(node_type, property) / has_text_index">Removes or probes a text index.</m>
    </methods>
    <examples>
      <ex desc="equality">graph.create_index('Person', 'email')</ex>
      <ex desc="range">graph.create_range_index('Product', 'price')</ex>
      <ex desc="composite">graph.create_composite_index('Person', ['city', 'age'])</ex>
    </examples>
  </indexes>
)xml";

// With selections {1, 2, 3} and {3, 4}, union gives 1 to 4, intersection 3, difference 1 and 2,
// and symmetric_difference 1, 2 and 4. Only difference depends on which selection comes first. The
// entity in the union example reads as {'<': 25} once the XML is parsed.
constexpr std::string_view kSetOps = R"xml(  <set_ops>
    <desc>Combining selections by set logic.</desc>
    <methods>
      <m sig="union(other)">Nodes in either selection.</m>
      <m sig="intersection(other)">Nodes in both selections.</m>
      <m sig="difference(other)">Nodes in the first selection but not the second.</m>
      <m sig="symmetric_difference(other)">Nodes in exactly one selection.</m>
    </methods>
    <examples>
      <ex desc="union">graph.select('Person').where({'city': 'Oslo'}).union(graph.select('Person').where({'age': {'&lt;': 25}}))</ex>
      <ex desc="intersection">oslo.intersection(adults)</ex>
    </examples>
  </set_ops>
)xml";

// Only edges with both ends selected are extracted: selecting nodes 1 and 2 from the chain 1-2-3
// keeps edge 1-2 and loses 2-3. subgraph_stats() gives the counts beforehand without building the
// new graph.
constexpr std::string_view kSubgraph = R"xml(  <subgraph>
    <desc>Extracting a subset of the graph into a new, independent KnowledgeGraph.</desc>
    <methods>
      <m sig="to_subgraph()">The selected nodes and the edges between them, as a new graph.</m>
      <m sig="subgraph_stats()">Preview of an extraction: node and edge counts, without materialising.</m>
    </methods>
    <examples>
      <ex desc="extract">sub = graph.select('Person').where({'city': 'Oslo'}).to_subgraph()</ex>
      <ex desc="preview">graph.select('Person').subgraph_stats()</ex>
    </examples>
  </subgraph>
)xml";

// define_schema() merges by type: with Person and City declared, a call naming only Person
// replaces Person's declaration and keeps City's, whereas replace=True also withdraws City's
// constraints. The entry for verify_unique_constraints() names the load paths that bypass
// enforcement, so it must follow any change in which loaders check uniqueness.
constexpr std::string_view kSchema = R"xml(  <schema>
    <desc>Inspecting and enforcing the graph schema.</desc>
    <methods>
      <m sig="schema()">Full schema dict: node types, connections, indexes, counts.</m>
      <m sig="schema_text()">Human-readable schema summary.</m>
      <m sig="properties(node_type)">Per-property statistics: type, non_null, unique, samples.</m>
      <m sig="connection_types()">All connection types with their counts and endpoints.</m>
      <m sig="describe(types=['...'])">XML description optimised for agents, for chosen types.</m>
      <m sig="define_schema(schema_dict, replace=False)">Enforces schema constraints, merged per node or connection type: a type the call names takes the new declaration, a type it omits keeps its own; replace=True makes the incoming schema the whole schema and withdraws the constraints of every omitted type; unknown keys are rejected.</m>
      <m sig="verify_unique_constraints()">Re-scans the stored data for UNIQUE and primary_key violations and returns one dict per violated constraint: the audit for paths that bypass enforcement (the N-Triples loader and embedding carry); general RDF loading needs a fresh bootstrap graph.</m>
    </methods>
    <examples>
      <ex desc="full schema">graph.schema()</ex>
      <ex desc="text overview">print(graph.schema_text())</ex>
      <ex desc="property detail">graph.properties('Person')</ex>
    </examples>
  </schema>
)xml";

// The examples put the body after the colon on the same line, which Python allows for a simple
// statement and which keeps each example on one line. Rollback depends on using the transaction as
// a context manager: when an error leaves the with block, writes made earlier in it are undone as
// well.
constexpr std::string_view kTransactions = R"xml(  <transactions>
    <desc>Transactional access with automatic rollback on error.</desc>
    <methods>
      <m sig="begin()">Read-write transaction, used as a context manager.</m>
      <m sig="begin_read()">Read-only transaction at constant cost, with no copy, used as a context manager.</m>
      <m sig="tx.cypher(query, git_sha=None, modified_by=None)">Executes a query in the transaction; provenance applies to opted-in writes.</m>
    </methods>
    <examples>
      <ex desc="read-write">with graph.begin() as tx: tx.cypher('MATCH (p:Person) SET p.verified = true')</ex>
      <ex desc="read-only">with graph.begin_read() as ro: count = len(ro.select('Person'))</ex>
    </examples>
  </transactions>
)xml";

}  // namespace

// Each writer pairs with the constant of the same topic. A new topic needs a constant, a writer
// here, its declaration in the header and an entry in the sorted name table that the lookup
// searches; without that entry the block cannot be requested by name.
void write_fluent_topic_mutation(std::string& out) { out += kMutation; }
void write_fluent_topic_loading(std::string& out) { out += kLoading; }
void write_fluent_topic_export(std::string& out) { out += kExport; }
void write_fluent_topic_indexes(std::string& out) { out += kIndexes; }
void write_fluent_topic_set_ops(std::string& out) { out += kSetOps; }
void write_fluent_topic_subgraph(std::string& out) { out += kSubgraph; }
void write_fluent_topic_schema(std::string& out) { out += kSchema; }
void write_fluent_topic_transactions(std::string& out) { out += kTransactions; }

}  // namespace ombrel::graph::introspection::reference
