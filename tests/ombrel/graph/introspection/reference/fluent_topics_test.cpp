/*
 * Pins the fluent API reference that write_fluent_topics and write_fluent_overview produce, down
 * to the error text, the signatures and the example labels. Requests go through two small
 * wrappers, one keeping the raw output with the result and one cutting out the block of a single
 * topic. The first test covers how topic names are resolved, how several topics are joined, what a
 * failure leaves behind and how the hint style bears on the output. The second parses the block of
 * each row in a fixed table, compares its content and then checks totals over the table.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "ombrel/graph/introspection/reference/query_reference.hpp"
#include "ombrel/graph/introspection/reference/reference_requests.hpp"
#include "ombrel/graph/introspection/reference/xml_reader.hpp"

namespace ombrel::graph::introspection::reference {
namespace {

// The names an unknown-topic error offers, compared as exact text, so their order and the comma
// and space between them count. There are 19 names for the 18 blocks of the table below, since
// select and where both lead to the selection block.
constexpr std::string_view kFluentTopicList =
    "select, where, traverse, compare, spatial, temporal, retrieval, statistics, algorithms, vectors, timeseries, "
    "mutation, loading, export, indexes, set_ops, subgraph, schema, transactions";

// Keeps the output together with the result and expects nothing of either, so it suits requests
// that fail or name several topics.
requests::TopicRequest request_fluent(const std::vector<std::string>& topics, HintStyle style = HintStyle::Mcp) {
  return requests::request_topics(write_fluent_topics, topics, style);
}

// Yields the topic's block with its indent and final line feed, after cutting off the 13
// characters of the opening root line and the 14 of the closing one. A request that fails is
// reported as a test failure here, so unknown names have to go through request_fluent.
std::string fluent_block(const std::string& topic, HintStyle style = HintStyle::Mcp) {
  return requests::requested_block(write_fluent_topics, "fluent_api", topic, style);
}

TEST(FluentTopics, Lookup) {
  // Each pair holds a name as asked and the element it has to reach. Case is ignored, as in SELECT
  // and Graph_Algorithms, and a name can be an alias, as embeddings is for vectors or collect for
  // retrieval.
  const std::pair<std::string, std::string> found[] = {
      {"SELECT", "selection"},     {"Where", "selection"},     {"filtering", "selection"},
      {"Graph_Algorithms", "algorithms"}, {"embeddings", "vectors"}, {"PERSISTENCE", "export"},
      {"collect", "retrieval"},    {"Set_Ops", "set_ops"},     {"data_loading", "loading"},
  };
  for (const auto& [asked, element] : found) {
    SCOPED_TRACE(asked);
    EXPECT_TRUE(fluent_block(asked).starts_with("  <" + element + ">\n"));
    // The element name is itself a valid topic, and asking for it has to give the same bytes as
    // the name in the pair.
    EXPECT_EQ(fluent_block(asked), fluent_block(element));
  }

  // Matching is on the whole name: surrounding spaces are not trimmed, a prefix such as sel or a
  // longer word such as transactionss does not match, and the hyphen in set-ops does not stand for
  // the underscore. An empty string is an unknown topic too, unlike an empty list of topics, which
  // yields the overview.
  for (const std::string unknown : {" select", "select ", "sel", "set-ops", "Foo", "", "transactionss"}) {
    SCOPED_TRACE(unknown);
    // The error repeats the name as it was asked, spaces and case included, so Foo is not lowered
    // to foo.
    EXPECT_EQ(request_fluent({unknown}).result,
              std::unexpected(fmt::format("Unknown fluent API topic '{}'. Available: {}", unknown, kFluentTopicList)));
  }

  // Both names lead to the same block, which is written once per name asked: duplicates are not
  // merged.
  const auto twice = request_fluent({"select", "where"});
  ASSERT_TRUE(twice.result.has_value());
  EXPECT_EQ(twice.out, "<fluent_api>\n" + fluent_block("selection") + fluent_block("selection") + "</fluent_api>\n");

  // Topics are written in order until one is unknown. The first block is already in the output by
  // then, while where, though valid, is not reached. The message is spelled out in full here, so
  // this check does not depend on kFluentTopicList.
  const auto failed = request_fluent({"select", "nosuch", "where"});
  EXPECT_EQ(failed.result,
            std::unexpected(std::string(
                "Unknown fluent API topic 'nosuch'. Available: select, where, traverse, compare, spatial, temporal, "
                "retrieval, statistics, algorithms, vectors, timeseries, mutation, loading, export, indexes, set_ops, "
                "subgraph, schema, transactions")));
  EXPECT_EQ(failed.out, "<fluent_api>\n" + fluent_block("selection")) << "earlier blocks stay, no closing tag";

  // The value 255 lies outside the three named styles and has to be handled like any other.
  for (const HintStyle style : {HintStyle::Api, HintStyle::Cli, HintStyle::Mcp, static_cast<HintStyle>(255)}) {
    SCOPED_TRACE(static_cast<int>(style));
    std::string overview = "x";
    write_fluent_overview(overview, style);
    // Both outputs begin with the same character, so the comparison fails if one function appends
    // to the string it is given and the other replaces its content.
    std::string listed = "x";
    // An empty list of topics counts as success and has to give the same text as
    // write_fluent_overview for that style.
    ASSERT_TRUE(write_fluent_topics(listed, {}, style).has_value());
    EXPECT_EQ(listed, overview);
    // A topic block does not depend on the style: the right side is written with the default Mcp
    // style and has to match in each round.
    EXPECT_EQ(fluent_block("algorithms", style), fluent_block("algorithms"));
  }
}

struct FluentBlockCase {
  // Serves both as the topic to ask for and as the name expected on the block's element.
  std::string element;
  // The sig attributes in written order, one per method entry. An entry such as
  // limit(max_per_group) / offset(n) is one string and counts once.
  std::vector<std::string> signatures;
  // The desc attributes of the examples, joined with a semicolon because a label can hold a comma,
  // as "one source, many targets" does.
  std::string labels;
};

// The table is built on the first call, and later calls return a reference to the same vector, so
// rows can be used without copying them.
const std::vector<FluentBlockCase>& fluent_block_cases() {
  static const std::vector<FluentBlockCase> cases = {
      {"selection",
       {"select(node_type, sort=None, limit=None, temporal=None, include_secondary=False)",
        "where({prop: value})",
        "where_any([{...}, {...}])",
        "where_connected(connection_type, direction=None)",
        "where_orphans(include_orphans=True)",
        "sort(sort, ascending=None)",
        "limit(max_per_group) / offset(n)"},
       "exact match; comparison; string search; IN list; null check; regex; OR logic; pagination"},
      {"traversal",
       {"traverse(connection_type, direction=None, target_type=None, where=None, where_connection=None, sort_target=None, limit=None)",
        "add_properties({Type: [props]})",
        "create_connections(connection_type)"},
       "basic outgoing; incoming with filter; target type filter; multi-hop chain"},
      {"compare",
       {"compare(target_type, 'contains')",
        "compare(target_type, 'intersects')",
        "compare(target_type, {'type': 'distance', 'max_m': N})",
        "compare(target_type, {'type': 'text_score', 'property': 'col', 'metric': 'cosine'|'poincare'})",
        "compare(target_type, {'type': 'cluster', 'k': N})"},
       "spatial containment; distance; semantic; clustering"},
      {"spatial",
       {"set_spatial(node_type, *, location=None, geometry=None, points=None, shapes=None)",
        "near_point(center_lat, center_lon, max_distance)",
        "near_point_m(center_lat, center_lon, max_distance_m)",
        "within_bounds(min_lat, max_lat, min_lon, max_lon)",
        "contains_point(lat, lon)",
        "intersects_geometry(query_wkt)",
        "bounds()",
        "centroid()"},
       "setup; near point (degrees); near point (meters); bounding box; point in polygon"},
      {"temporal",
       {"valid_at(date, date_from_field=None, date_to_field=None)",
        "valid_during(start_date, end_date, date_from_field=None, date_to_field=None)"},
       "point in time; range overlap; custom columns"},
      {"retrieval",
       {"collect(limit=None)",
        "collect_grouped(group_by, parent_info=False)",
        "to_df()",
        "to_gdf()",
        "ids()",
        "node(node_type, node_id)",
        "count(group_by=None)",
        "len()",
        "sample(n)",
        "titles()",
        "get_properties(properties)"},
       "collect all; to dataframe; single lookup; existence check; count by group; random sample"},
      {"statistics",
       {"statistics(property, group_by=None)",
        "calculate(expression, store_as=None)",
        "unique_values(property, store_as=None)",
        "degrees()"},
       "basic stats; grouped stats; calculate; unique"},
      {"algorithms",
       {"shortest_path(source_type, source_id, target_type, target_id, connection_types=None, via_types=None, weight_property=None, timeout_ms=None, direction=None)",
        "shortest_path_length(source_type, source_id, target_type, target_id, weight_property=None, connection_types=None, via_types=None, direction=None, timeout_ms=None)",
        "shortest_path_ids(source_type, source_id, target_type, target_id, connection_types=None, via_types=None, timeout_ms=None, direction=None)",
        "shortest_path_indices(source_type, source_id, target_type, target_id, connection_types=None, via_types=None, timeout_ms=None, direction=None)",
        "shortest_path_lengths_batch(node_type, pairs, connection_types=None, via_types=None, direction=None, timeout_ms=None)",
        "shortest_path_lengths_from(source_type, source_id, target_type=None, target_ids=None, connection_types=None, via_types=None, direction=None, max_hops=None, timeout_ms=None)",
        "are_connected(source_type, source_id, target_type, target_id, connection_types=None, via_types=None, direction=None, timeout_ms=None)",
        "all_paths(source_type, source_id, target_type, target_id, max_hops=None, max_results=None, connection_types=None, via_types=None, timeout_ms=None, direction=None)",
        "pagerank(damping_factor=None, max_iterations=None, connection_types=None, top_k=None, to_df=None)",
        "betweenness_centrality(normalized=None, sample_size=None, connection_types=None, top_k=None, to_df=None)",
        "degree_centrality(normalized=None, connection_types=None, top_k=None, to_df=None)",
        "closeness_centrality(normalized=None, sample_size=None, connection_types=None, top_k=None, to_df=None)",
        "louvain_communities(weight_property=None, resolution=None, connection_types=None, timeout_ms=None)",
        "label_propagation(max_iterations=None, connection_types=None, timeout_ms=None)",
        "connected_components(weak=None, titles_only=None)"},
       "shortest path; path length; filtered path; directed hop count; person-to-person only; one source, many targets; pagerank; communities; components"},
      {"vectors",
       {"set_embedder(model)",
        "embed_texts(node_type, text_column)",
        "set_embeddings(node_type, text_column, embeddings, metric=None)",
        "add_embeddings(node_type, text_column, embeddings, metric=None)",
        "search_text(text_column, query, top_k=10, metric=None, returning=None, exact=False)",
        "vector_search(text_column, query_vector, top_k=10, metric=None, returning=None, exact=False)",
        "build_vector_index(node_type, text_column, m=None, ef_construction=None, ef_search=None, metric=None, auto_refresh_limit=None)",
        "refresh_vector_index(node_type, text_column) / drop_vector_index / has_vector_index"},
       "setup; embed; index large store; text search; exact search"},
      {"timeseries",
       {"set_timeseries(node_type, *, resolution, channels=None, units=None, bin_type=None)",
        "add_timeseries(node_type, *, data, fk, time_key, channels, resolution=None, units=None)",
        "timeseries(node_id, channel=None, start=None, end=None)",
        "timeseries_config(node_type=None)"},
       "schema; bulk load; retrieve; inline loading"},
      {"mutation",
       {"update(properties, keep_selection=None)"},
       "set property; keep the selection"},
      {"loading",
       {"add_nodes(data, node_type, unique_id_field, node_title_field=None, columns=None, conflict_handling=None, column_types=None, timeseries=None, labels=None, git_sha=None, modified_by=None, on_invalid='warn')",
        "add_connections(data, connection_type, source_type, source_id_field, target_type, target_id_field, columns=None, skip_columns=None, conflict_handling=None, query=None, extra_properties=None, git_sha=None, modified_by=None, on_invalid='warn')",
        "replace_connections(data, connection_type, source_type, source_id_field, target_type, target_id_field, ...)",
        "add_nodes_bulk(nodes, git_sha=None, modified_by=None)",
        "add_connections_bulk(connections, git_sha=None, modified_by=None)",
        "ombrel.from_blueprint(blueprint_path, verbose=False)",
        "ombrel.from_records(spec, on_missing_endpoint='vivify')"},
       "basic nodes; with spatial; edges; edges from query; blueprint"},
      {"export",
       {"export(path, format='graphml')",
        "export_string(format='json')",
        "export_csv(path)",
        "save(path)",
        "ombrel.load(path, storage=None, defer_index_rebuild=None)"},
       "graphml; csv roundtrip; binary"},
      {"indexes",
       {"create_index(node_type, property)",
        "create_range_index(node_type, property)",
        "create_composite_index(node_type, [prop1, prop2, ...])",
        "drop_index(node_type, property) / drop_range_index / drop_composite_index",
        "list_indexes() / list_composite_indexes()",
        "index_stats(node_type, property)",
        "build_text_index(node_type, property)",
        "drop_text_index(node_type, property) / has_text_index"},
       "equality; range; composite"},
      {"set_ops",
       {"union(other)",
        "intersection(other)",
        "difference(other)",
        "symmetric_difference(other)"},
       "union; intersection"},
      {"subgraph",
       {"to_subgraph()",
        "subgraph_stats()"},
       "extract; preview"},
      {"schema",
       {"schema()",
        "schema_text()",
        "properties(node_type)",
        "connection_types()",
        "describe(types=['...'])",
        "define_schema(schema_dict, replace=False)",
        "verify_unique_constraints()"},
       "full schema; text overview; property detail"},
      {"transactions",
       {"begin()",
        "begin_read()",
        "tx.cypher(query, git_sha=None, modified_by=None)"},
       "read-write; read-only"},
  };
  return cases;
}

TEST(FluentTopics, Blocks) {
  // A row removed from the table would otherwise just go untested, so the number of rows is fixed
  // here.
  ASSERT_EQ(fluent_block_cases().size(), 18u);
  std::size_t methods = 0;
  std::size_t examples = 0;
  for (const FluentBlockCase& c : fluent_block_cases()) {
    SCOPED_TRACE(c.element);
    const std::string text = fluent_block(c.element);
    // The reader takes a carriage return inside text as ordinary content, so a stray one has to be
    // looked for in the raw block.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // The reader wants the opening bracket at the first position, so the two spaces of indent are
    // dropped. The line feed after the block can stay, as one is allowed after the root.
    const auto block = xml::read(text.substr(2));
    ASSERT_TRUE(block.has_value()) << text;
    EXPECT_EQ(block->name, c.element);
    // This has to end the test on a mismatch, because the checks below index children 0 to 2
    // without looking at the size.
    ASSERT_EQ(block->child_names(), (std::vector<std::string>{"desc", "methods", "examples"}));
    EXPECT_FALSE(block->children[0].text.empty());
    // A method entry without a sig attribute yields an empty string instead of being left out, so
    // it shows up as a mismatch at its own position.
    EXPECT_EQ(block->children[1].child_attributes("sig"), c.signatures);
    EXPECT_EQ(fmt::format("{}", fmt::join(block->children[2].child_attributes("desc"), "; ")), c.labels);
    for (const xml::Element& example : block->children[2].children) EXPECT_FALSE(example.text.empty());
    methods += block->children[1].children.size();
    examples += block->children[2].children.size();
  }
  // The totals add up the parsed blocks: 7 methods for selection, 3 for traversal, 5 for compare
  // and so on up to 104. Adding or removing a method or an example means changing both its row and
  // the total.
  EXPECT_EQ(methods, 104u);
  EXPECT_EQ(examples, 74u);
  // Parsing cannot show this: the reader accepts a raw closing bracket and decodes the escaped
  // form to the same character, so the search runs on the unparsed text.
  EXPECT_NE(fluent_block("algorithms").find("(id -> hops)"), std::string::npos) << "the one raw arrow";
}

}  // namespace
}  // namespace ombrel::graph::introspection::reference
