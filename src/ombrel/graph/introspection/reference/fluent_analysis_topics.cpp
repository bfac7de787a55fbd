/*
 * Holds reference text for the analysis side of the fluent API as constant XML fragments and
 * appends a chosen one to the caller's string. Each fragment is a complete element indented by two
 * spaces and ended by a newline, so fragments can follow one another inside a root element written
 * elsewhere. The writers share no changeable state and can be called in any order. Several
 * signatures and defaults given here are repeated in the fluent overview, so a change to such a
 * method has to be made in both texts.
 */
#include "ombrel/graph/introspection/reference/fluent_analysis_topics.hpp"

#include <string_view>

namespace ombrel::graph::introspection::reference {
namespace {

// The xml delimiter of the raw string is needed: signatures such as sig="degrees()" contain a
// parenthesis followed by a quote, which would end a plain raw string early. The text starts right
// after the opening parenthesis, so the first line keeps its indentation and no blank line comes
// before it. The rule on duplicate titles follows from keying degrees() by title: two nodes both
// titled 'Alex' would compete for one key, so the text sends such callers to degree_centrality().
// The four signatures also stand in the overview's statistics group.
constexpr std::string_view kStatistics = R"xml(  <statistics>
    <desc>Descriptive statistics, calculations and aggregations on the selected nodes.</desc>
    <methods>
      <m sig="statistics(property, group_by=None)">Count, mean, std, min, max and sum of a numeric property.</m>
      <m sig="calculate(expression, store_as=None)">Arithmetic expression on properties; store_as persists the result.</m>
      <m sig="unique_values(property, store_as=None)">Distinct values of a property.</m>
      <m sig="degrees()">Total degree per node keyed by title, with no per-connection-type filter; duplicate titles raise, and degree_centrality() gives a per-node ResultView.</m>
    </methods>
    <examples>
      <ex desc="basic stats">graph.select('Product').statistics('price')</ex>
      <ex desc="grouped stats">graph.select('Product').statistics('price', group_by='category')</ex>
      <ex desc="calculate">graph.select('Product').calculate('price * quantity', store_as='revenue')</ex>
      <ex desc="unique">graph.select('Person').unique_values('city')</ex>
    </examples>
  </statistics>
)xml";

// Argument order differs between these methods, so signatures must not be copied from one to
// another: after target_id, shortest_path() takes connection_types first, while
// shortest_path_length() takes weight_property first. The examples therefore pass filters by name.
// The types beside the ids only say where an id is looked up: a path from Person 1 to Person 42
// may run through a City unless via_types=['Person'] is given. For shortest_path_lengths_from(),
// an unreachable id listed in target_ids comes back as None, whereas in discovery mode it is
// simply absent.
constexpr std::string_view kAlgorithms = R"xml(  <algorithms>
    <desc>Paths, centrality and community detection. Every path method is undirected by default; direction='outgoing', 'incoming' or 'any' asks for a one-way search. source_type and target_type name the id namespace (the type in which the id is looked up) and never restrict the traversal; via_types limits the node types a path may pass through, connection_types the edge types.</desc>
    <methods>
      <m sig="shortest_path(source_type, source_id, target_type, target_id, connection_types=None, via_types=None, weight_property=None, timeout_ms=None, direction=None)">Full path with node details; connection_types restricts the edge types, via_types the intermediate node types, direction the edge orientation; weight_property switches from breadth-first search to Dijkstra and honours all three.</m>
      <m sig="shortest_path_length(source_type, source_id, target_type, target_id, weight_property=None, connection_types=None, via_types=None, direction=None, timeout_ms=None)">Hop count only (an integer; a float when weighted); the same filters and direction as shortest_path().</m>
      <m sig="shortest_path_ids(source_type, source_id, target_type, target_id, connection_types=None, via_types=None, timeout_ms=None, direction=None)">The path as a list of node ids.</m>
      <m sig="shortest_path_indices(source_type, source_id, target_type, target_id, connection_types=None, via_types=None, timeout_ms=None, direction=None)">The path as raw graph indices, the fastest form (no node lookup).</m>
      <m sig="shortest_path_lengths_batch(node_type, pairs, connection_types=None, via_types=None, direction=None, timeout_ms=None)">Distances for many (source_id, target_id) pairs at once, over one shared adjacency.</m>
      <m sig="shortest_path_lengths_from(source_type, source_id, target_type=None, target_ids=None, connection_types=None, via_types=None, direction=None, max_hops=None, timeout_ms=None)">Distances from one source to many targets in one breadth-first search, as {id: hops} (id -> hops). Bounded by target_ids (an answer per requested id, None where unreachable), target_type (only reached nodes of that type) or max_hops; an unbounded one-to-all request is refused; in discovery mode an absent id means unreachable.</m>
      <m sig="are_connected(source_type, source_id, target_type, target_id, connection_types=None, via_types=None, direction=None, timeout_ms=None)">Boolean reachability under the same filters.</m>
      <m sig="all_paths(source_type, source_id, target_type, target_id, max_hops=None, max_results=None, connection_types=None, via_types=None, timeout_ms=None, direction=None)">All paths up to max_hops (default 5); max_results caps their number.</m>
      <m sig="pagerank(damping_factor=None, max_iterations=None, connection_types=None, top_k=None, to_df=None)">PageRank as a ResultView; damping_factor defaults to 0.85.</m>
      <m sig="betweenness_centrality(normalized=None, sample_size=None, connection_types=None, top_k=None, to_df=None)">Betweenness centrality as a ResultView.</m>
      <m sig="degree_centrality(normalized=None, connection_types=None, top_k=None, to_df=None)">Degree centrality as a ResultView.</m>
      <m sig="closeness_centrality(normalized=None, sample_size=None, connection_types=None, top_k=None, to_df=None)">Closeness centrality as a ResultView.</m>
      <m sig="louvain_communities(weight_property=None, resolution=None, connection_types=None, timeout_ms=None)">Community detection: a dict with communities, modularity and num_communities; resolution defaults to 1.0.</m>
      <m sig="label_propagation(max_iterations=None, connection_types=None, timeout_ms=None)">Label-propagation communities as a dict; max_iterations defaults to 100.</m>
      <m sig="connected_components(weak=None, titles_only=None)">A list of components; weak defaults to True.</m>
    </methods>
    <examples>
      <ex desc="shortest path">graph.shortest_path('Person', 1, 'Person', 42)</ex>
      <ex desc="path length">graph.shortest_path_length('City', 'Oslo', 'City', 'Bergen')</ex>
      <ex desc="filtered path">graph.shortest_path_length('City', 'Oslo', 'City', 'Bergen', connection_types=['ROAD'])</ex>
      <ex desc="directed hop count">graph.shortest_path_length('Person', 1, 'Person', 42, direction='outgoing')</ex>
      <ex desc="person-to-person only">graph.shortest_path_lengths_batch('Person', [(1, 2)], via_types=['Person'])</ex>
      <ex desc="one source, many targets">graph.shortest_path_lengths_from('Person', 1, target_type='Person', max_hops=3)</ex>
      <ex desc="pagerank">graph.pagerank(connection_types=['CITES'])</ex>
      <ex desc="communities">graph.louvain_communities(resolution=1.5)</ex>
      <ex desc="components">graph.connected_components(weak=True)</ex>
    </examples>
  </algorithms>
)xml";

