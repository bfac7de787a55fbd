/*
 * Answers the catalogue procedures that describe a graph: its types, properties, indexes,
 * constraints and connections. The dispatcher finds the lower-cased procedure name in a route
 * table and calls the runner listed there with the executor, parameters and YIELD items bundled
 * together. Runners take their facts from the type index, the metadata, the storage backend or the
 * introspection helpers. Most then fill rows through a callback that is asked for one column at a
 * time and gives nullopt for a name it does not know. The typed schema rows have an entry point of
 * their own, which four of the routes share.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/schema_procedures.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "ombrel/datatypes/keyed_text_hash.hpp"
#include "ombrel/datatypes/prop_map.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/connection_stats.hpp"
#include "ombrel/graph/introspection/connectivity.hpp"
#include "ombrel/graph/introspection/constraint_listing.hpp"
#include "ombrel/graph/introspection/index_listing.hpp"
#include "ombrel/graph/introspection/schema_overview.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/call_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/detail/catalogue_rows.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using introspection::ConnectivityTriple;
using Items = std::span<const ast::YieldItem>;
using Rows = std::expected<std::vector<ResultRow>, std::string>;

// What one catalogue procedure receives, borrowed for its call.
struct SchemaCall {
  const CypherExecutor& executor;
  // Already lower-cased, as the route table matches exactly, so parameter errors show that
  // spelling whatever the query wrote.
  std::string_view name;
  const CallParams& params;
  Items items;
};

// Counts are unsigned while the value type is a signed 64-bit integer; the conversion keeps the
// number up to 2^63 - 1.
Value count_value(std::uint64_t count) { return Value::int64(static_cast<std::int64_t>(count)); }

// For procedures that sum up the graph: they give exactly one row, even when the graph is empty.
std::vector<ResultRow> one_row(Items items, const detail::ColumnValue& value_of) {
  std::vector<ResultRow> rows;
  rows.push_back(detail::row_of_items(items, value_of));
  return rows;
}

// --- Listings ---

// The node types the type index holds, in byte order.
std::vector<std::string> node_type_names(const DirGraph& graph) {
  std::vector<std::string> names;
  for (const std::string_view type : graph.type_indices.keys()) names.emplace_back(type);
  // The order is more than display: run_visualization uses a name's place in this list as its node
  // id.
  std::ranges::stable_sort(names);
  return names;
}

// Every property name the node type and connection type metadata declare, once, in byte order.
std::vector<std::string> declared_property_keys(const DirGraph& graph) {
  // The set both removes repeats and sorts: a `name` declared by two node types and one connection
  // type comes out once. Only metadata is read, so a property that is stored but not declared does
  // not appear.
  std::set<std::string> keys;
  for (const auto& [type, properties] : *graph.node_type_metadata) {
    for (const auto& [property, kind] : properties) keys.insert(property);
  }
  for (const auto& [type, info] : *graph.connection_type_metadata) {
    for (const auto& [property, kind] : info.property_types) keys.insert(property);
  }
  return {keys.begin(), keys.end()};
}

Rows run_labels(const SchemaCall& call) { return names_to_rows(node_type_names(call.executor.graph), call.items); }

Rows run_relationship_types(const SchemaCall& call) {
  return names_to_rows(introspection::collect_relationship_types(call.executor.graph), call.items);
}

Rows run_property_keys(const SchemaCall& call) {
  return names_to_rows(declared_property_keys(call.executor.graph), call.items);
}

Rows run_schema(const SchemaCall& call) {
  std::vector<ResultRow> rows;
  for (const auto& [type, overview] : introspection::compute_schema(call.executor.graph).node_types) {
    std::vector<std::string> properties;
    for (const auto& [property, kind] : overview.properties) properties.push_back(property);
    // Sorted here so that the list does not depend on the order in which the overview holds its
    // properties.
    std::ranges::sort(properties);
    rows.push_back(detail::row_of_items(call.items, [&](std::string_view column) -> std::optional<Value> {
      if (column == "nodeType") return Value::string(type);
      if (column == "properties") return detail::string_list(properties);
      return std::nullopt;
    }));
  }
  return rows;
}

Rows run_indexes(const SchemaCall& call) { return detail::index_rows(call.executor.graph, call.items); }

Rows run_constraints(const SchemaCall& call) { return detail::constraint_rows(call.executor.graph, call.items); }

Rows run_graph_stats(const SchemaCall& call) {
  const DirGraph& graph = call.executor.graph;
  // These two counts are taken before the row is built, so they are worked out even when not
  // yielded; the node and edge counts are asked for only when their column is.
  const std::uint64_t labels = graph.type_indices.keys().size();
  const std::uint64_t relationship_types = introspection::collect_relationship_types(graph).size();
  return one_row(call.items, [&](std::string_view column) -> std::optional<Value> {
    if (column == "node_count") return count_value(graph.backend.node_count());
    if (column == "edge_count") return count_value(graph.backend.edge_count());
    if (column == "label_count") return count_value(labels);
    if (column == "relationship_type_count") return count_value(relationship_types);
    return std::nullopt;
  });
}

// --- Property statistics ---

struct PropertyCounts {
  std::uint64_t values = 0;  // fields holding a value other than Null
  std::uint64_t nulls = 0;   // fields absent or Null
  // Number of different debug texts among the counted values, so it cannot exceed `values`.
  std::uint64_t distinct = 0;
};

// One walk of the type's nodes in index order, the interrupts checked at every 4096th position
// (the first included); distinct values are told apart by their debug texts, kept in a set
// keyed at random because stored data chooses them.
std::expected<PropertyCounts, std::string> count_property(const CypherExecutor& executor, std::string_view type,
                                                          std::string_view property) {
  PropertyCounts counts;
  const auto nodes = executor.graph.type_indices.get(type);
  // An unknown type is not an error: a misspelt name gives a result with all counts at zero.
  if (!nodes) return counts;
  std::unordered_set<std::string, datatypes::KeyedTextHash> texts;
  std::uint64_t position = 0;
  for (const std::uint32_t node : *nodes) {
    // The position moves on before any skip below, so nodes without a view or value still bring
    // the next check closer.
    if (auto running = executor.check_interrupt_periodic(position++); !running) {
      return std::unexpected(std::move(running.error()));
    }
    const auto view = executor.graph.backend.node_view(node);
    // An index entry whose node has no view counts neither as a value nor as a null, so the two
    // counts can add up to less than the length of the index list.
    if (!view) continue;
    const auto field = view->get_field_ref(property);
    if (!field || (*field)->is_null()) {
      ++counts.nulls;
      continue;
    }
    ++counts.values;
    // Values with equal debug texts count as one. The set keeps one text per distinct value, so
    // memory grows with the distinct values and not with the nodes.
    texts.insert(datatypes::debug_string(**field));
  }
  counts.distinct = texts.size();
  return counts;
}

// Shared by both property procedures, so they take the same parameters and word their errors
// alike. A property that no node has is no error; its nodes are all counted as nulls.
std::expected<PropertyCounts, std::string> scanned_property(const SchemaCall& call) {
  const auto type = call_param_string(call.params, "node_type");
  if (!type) return std::unexpected(fmt::format("{}() requires a `node_type` string param", call.name));
  const auto property = call_param_string(call.params, "property");
  if (!property) return std::unexpected(fmt::format("{}() requires a `property` string param", call.name));
  return count_property(call.executor, *type, *property);
}

Rows run_property_stats(const SchemaCall& call) {
  const auto counts = scanned_property(call);
  if (!counts) return std::unexpected(counts.error());
  return one_row(call.items, [&](std::string_view column) -> std::optional<Value> {
    if (column == "value_count") return count_value(counts->values);
    if (column == "null_count") return count_value(counts->nulls);
    if (column == "distinct_count") return count_value(counts->distinct);
    return std::nullopt;
  });
}

// Nulls play no part in uniqueness: three nodes without the property do not spoil it for the
// others.
Rows run_property_uniqueness(const SchemaCall& call) {
  const auto counts = scanned_property(call);
  if (!counts) return std::unexpected(counts.error());
  return one_row(call.items, [&](std::string_view column) -> std::optional<Value> {
    // A property without any value is reported as not unique, although its violation count is 0.
    if (column == "is_unique") return Value::boolean(counts->values > 0 && counts->values == counts->distinct);
    // Counts surplus copies, not the values that repeat: a, a, a, b has 4 values and 2 distinct
    // ones, so 2 violations. The min keeps the unsigned subtraction from wrapping below zero.
    if (column == "violation_count") return count_value(counts->values - std::min(counts->values, counts->distinct));
    if (column == "distinct_count") return count_value(counts->distinct);
    return std::nullopt;
  });
}

// --- The schema graph ---

// The names of the records whose labels-or-types hold `type`, in record order.
template <class Record>
Value names_on_type(const std::vector<Record>& records, const std::string& type) {
  // Works for index and constraint records alike, as both have a name and labels_or_types. A
  // record that covers several types is listed under each of them, and a type without records gets
  // an empty list.
  std::vector<Value> names;
  for (const Record& record : records) {
    if (std::ranges::find(record.labels_or_types, type) != record.labels_or_types.end()) {
      names.push_back(Value::string(record.name));
    }
  }
  return Value::list(std::move(names));
}

// One virtual node per node type (its id the type's place in byte order) and one virtual
// relationship per (source, connection, target) combination whose ends are both node types.
// The (connection type, source type, target type) combinations live edges carry. The
// connection statistics list source and target types apart; only these pairs of them occur.
class ObservedPairs {
 public:
  // Holds no pairs, so contains is always false; used for the plain dialect, where endpoint_pairs
  // returns before it asks.
  ObservedPairs() = default;
  explicit ObservedPairs(const DirGraph& graph) {
    // The cached triples are used when they are still valid; otherwise connectivity is computed
    // afresh.
    auto rows = introspection::validated_type_connectivity_cache(graph);
    if (!rows) rows = introspection::compute_type_connectivity(graph);
    for (ConnectivityTriple& row : *rows) {
      // A triple with count 0 has no edge behind it and would make a pair look observed. The order
      // connection, source, target must match the key built in contains.
      if (row.count > 0) triples_.emplace(std::move(row.conn), std::move(row.src), std::move(row.tgt));
    }
  }
  bool contains(std::string_view connection, std::string_view source, std::string_view target) const {
    // The set compares whole tuples of strings, so the views are copied into a key for each
    // lookup.
    return triples_.contains(std::tuple<std::string, std::string, std::string>(connection, source, target));
  }

 private:
  std::set<std::tuple<std::string, std::string, std::string>> triples_;
};

Rows run_visualization(const SchemaCall& call) {
  const DirGraph& graph = call.executor.graph;
  const std::vector<std::string> types = node_type_names(graph);
  const auto indexes = introspection::collect_indexes_structured(graph);
  const auto constraints = introspection::collect_constraints_structured(graph);
  // From type name to virtual node id, used below to tie relationship ends to the nodes.
  std::map<std::string, std::uint32_t, std::less<>> ids;
  std::vector<Value> nodes;
  for (std::uint32_t id = 0; id < types.size(); ++id) {
    const std::string& type = types[id];
    // Ids run from 0 without gaps: types City and Person get 0 and 1. They are places in this list
    // and not the ids of stored nodes.
    ids.emplace(type, id);
    datatypes::PropMap properties = datatypes::PropMap::from_borrowed({{"constraints", names_on_type(constraints, type)},
                                                                       {"indexes", names_on_type(indexes, type)},
                                                                       {"name", Value::string(type)}});
    nodes.push_back(Value::node({id, {type}, std::move(properties)}));
  }
  std::vector<Value> relationships;
  const ObservedPairs observed(graph);
  for (const introspection::ConnectionTypeStats& stats : introspection::compute_connection_type_stats(graph)) {
    for (const std::string& source : stats.source_types) {
      for (const std::string& target : stats.target_types) {
        const auto start = ids.find(source);
        const auto end = ids.find(target);
        // The statistics may name a type that the type index lacks. It has no virtual node to
        // attach to, so the combination is dropped before the iterators are read.
        if (start == ids.end() || end == ids.end()) continue;
        // Source and target lists alone would invent links. If edges run Person→Person and
        // Bot→City, the lists cross to four combinations, and only those two are kept.
        if (!observed.contains(stats.connection_type, source, target)) continue;
        // Taken from the number kept so far, so skipped combinations leave no gaps in the ids.
        const auto id = static_cast<std::uint32_t>(relationships.size());
        relationships.push_back(Value::relationship({id, start->second, end->second, stats.connection_type, {}}));
      }
    }
  }
  return one_row(call.items, [&](std::string_view column) -> std::optional<Value> {
    // The list is copied and not moved, because a query may yield the same column twice under
    // different names and the callback then runs again.
    if (column == "nodes") return Value::list(nodes);
    if (column == "relationships") return Value::list(relationships);
    return std::nullopt;
  });
}

// --- The typed schema ---

// (property name, stored type name) pairs.
using TypedProperties = std::vector<std::pair<std::string, std::string>>;
using Endpoints = std::optional<std::pair<std::string_view, std::string_view>>;  // (source, target)

// What one typed schema row describes.
struct TypedRow {
  // The views and the pointer in this struct borrow from the schema overview or the statistics, so
  // a row must be turned into a ResultRow while those are alive.
  std::string_view type;
  Endpoints endpoints;
  const std::pair<std::string, std::string>* property;  // null: the row of a type without one
  // Nodes or edges of the whole type; with endpoints set it is still the type's count and not that
  // of the pair.
  std::uint64_t total;
};

// Doubles each backtick inside the name so that it cannot be taken for the closing one: a`b
// becomes :`a``b`.
std::string quoted_type_name(std::string_view name) {
  std::string quoted = ":`";
  for (const char c : name) {
    quoted += c;
    if (c == '`') quoted += '`';
  }
  quoted += '`';
  return quoted;
}

// Integer widths and UniqueId merge into Long, float widths into Double; every other stored name,
// "Any" among them, passes through unchanged.
std::string_view reported_type_name(std::string_view stored) {
  if (stored == "Int64" || stored == "Int32" || stored == "UniqueId") return "Long";
  if (stored == "Float64" || stored == "Float32") return "Double";
  return stored;
}

Value one_string(std::string_view text) { return Value::list({Value::string(text)}); }

std::optional<Value> typed_column(SchemaEntity entity, const TypedRow& row, std::string_view column) {
  const bool node = entity == SchemaEntity::Node;
  // The name column depends on the entity: asking a node row for relType falls through to nullopt
  // like any unknown column, whereas nodeLabels on a relationship row is a known column holding
  // Null.
  if (column == (node ? "nodeType" : "relType")) return Value::string(quoted_type_name(row.type));
  if (column == "nodeLabels") return node ? one_string(row.type) : Value::null();
  if (column == "propertyName") return row.property ? Value::string(row.property->first) : Value::null();
  if (column == "propertyTypes") {
    return row.property ? one_string(reported_type_name(row.property->second)) : Value::null();
  }
  // A constant: it stays false even for a property that every node of the type has.
  if (column == "mandatory") return Value::boolean(false);
  // Node rows and plain-dialect rows carry no endpoints and give an empty list here, not Null.
  if (column == "sourceNodeLabels") return row.endpoints ? one_string(row.endpoints->first) : Value::list({});
  if (column == "targetNodeLabels") return row.endpoints ? one_string(row.endpoints->second) : Value::list({});
  // Follows the type's total on a property row and is 0 on a row without one; the nodes or edges
  // that hold the property are not counted one by one.
  if (column == "propertyObservations") return count_value(row.property ? row.total : 0);
  if (column == "totalObservations") return count_value(row.total);
  return std::nullopt;
}

// The pairs whose type is not "Null", by name, then type.
TypedProperties reportable(TypedProperties properties) {
  // This can empty the list, and the type then gets the single row without a property in
  // push_type_rows.
  std::erase_if(properties, [](const auto& property) { return property.second == "Null"; });
  std::ranges::sort(properties);
  return properties;
}

// The rows of one type (and endpoint pair): one per property, or one without a property.
void push_type_rows(std::vector<ResultRow>& rows, SchemaEntity entity, Items items, TypedRow row,
                    const TypedProperties& properties) {
  // The lambda holds `row` by reference, so setting row.property before each call is what makes
  // the rows differ. `row` is this function's own copy, and the caller's value stays as it was.
  const auto push = [&] {
    rows.push_back(detail::row_of_items(items, [&](std::string_view column) { return typed_column(entity, row, column); }));
  };
  // Without this a type lacking properties would vanish from the result. Callers pass a null
  // property pointer, so the row shows Null for its name and types.
  if (properties.empty()) return push();
  for (const auto& property : properties) {
    row.property = &property;
    push();
  }
}

std::vector<ResultRow> node_type_rows(const DirGraph& graph, Items items) {
  std::vector<ResultRow> rows;
  for (const auto& [type, overview] : introspection::compute_schema(graph).node_types) {
    // Copied into a vector of pairs because reportable erases from it and sorts it.
    const TypedProperties properties = reportable({overview.properties.begin(), overview.properties.end()});
    push_type_rows(rows, SchemaEntity::Node, items, {type, std::nullopt, nullptr, overview.count}, properties);
  }
  return rows;
}

// The stored type of each listed property: its connection type metadata's, else "Any".
TypedProperties connection_properties(const DirGraph& graph, const introspection::ConnectionTypeStats& stats) {
  const auto info = graph.connection_type_metadata->find(stats.connection_type);
  TypedProperties properties;
  for (const std::string& property : stats.property_names) {
    // Stands when the connection type has no metadata or the metadata does not declare this
    // property. "Any" outlives reportable, while a declared "Null" is removed there.
    std::string type = "Any";
    if (info != graph.connection_type_metadata->end()) {
      if (const auto found = info->second.property_types.find(property); found != info->second.property_types.end()) {
        type = found->second;
      }
    }
    properties.emplace_back(property, std::move(type));
  }
  return reportable(std::move(properties));
}

// Every observed (source, target) pair in list order for the APOC dialect; otherwise, or when
// no pair is observed, one absent pair.
std::vector<Endpoints> endpoint_pairs(const introspection::ConnectionTypeStats& stats, SchemaDialect dialect,
                                      const ObservedPairs& observed) {
  // One absent pair, not an empty list, so that the caller's loop still runs once and the type
  // gets its rows.
  if (dialect == SchemaDialect::Plain) return {std::nullopt};
  std::vector<Endpoints> pairs;
  for (const std::string& source : stats.source_types) {
    for (const std::string& target : stats.target_types) {
      if (!observed.contains(stats.connection_type, source, target)) continue;
      // The pair views the strings inside `stats`, which therefore has to outlive the returned
      // list; the caller's loop variable does.
      pairs.emplace_back(std::pair<std::string_view, std::string_view>(source, target));
    }
  }
  if (pairs.empty()) return {std::nullopt};
  return pairs;
}

std::vector<ResultRow> connection_type_rows(const DirGraph& graph, SchemaDialect dialect, Items items) {
  std::vector<ResultRow> rows;
  // Working out the pairs can mean computing connectivity for the graph, so it is done only for
  // the dialect that reports endpoints, and once for all types.
  const ObservedPairs observed = dialect == SchemaDialect::Apoc ? ObservedPairs(graph) : ObservedPairs();
  for (const introspection::ConnectionTypeStats& stats : introspection::compute_connection_type_stats(graph)) {
    const TypedProperties properties = connection_properties(graph, stats);
    // Rows multiply: a type with 2 observed pairs and 3 properties gives 6 rows, and with no
    // properties it gives 2.
    for (const Endpoints& endpoints : endpoint_pairs(stats, dialect, observed)) {
      push_type_rows(rows, SchemaEntity::Relationship, items, {stats.connection_type, endpoints, nullptr, stats.count},
                     properties);
    }
  }
  return rows;
}

// --- Dispatch ---

Rows run_node_type_properties(const SchemaCall& call) {
  // The typed runners only fix an entity and a dialect; the call's parameters are not read.
  return schema_type_properties_rows(call.executor, SchemaEntity::Node, SchemaDialect::Plain, call.items);
}
Rows run_rel_type_properties(const SchemaCall& call) {
  return schema_type_properties_rows(call.executor, SchemaEntity::Relationship, SchemaDialect::Plain, call.items);
}
// Gives the same rows as the db.schema version, because node rows do not depend on the dialect.
Rows run_apoc_node_type_properties(const SchemaCall& call) {
  return schema_type_properties_rows(call.executor, SchemaEntity::Node, SchemaDialect::Apoc, call.items);
}
// Unlike the db.schema version, this splits each type's rows by observed endpoint pair and fills
// the source and target label columns.
Rows run_apoc_rel_type_properties(const SchemaCall& call) {
  return schema_type_properties_rows(call.executor, SchemaEntity::Relationship, SchemaDialect::Apoc, call.items);
}

struct SchemaRoute {
  std::string_view name;  // lower-cased
  Rows (*run)(const SchemaCall&);
};

// A new procedure needs an entry here, with its name in lower case: the lookup compares exactly,
// so a capital letter would keep the entry from being found.
constexpr SchemaRoute kSchemaRoutes[] = {
    {"db.labels", run_labels},
    {"db.relationshiptypes", run_relationship_types},
    {"db.propertykeys", run_property_keys},
    {"db.schema", run_schema},
    {"db.indexes", run_indexes},
    {"db.constraints", run_constraints},
    {"db.graph_stats", run_graph_stats},
    {"db.property_stats", run_property_stats},
    {"db.property_uniqueness", run_property_uniqueness},
    {"db.schema.visualization", run_visualization},
    {"db.schema.nodetypeproperties", run_node_type_properties},
    {"db.schema.reltypeproperties", run_rel_type_properties},
    {"apoc.meta.nodetypeproperties", run_apoc_node_type_properties},
    {"apoc.meta.reltypeproperties", run_apoc_rel_type_properties},
};

}  // namespace

std::vector<ResultRow> schema_type_properties_rows(const CypherExecutor& executor, SchemaEntity entity,
                                                   SchemaDialect dialect, std::span<const ast::YieldItem> yield_items) {
  // The dialect matters for relationships only, so it is left out for nodes.
  if (entity == SchemaEntity::Node) return node_type_rows(executor.graph, yield_items);
  return connection_type_rows(executor.graph, dialect, yield_items);
}

std::expected<std::vector<ResultRow>, std::string> execute_schema_procedure(const CypherExecutor& executor,
                                                                            std::string_view name,
                                                                            const CallParams& params,
                                                                            std::span<const ast::YieldItem> yield_items) {
  const auto* route = std::ranges::find(kSchemaRoutes, name, &SchemaRoute::name);
  // The caller is expected to send only names from the table. A stray one becomes an error
  // message, which also keeps the end pointer from being read below.
  if (route == std::end(kSchemaRoutes)) {
    return std::unexpected(fmt::format(
        "internal error: entered unreachable code: non-schema procedure routed to schema dispatcher: {}", name));
  }
  // The temporary SchemaCall lives until the runner has returned, which is long enough because the
  // rows handed back do not refer to it.
  return route->run(SchemaCall{executor, name, params, yield_items});
}

}  // namespace ombrel::graph::languages::cypher::executor
