/*
 * Clusters the nodes bound by the preceding rows and gives one row per assignment. Control runs in
 * a fixed order: the distinct nodes are gathered, each is turned into a vector of numbers, the
 * chosen method runs on the vectors alone, and the positions it returns are mapped back to nodes.
 * The vectors come from the listed properties when there are some, else from the type's spatial
 * configuration, and that choice also selects the distance search DBSCAN uses. Nodes without a
 * usable vector are left out. Interrupts are tested between and within these stages.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/cluster_procedure.hpp"

#include <fmt/format.h>

#include "common/text/utf8.hpp"
#include "ombrel/graph/algorithms/clustering.hpp"
#include "ombrel/graph/algorithms/node_set.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/features/spatial/centroid.hpp"
#include "ombrel/graph/features/spatial/wkt_reader.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_text_parsing.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using algorithms::FeatureList;
using datatypes::Kind;
using datatypes::Value;
using storage::InternedKey;

// The spacing of stop_test_at, which keeps the cost of the interrupt check small in loops over
// many rows or nodes.
constexpr std::size_t kItemsPerStopTest = 4096;

// The points of the nodes that have one, with each point's node.
struct Features {
  // Runs parallel to the node list: entry i of both belongs to the same node. The algorithms see
  // only vectors and answer with positions, so the two must grow together and keep their order.
  FeatureList vectors;
  std::vector<std::uint32_t> nodes;
};

// Position 0 is tested too, so a query already interrupted stops at the first item; the next tests
// come at 4096 and 8192.
std::expected<void, std::string> stop_test_at(const CypherExecutor& executor, std::size_t position) {
  if (position % kItemsPerStopTest != 0) return {};
  return check_interrupt(executor.interrupt_context());
}

// The distinct nodes bound in the rows, in order of first appearance.
std::expected<std::vector<std::uint32_t>, std::string> bound_nodes(const CypherExecutor& executor,
                                                                   const ResultSet& incoming) {
  // Sized by the backend's slot bound, not by the number of rows, because it is addressed by node
  // index.
  algorithms::NodeSet seen(executor.graph.backend.node_slot_bound());
  std::vector<std::uint32_t> nodes;
  for (std::size_t r = 0; r < incoming.rows.size(); ++r) {
    if (auto passed = stop_test_at(executor, r); !passed) return std::unexpected(std::move(passed.error()));
    for (const auto& [name, node] : incoming.rows[r].nodes.entries) {
      // A node bound twice, under two names or in several rows, must count once; otherwise its
      // point would be repeated and weigh more in the clustering.
      if (seen.contains(node)) continue;
      seen.insert(node);
      nodes.push_back(node);
    }
  }
  return nodes;
}

// Accepts numeric text as well as numbers, so a latitude stored as the string "59.9" works. Text
// that to_float doesn't turn into a Float64 counts as no coordinate.
std::optional<double> coordinate(const std::optional<Value>& value) {
  if (!value) return std::nullopt;
  switch (value->kind()) {
    case Kind::Float64: return value->as_float64();
    case Kind::Int64: return static_cast<double>(value->as_int64());
    case Kind::String: {
      const Value number = to_float(*value);
      if (number.kind() == Kind::Float64) return number.as_float64();
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

// Stricter on text than coordinate: a string gives nothing even when it spells a number. Unique
// ids are accepted here and converted to double.
std::optional<double> feature_number(const std::optional<Value>& value) {
  if (!value) return std::nullopt;
  switch (value->kind()) {
    case Kind::Float64: return value->as_float64();
    case Kind::Int64: return static_cast<double>(value->as_int64());
    case Kind::UniqueId: return static_cast<double>(value->as_unique_id());
    default: return std::nullopt;
  }
}

// The node's (latitude, longitude) from its type's spatial configuration: the location pair,
// else the centroid of the geometry property's WKT.
std::optional<std::vector<double>> spatial_point(const dir_graph::DirGraph& graph, const storage::NodeView& view) {
  const auto type_name = graph.interner.try_resolve(view.node().node_type);
  if (!type_name) return std::nullopt;
  const schema::SpatialConfig* config = graph.get_spatial_config(*type_name);
  if (config == nullptr) return std::nullopt;
  // The conditional yields a pair by value, and binding it to a const reference keeps that
  // temporary alive for the rest of the function. Without a configured location the names fall
  // back to latitude and longitude.
  const auto& [lat_name, lon_name] =
      config->location ? *config->location : std::pair<std::string, std::string>{"latitude", "longitude"};
  const auto lat = coordinate(view.get_value(InternedKey::from_name(lat_name)));
  const auto lon = coordinate(view.get_value(InternedKey::from_name(lon_name)));
  // Both halves are needed. A node with a latitude but no longitude goes on to the geometry, as if
  // it had neither.
  if (lat && lon) return std::vector<double>{*lat, *lon};
  if (!config->geometry) return std::nullopt;
  const auto wkt = view.get_value(InternedKey::from_name(*config->geometry));
  if (!wkt || wkt->kind() != Kind::String) return std::nullopt;
  const auto geometry = features::spatial::parse_wkt(wkt->as_string());
  if (!geometry) return std::nullopt;
  const auto centroid = features::spatial::geometry_centroid(*geometry);
  if (!centroid) return std::nullopt;
  // Latitude goes first, matching the location pair above, so that points from either source can
  // be compared in one run.
  return std::vector<double>{centroid->lat, centroid->lon};
}

// All or nothing: one missing or non-numeric property drops the node, which keeps every vector the
// same length, with its numbers in the order of the property names.
std::optional<std::vector<double>> property_vector(const storage::NodeView& view,
                                                   const std::vector<std::string>& properties) {
  std::vector<double> vector;
  vector.reserve(properties.size());
  for (const std::string& name : properties) {
    const auto number = feature_number(view.get_value(InternedKey::from_name(name)));
    if (!number) return std::nullopt;
    vector.push_back(*number);
  }
  return vector;
}

// Quotes and backslashes inside a name are escaped, so the names a and b"c come out as ["a",
// "b\"c"] and the list stays unambiguous in the error text.
std::string quoted_names(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += '"';
    for (const char c : names[i]) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text + "]";
}

std::expected<Features, std::string> collect_features(const CypherExecutor& executor, const ClusterOptions& options,
                                                      const std::vector<std::uint32_t>& nodes) {
  Features features;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (auto passed = stop_test_at(executor, i); !passed) return std::unexpected(std::move(passed.error()));
    const auto view = executor.graph.backend.node_view(nodes[i]);
    // A node with no view is passed over like one without a point; neither is an error while some
    // other node gives a vector.
    if (!view) continue;
    auto point = options.properties ? property_vector(*view, *options.properties) : spatial_point(executor.graph, *view);
    if (!point) continue;
    features.vectors.push_back(std::move(*point));
    features.nodes.push_back(nodes[i]);
  }
  // Must come before the next test, which dereferences the property list and may do so only
  // because the case without one has already returned.
  if (features.vectors.empty() && !options.properties) {
    return std::unexpected(
        "No nodes have spatial data. Either configure spatial fields with set_spatial_config() or provide explicit "
        "'properties' parameter.");
  }
  if (features.vectors.empty()) {
    return std::unexpected(
        fmt::format("No nodes have all required numeric properties: {}", quoted_names(*options.properties)));
  }
  // Runs once all vectors are collected, so only nodes that take part affect the scaling.
  // Geographic points keep their coordinates, and normalize is ignored for them.
  if (options.properties && options.normalize) algorithms::normalize_features(features.vectors);
  return features;
}

std::expected<std::vector<algorithms::ClusterAssignment>, std::string> run_method(const CypherExecutor& executor,
                                                                                   const ClusterOptions& options,
                                                                                   const FeatureList& vectors) {
  const algorithms::StopConditions stop{executor.deadline, executor.cancel};
  // k-means takes both kinds of vector, so spatial points go in as plain latitude and longitude
  // pairs. Only DBSCAN separates the geographic case from the property case.
  if (options.method == "kmeans") return algorithms::kmeans(vectors, options.k, options.max_iterations, stop);
  if (!options.properties) return algorithms::geographic_dbscan(vectors, options.min_points, options.eps, stop);
  const auto lists = algorithms::euclidean_neighbor_lists(vectors, options.eps, stop);
  // Turns an interrupt that came during the neighbour search into an error before the lists are
  // expanded into clusters.
  if (auto passed = check_interrupt(executor.interrupt_context()); !passed) {
    return std::unexpected(std::move(passed.error()));
  }
  return algorithms::expand_dbscan(lists, options.min_points, stop);
}

// An item other than node or cluster adds nothing. The row is built from empty, so other bindings
// of the incoming rows do not carry over.
ResultRow cluster_row(std::span<const ast::YieldItem> items, std::uint32_t node, std::int64_t cluster) {
  ResultRow row;
  for (const ast::YieldItem& item : items) {
    if (item.name == "node") row.nodes.insert(item.alias.value_or("node"), node);
    if (item.name == "cluster") row.projected.insert(item.alias.value_or("cluster"), Value::int64(cluster));
  }
  return row;
}

}  // namespace

std::expected<std::vector<ResultRow>, std::string> execute_cluster(const CypherExecutor& executor,
                                                                   const ClusterOptions& options,
                                                                   std::span<const ast::YieldItem> yield_items,
                                                                   const ResultSet& incoming) {
  const auto nodes = bound_nodes(executor, incoming);
  if (!nodes) return std::unexpected(nodes.error());
  // Tested ahead of the method name, so a call with no bound nodes and an unknown method reports
  // the missing MATCH.
  if (nodes->empty()) return std::unexpected("cluster() requires a preceding MATCH clause that binds nodes");
  // Must precede run_method, which treats whatever is not "kmeans" as DBSCAN.
  if (options.method != "dbscan" && options.method != "kmeans") {
    return std::unexpected(fmt::format("Unknown clustering method '{}'. Available: dbscan, kmeans", options.method));
  }
  const auto features = collect_features(executor, options, *nodes);
  if (!features) return std::unexpected(features.error());
  const auto assigned = run_method(executor, options, features->vectors);
  if (!assigned) return std::unexpected(assigned.error());
  if (auto passed = check_interrupt(executor.interrupt_context()); !passed) {
    return std::unexpected(std::move(passed.error()));
  }
  std::vector<ResultRow> rows;
  rows.reserve(assigned->size());
  for (std::size_t r = 0; r < assigned->size(); ++r) {
    if (auto passed = executor.check_interrupt_periodic(r); !passed) return std::unexpected(std::move(passed.error()));
    // The index is a position in the vectors, not a graph node. If nodes 7, 9 and 12 are bound and
    // 9 lacks a property, the node list is 7, 12 and index 1 means node 12.
    const auto& [index, cluster] = (*assigned)[r];
    rows.push_back(cluster_row(yield_items, features->nodes[index], cluster));
  }
  return rows;
}

ClusterOptions read_cluster_options(const CallParams& params) {
  ClusterOptions options;
  // Lower-cased because the later comparisons are exact: "KMeans" becomes "kmeans". An absent
  // method keeps the default of ClusterOptions, as do the numeric parameters below.
  if (const auto method = call_param_string(params, "method")) options.method = common::text::to_lower(*method);
  options.eps = call_param_f64(params, "eps", options.eps);
  options.min_points = call_param_usize(params, "min_points", options.min_points);
  options.k = call_param_usize(params, "k", options.k);
  options.max_iterations = call_param_usize(params, "max_iterations", options.max_iterations);
  const Value* normalize = params.get("normalize");
  // Only a Boolean true turns scaling on; an absent value or another kind leaves it off.
  options.normalize = normalize != nullptr && normalize->is(Kind::Boolean) && normalize->as_boolean();
  if (const Value* properties = params.get("properties")) {
    std::vector<std::string> names;
    for (const Value& element : parse_list_value(*properties)) {
      // Elements that are not strings are dropped, so ['age', 3] leaves just age.
      if (element.is(Kind::String)) names.emplace_back(element.as_string());
    }
    // A list with no strings leaves the option unset, which selects the spatial configuration. A
    // property list set here therefore has at least one name.
    if (!names.empty()) options.properties = std::move(names);
  }
  return options;
}

std::expected<std::vector<ResultRow>, std::string> execute_call_cluster(const CypherExecutor& executor,
                                                                        const CallParams& params,
                                                                        std::span<const ast::YieldItem> yield_items,
                                                                        const ResultSet& incoming) {
  return execute_cluster(executor, read_cluster_options(params), yield_items, incoming);
}

}  // namespace ombrel::graph::languages::cypher::executor