// The examples follow the order of use: an embedder is registered before texts are embedded, and
// search_text() needs it again to embed the query. Both leading arguments of search_text() are
// strings, so swapping column and query would not show up as a type error, which is why the text
// states their order. The difference between the two loading calls matters for batches: after ids
// 1 and 2 and then id 3, set_embeddings() leaves only 3, while add_embeddings() leaves 1, 2 and 3.
constexpr std::string_view kVectors = R"xml(  <vectors>
    <desc>Embedding storage and semantic search; needs set_embedder() or precomputed vectors.</desc>
    <methods>
      <m sig="set_embedder(model)">Registers the embedding model: a sentence-transformers model name or a callable.</m>
      <m sig="embed_texts(node_type, text_column)">Computes and stores embeddings of a text column.</m>
      <m sig="set_embeddings(node_type, text_column, embeddings, metric=None)">Supplies precomputed embeddings {id: vector}, replacing the store; text_column names the source text column, which must exist on the type.</m>
      <m sig="add_embeddings(node_type, text_column, embeddings, metric=None)">The same, but upserts into the existing store so that batches coexist; save() persists either.</m>
      <m sig="search_text(text_column, query, top_k=10, metric=None, returning=None, exact=False)">Semantic search that embeds the query string itself; the column first, then the query.</m>
      <m sig="vector_search(text_column, query_vector, top_k=10, metric=None, returning=None, exact=False)">Search with an explicit query vector.</m>
      <m sig="build_vector_index(node_type, text_column, m=None, ef_construction=None, ef_search=None, metric=None, auto_refresh_limit=None)">Builds an HNSW index so that search scales on large stores: opt-in, then used automatically and bypassed by exact=True; later vector writes are folded in at query entry while the delta stays under auto_refresh_limit; deletes and vacuum() drop the index.</m>
      <m sig="refresh_vector_index(node_type, text_column) / drop_vector_index / has_vector_index">Folds outstanding vectors in now, removes the index (the vectors stay), or probes for one; SHOW INDEXES reports stale, delta and unembedded.</m>
    </methods>
    <examples>
      <ex desc="setup">graph.set_embedder('all-MiniLM-L6-v2')</ex>
      <ex desc="embed">graph.embed_texts('Paper', 'abstract')</ex>
      <ex desc="index large store">graph.build_vector_index('Paper', 'abstract')</ex>
      <ex desc="text search">graph.select('Paper').search_text('abstract', 'machine learning for graphs', top_k=5)</ex>
      <ex desc="exact search">graph.select('Paper').search_text('abstract', 'NLP', top_k=5, exact=True)</ex>
    </examples>
  </vectors>
)xml";

// The lone asterisk in two signatures is Python's mark for keyword-only arguments; it must stay,
// and examples of those calls must name everything after node_type. In the schema example units
// covers 'oil' but not 'gas', showing that units need not list every channel. The inline loading
// example shows the shape of the dictionary that add_nodes() takes as timeseries; the loading
// topic lists that argument without describing it, so this is the place to update if its keys
// change.
constexpr std::string_view kTimeseries = R"xml(  <timeseries>
    <desc>Time-indexed data per node: declare the schema, bulk-load from a DataFrame, retrieve per node.</desc>
    <methods>
      <m sig="set_timeseries(node_type, *, resolution, channels=None, units=None, bin_type=None)">Declares the timeseries schema, keyword-only after node_type; resolution 'day', 'month' or 'year'.</m>
      <m sig="add_timeseries(node_type, *, data, fk, time_key, channels, resolution=None, units=None)">Bulk-loads from a DataFrame; fk names the column that holds the node id; keyword-only after node_type.</m>
      <m sig="timeseries(node_id, channel=None, start=None, end=None)">All channels, or one, of one node id.</m>
      <m sig="timeseries_config(node_type=None)">Timeseries metadata: resolution, channels, units.</m>
    </methods>
    <examples>
      <ex desc="schema">graph.set_timeseries('Field', resolution='month', channels=['oil', 'gas'], units={'oil': 'MSm3'})</ex>
      <ex desc="bulk load">graph.add_timeseries('Field', data=prod_df, fk='field_id', time_key=['date'], channels=['oil', 'gas'])</ex>
      <ex desc="retrieve">graph.timeseries(123, channel='oil')</ex>
      <ex desc="inline loading">graph.add_nodes(df, 'Field', 'id', timeseries={'time': 'date', 'channels': ['oil', 'gas']})</ex>
    </examples>
  </timeseries>
)xml";

}  // namespace

// These functions are the only way to the constants above, which are local to this file. They fit
// the BlockWriter signature, so their addresses can be stored in a TopicName table. Each appends
// and leaves earlier content of out alone; calling one twice writes its block twice.
void write_fluent_topic_statistics(std::string& out) { out += kStatistics; }
void write_fluent_topic_algorithms(std::string& out) { out += kAlgorithms; }
void write_fluent_topic_vectors(std::string& out) { out += kVectors; }
void write_fluent_topic_timeseries(std::string& out) { out += kTimeseries; }

}  // namespace ombrel::graph::introspection::reference
