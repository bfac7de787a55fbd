/*
 * Writes the complete element of one node type: its aliases, properties, connections, special
 * configurations, supporting types and sample nodes. write_type_detail gathers the shared inputs
 * in a TypeContext and passes it to one writer per part, and each writer appends to the same
 * output string. A part with nothing to say adds no text. The size of the type decides how
 * properties are gathered, and the capability flags decide which configuration writers run. The
 * property statistics feed both the property list and the example query.
 */
#include "ombrel/graph/introspection/describe/type_detail.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "ombrel/datatypes/identifier_text.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/constraints/constraint_kinds.hpp"
#include "ombrel/graph/dir_graph/constraints.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/dir_graph/property_shapes.hpp"
#include "ombrel/graph/introspection/capabilities.hpp"
#include "ombrel/graph/introspection/connectivity.hpp"
#include "ombrel/graph/introspection/describe/value_display.hpp"
#include "ombrel/graph/introspection/describe/xml_text.hpp"
#include "ombrel/graph/introspection/property_stats.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using capabilities::TypeCapabilities;
using datatypes::Kind;
using datatypes::Value;
using dir_graph::DirGraph;

// Types above this many nodes get the names of their properties instead of statistics.
constexpr std::size_t kStatisticsCeiling = 1'000'000;
// Types above this many nodes (up to the ceiling) have their statistics sampled.
constexpr std::size_t kSamplingThreshold = 200'000;
// Limits on what one element lists. Names and connections beyond theirs are summed up in a count,
// while further sample nodes and properties are left out without a mark.
constexpr std::size_t kSummaryNames = 30;
constexpr std::size_t kConnectionsPerDirection = 20;
constexpr std::size_t kSampleNodes = 2;
constexpr std::size_t kDetailSampleProperties = 4;
// Characters of a list, map or other non-scalar value written into the example query.
constexpr std::size_t kExampleLiteralLimit = 40;
constexpr std::size_t kFallbackQueryLimit = 25;

// The built-in names the property list leaves out; the names-only summary leaves out the
// first nine, the sample nodes the last three.
constexpr std::string_view kSummaryExcluded[] = {"nid", "label", "description", "id",         "type",
                                                 "title", "git_sha", "updated_at", "modified_by"};
// The order of the array matters, since both spans are cut from it by position. Skipping three
// keeps id, type, title, git_sha, updated_at and modified_by, so nid, label and description can
// still appear in the property list.
constexpr std::span<const std::string_view> kPropertyListExcluded = std::span(kSummaryExcluded).subspan(3);
// Only git_sha, updated_at and modified_by remain. id and title are not among them, which is why
// sample_attributes skips those two by name.
constexpr std::span<const std::string_view> kSampleExcluded = std::span(kSummaryExcluded).subspan(6);

bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}
// The spellings are compared exactly, so a name in another case, such as BOOLEAN, does not match.
bool is_boolean_type(std::string_view name) { return name == "Boolean" || name == "boolean" || name == "bool"; }
bool is_string_type(std::string_view name) { return name == "String" || name == "string" || name == "str"; }
// The kind is tested before the value is read as a Boolean; a value of any other kind, such as the
// number 0, is not false here.
bool is_false(const Value& value) { return value.is(Kind::Boolean) && !value.as_boolean(); }

// What every part of one type's element reads.
struct TypeContext {
  // The context holds references, views and pointers to data it does not own, so it must not
  // outlive the write_type_detail call that builds it.
  std::string& out;
  const DirGraph& graph;
  std::string_view type;
  std::string_view indent;
  // Taken from the type index; it is the base for the coverage percentages and for the size limits
  // above.
  std::size_t nodes;
  const std::string* id_alias;  // may be null: the type has none
  // Passed on to the value displays, except for ids, which are written without a limit.
  std::optional<std::size_t> limit;
  const storage::disk::DiskGraph* disk;  // under any recording layers; null on other storages
};

// The pointer refers to the text inside the map, so it holds only while that entry stays in place.
const std::string* entry_of(const dir_graph::TextMap<std::string>& map, std::string_view type) {
  const auto found = map.find(type);
  return found == map.end() ? nullptr : &found->second;
}

// A type the index does not know counts as 0 nodes, so it still gets an element.
std::size_t node_count(const DirGraph& graph, std::string_view type) {
  const auto nodes = graph.type_indices.get(type);
  return nodes ? nodes->size() : 0;
}

// Leaves the element open; write_type_detail adds the closing tag after all other parts.
void write_type_line(const TypeContext& ctx) {
  ctx.out += fmt::format("{}<type name=\"{}\" count=\"{}\"", ctx.indent, xml_escape(ctx.type), ctx.nodes);
  if (ctx.id_alias != nullptr) ctx.out += fmt::format(" id_alias=\"{}\"", xml_escape(*ctx.id_alias));
  if (const std::string* alias = entry_of(*ctx.graph.title_field_aliases, ctx.type)) {
    ctx.out += fmt::format(" title_alias=\"{}\"", xml_escape(*alias));
  }
  if (const auto temporal = ctx.graph.temporal_node_configs.find(ctx.type);
      temporal != ctx.graph.temporal_node_configs.end()) {
    ctx.out += fmt::format(" temporal_from=\"{}\" temporal_to=\"{}\"", xml_escape(temporal->second.valid_from),
                           xml_escape(temporal->second.valid_to));
  }
  ctx.out += ">\n";
}

// Built-in names, properties no node holds and flags false on every node are not listed.
bool listed(const PropertyStatInfo& row) {
  if (is_one_of(row.name, kPropertyListExcluded) || row.non_null == 0) return false;
  // A flag is dropped only if its values are known, because a single distinct value could just as
  // well be true. One true among many false gives two distinct values and keeps the property in
  // the list.
  const bool always_false = is_boolean_type(row.type_name) && row.unique == 1 && row.values &&
                            std::ranges::all_of(*row.values, is_false);
  return !always_false;
}

bool persistent_equality(const TypeContext& ctx, const std::string& property) {
  // The null test has to come first, since the last condition goes through the pointer. On
  // storages without a disk graph the answer is always no.
  return ctx.disk != nullptr &&
         dir_graph::persistent_index_answers_point_lookup(ctx.graph, ctx.type, property, property) &&
         ctx.disk->serving_property_index(ctx.type, property) != nullptr;
}

// "eq", "prefix" and "range", those that apply, joined by ",".
std::string index_kinds(const TypeContext& ctx, const PropertyStatInfo& row) {
  std::vector<std::string_view> kinds;
  // Either source is enough for equality; the persistent index is asked only when the first lookup
  // finds no key.
  const bool equality = dir_graph::point_lookup_index_key(ctx.graph, ctx.type, row.name).has_value() ||
                        persistent_equality(ctx, row.name);
  if (equality) kinds.emplace_back("eq");
  // A prefix entry never stands without "eq": it needs equality, a string property and a property
  // index in the disk graph. The range index is tested apart from these and may stand alone.
  if (equality && is_string_type(row.type_name) && ctx.disk != nullptr &&
      ctx.disk->has_property_index(ctx.type, row.name)) {
    kinds.emplace_back("prefix");
  }
  if (ctx.graph.range_indices.contains(std::pair<std::string_view, std::string_view>{ctx.type, row.name})) {
    kinds.emplace_back("range");
  }
  return fmt::format("{}", fmt::join(kinds, ","));
}

std::string_view constraint_name(const TypeContext& ctx, std::span<const std::string> required,
                                 const std::string& property) {
  // The property is looked up as a key made of this one name. Both findings together give
  // node_key, one alone gives unique or not_null, and neither gives the empty text for which
  // prop_attributes writes nothing.
  const bool unique = dir_graph::find_unique_key(ctx.graph, ctx.type, std::span(&property, 1)).has_value();
  const bool not_null = std::ranges::find(required, property) != required.end();
  if (unique) return not_null ? "node_key" : "unique";
  return not_null ? "not_null" : "";
}

// The sample, else the least of the values; null when the statistics have neither.
const Value* representative(const PropertyStatInfo& row) {
  // The pointer refers into the row, so it is valid only as long as the row is.
  if (row.sample) return &*row.sample;
  if (row.values && !row.values->empty()) return &row.values->front();
  return nullptr;
}

void append_shape(std::string& attributes, const TypeContext& ctx, const PropertyStatInfo& row) {
  // A declared shape wins and ends the function. Otherwise only a list or a map gets a shape,
  // taken from one representative value, and shape_inferred tells the reader that other nodes may
  // hold something different.
  if (const auto declared = dir_graph::shape_for(ctx.graph, ctx.type, row.name)) {
    append_attribute(attributes, "shape", declared->render());
    return;
  }
  const Value* value = representative(row);
  if (value == nullptr || !(value->is(Kind::List) || value->is(Kind::Map))) return;
  append_attribute(attributes, "shape", infer_nested_shape(*value));
  append_attribute(attributes, "shape_inferred", "true");
}

void append_values(std::string& attributes, const TypeContext& ctx, const PropertyStatInfo& row) {
  // The property behind the id alias is shown uncut, because a shortened identifier would no
  // longer match its node in a query.
  const bool id_alias = ctx.id_alias != nullptr && *ctx.id_alias == row.name;
  const std::optional<std::size_t> limit = id_alias ? std::nullopt : ctx.limit;
  // Known values take precedence over the sample, even when their list is empty and nothing is
  // written; representative asks for the sample first.
  if (row.values) {
    if (row.values->empty()) return;
    const std::vector<std::string> displays = truncated_value_displays(*row.values, limit);
    append_attribute(attributes, "vals", fmt::format("{}", fmt::join(displays, "|")));
  } else if (row.sample) {
    append_attribute(attributes, "sample", value_display_compact(*row.sample, limit));
  }
}

std::string prop_attributes(const TypeContext& ctx, std::span<const std::string> required,
                            const PropertyStatInfo& row) {
  std::string attributes;
  append_attribute(attributes, "name", row.name);
  append_attribute(attributes, "type", row.type_name);
  // A plus sign marks an approximate count, so 150 is written as 150+.
  append_attribute(attributes, "unique", fmt::format("{}{}", row.unique, row.approximate ? "+" : ""));
  if (row.approximate) append_attribute(attributes, "approx", "true");
  // A property that every node holds gets no coverage attribute. The test also rules out a
  // division by zero, since a count below ctx.nodes means there is at least one node.
  if (row.non_null < ctx.nodes) {
    // The division rounds down, so 2 of 3 nodes give 66%. 3 of 1000 nodes give 0, which is written
    // as <1% because listed has already dropped the properties that no node holds.
    const std::uint64_t percent = row.non_null * 100 / ctx.nodes;
    append_attribute(attributes, "coverage", percent == 0 ? "<1%" : fmt::format("{}%", percent));
  }
  if (const std::string kinds = index_kinds(ctx, row); !kinds.empty()) append_attribute(attributes, "indexed", kinds);
  if (const std::string_view constraint = constraint_name(ctx, required, row.name); !constraint.empty()) {
    append_attribute(attributes, "constraint", constraint);
  }
  if (const auto declared =
          dir_graph::property_type_for(ctx.graph.ddl_property_type_constraints, ctx.type, row.name)) {
    append_attribute(attributes, "declared_type", constraints::ddl_name(*declared));
  }
  append_shape(attributes, ctx, row);
  append_values(attributes, ctx, row);
  return attributes;
}

void write_property_list(const TypeContext& ctx, std::span<const PropertyStatInfo> stats) {
  // Fetched once for all rows and handed down, as every row is compared with the same names.
  const std::vector<std::string> required = dir_graph::required_property_names(ctx.graph, ctx.type);
  std::string lines;
  for (const PropertyStatInfo& row : stats) {
    if (listed(row)) lines += fmt::format("{}    <prop {}/>\n", ctx.indent, prop_attributes(ctx, required, row));
  }
  // The lines are collected first so that no empty properties element is written when listed
  // rejects every row.
  if (lines.empty()) return;
  ctx.out += fmt::format("{}  <properties>\n", ctx.indent);
  ctx.out += lines;
  ctx.out += fmt::format("{}  </properties>\n", ctx.indent);
}

// The property names of the type's metadata for a type too large for statistics.
void write_names_summary(const TypeContext& ctx) {
  // The names come from the metadata, so no node is read for a type of this size.
  const auto metadata = ctx.graph.node_type_metadata->find(ctx.type);
  if (metadata == ctx.graph.node_type_metadata->end()) return;
  std::vector<std::string_view> names;
  for (const auto& [name, type_name] : metadata->second) {
    if (!is_one_of(name, kSummaryExcluded)) names.push_back(name);
  }
  if (names.empty()) return;
  std::ranges::sort(names);
  std::string listed_names;
  for (std::size_t i = 0; i < std::min(names.size(), kSummaryNames); ++i) {
    if (i > 0) listed_names += ", ";
    // Each name is escaped here and the joined text is inserted below as it is; escaping it a
    // second time would garble the entities.
    listed_names += xml_escape(names[i]);
  }
  // The count covers all names left after the exclusions, not just those shown: 45 names give a
  // count of 45, the first 30 names and a closing ", ...".
  ctx.out += fmt::format("{}  <properties count=\"{}\" hint=\"{}{}\"/>\n", ctx.indent, names.size(), listed_names,
                         names.size() > kSummaryNames ? ", ..." : "");
}

// Leaves existing backslashes alone, so the string case of cypher_literal doubles them before it
// calls this.
std::string with_quotes_escaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\'') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The value as a Cypher literal: numbers and Booleans as they read, a string quoted with its
// backslashes and quotes escaped, anything else its shortened display quoted.
std::string cypher_literal(const Value& value) {
  switch (value.kind()) {
    case Kind::UniqueId:
    case Kind::Int64:
    case Kind::Float64:
    // No length limit here, since a number cut short would be a different value.
    case Kind::Boolean: return value_display_compact(value, std::nullopt);
    case Kind::String: {
      std::string doubled;
      for (const char c : value.as_string()) {
        // Backslashes are doubled before the quotes are escaped. The other way round, the
        // backslash put before a quote would be doubled too and the quote would end the literal.
        // The text it's becomes 'it\'s', and a\b becomes 'a\\b'.
        if (c == '\\') doubled += '\\';
        doubled += c;
      }
      return fmt::format("'{}'", with_quotes_escaped(doubled));
    }
    default: return fmt::format("'{}'", with_quotes_escaped(value_display_compact(value, kExampleLiteralLimit)));
  }
}

// A query that finds one node by its id, or the first few nodes when no id is known. The names
// are quoted as Cypher identifiers, so no type name can turn the query into another statement.
void write_example_query(const TypeContext& ctx, std::span<const PropertyStatInfo> stats) {
  const std::string_view id_key = ctx.id_alias != nullptr ? std::string_view(*ctx.id_alias) : "id";
  // The value is looked up under id first and under the alias second, while the query itself names
  // the alias whenever there is one.
  auto record = std::ranges::find(stats, "id", &PropertyStatInfo::name);
  if (record == stats.end()) record = std::ranges::find(stats, id_key, &PropertyStatInfo::name);
  const Value* value = record != stats.end() ? representative(*record) : nullptr;
  const std::string label = datatypes::quote_identifier(ctx.type);
  // Doubled braces in the format stand for one literal brace around the property map. Type Person
  // with id 7 gives MATCH (n:Person {id: 7}) RETURN n, apart from any quoting of the names.
  const std::string query =
      value != nullptr ? fmt::format("MATCH (n:{} {{{}: {}}}) RETURN n", label,
                                     datatypes::quote_identifier(id_key), cypher_literal(*value))
                       : fmt::format("MATCH (n:{}) RETURN n LIMIT {}", label, kFallbackQueryLimit);
  ctx.out += fmt::format("{}  <example query=\"{}\"/>\n", ctx.indent, xml_escape(query));
}

void write_properties(const TypeContext& ctx) {
  // A type of exactly 1000000 nodes still gets statistics, sampled ones; one of exactly 200000 has
  // them computed without sampling. Above the ceiling there is no example query either, because
  // its value comes from the statistics.
  if (ctx.nodes > kStatisticsCeiling) {
    write_names_summary(ctx);
    return;
  }
  const auto stats = compute_property_stats(ctx.graph, ctx.type, ctx.nodes > kSamplingThreshold);
  // Without statistics both the property list and the example query are left out.
  if (!stats) return;
  write_property_list(ctx, *stats);
  write_example_query(ctx, *stats);
}

// The lists are cut in the order they arrive, so the source decides which 20 are shown. Those of
// count_all_neighbor_schemas are sorted by name, so a frequent connection can fall among the rest.
void write_connection_lines(const TypeContext& ctx, const NeighborsSchema& schema) {
  if (schema.outgoing.empty() && schema.incoming.empty()) return;
  ctx.out += fmt::format("{}  <connections>\n", ctx.indent);
  for (std::size_t i = 0; i < std::min(schema.outgoing.size(), kConnectionsPerDirection); ++i) {
    const NeighborConnection& c = schema.outgoing[i];
    ctx.out += fmt::format("{}    <out type=\"{}\" target=\"{}\" count=\"{}\"/>\n", ctx.indent,
                           xml_escape(c.connection_type), xml_escape(c.peer_type), c.count);
  }
  for (std::size_t i = 0; i < std::min(schema.incoming.size(), kConnectionsPerDirection); ++i) {
    const NeighborConnection& c = schema.incoming[i];
    ctx.out += fmt::format("{}    <in type=\"{}\" source=\"{}\" count=\"{}\"/>\n", ctx.indent,
                           xml_escape(c.connection_type), xml_escape(c.peer_type), c.count);
  }
  // Gives 0 up to the limit, as the unsigned subtraction would wrap around. 23 outgoing and 5
  // incoming connections are summed up as out 3 and in 0.
  const auto beyond = [](std::size_t n) { return n > kConnectionsPerDirection ? n - kConnectionsPerDirection : 0; };
  if (beyond(schema.outgoing.size()) > 0 || beyond(schema.incoming.size()) > 0) {
    ctx.out += fmt::format("{}    <more out=\"{}\" in=\"{}\"/>\n", ctx.indent, beyond(schema.outgoing.size()),
                           beyond(schema.incoming.size()));
  }
  ctx.out += fmt::format("{}  </connections>\n", ctx.indent);
}

// From the caller's schemas when given (and only them), else the validated connectivity cache,
// else a bounded walk over the type's edges.
void write_connections(const TypeContext& ctx, const NeighborSchemas* neighbor_schemas) {
  if (neighbor_schemas != nullptr) {
    // A type missing from the given schemas has no counted connections, so nothing is written and
    // no other source is tried.
    if (const auto found = neighbor_schemas->find(std::string(ctx.type)); found != neighbor_schemas->end()) {
      write_connection_lines(ctx, found->second);
    }
    return;
  }
  // A valid cache settles the matter even if it holds no row for this type; the walk starts only
  // when there is no such cache.
  if (const auto rows = validated_type_connectivity_cache(ctx.graph)) {
    write_connection_lines(ctx, neighbors_from_triples(*rows, ctx.type));
  } else if (const auto walked = compute_neighbors_schema_bounded(ctx.graph, ctx.type)) {
    write_connection_lines(ctx, *walked);
  }
}

void write_timeseries(const TypeContext& ctx) {
  const auto config = ctx.graph.timeseries_configs.find(ctx.type);
  if (config == ctx.graph.timeseries_configs.end()) return;
  std::string attributes;
  append_attribute(attributes, "resolution", config->second.resolution);
  if (!config->second.channels.empty()) {
    append_attribute(attributes, "channels", fmt::format("{}", fmt::join(config->second.channels, ",")));
  }
  // Units are written as pairs such as temp=C, so a reader can match them to the channels by name.
  if (!config->second.units.empty()) {
    std::vector<std::string> units;
    for (const auto& [channel, unit] : config->second.units) units.push_back(fmt::format("{}={}", channel, unit));
    append_attribute(attributes, "units", fmt::format("{}", fmt::join(units, ",")));
  }
  ctx.out += fmt::format("{}  <timeseries {}/>\n", ctx.indent, attributes);
}

void write_spatial(const TypeContext& ctx) {
  const schema::SpatialConfig* config = ctx.graph.get_spatial_config(ctx.type);
  if (config == nullptr) return;
  std::string attributes;
  if (config->location) {
    append_attribute(attributes, "location", fmt::format("{},{}", config->location->first, config->location->second));
  }
  if (config->geometry) append_attribute(attributes, "geometry", *config->geometry);
  // A configuration with neither a location nor a geometry leaves the attributes empty, and no
  // element is written.
  if (!attributes.empty()) ctx.out += fmt::format("{}  <spatial {}/>\n", ctx.indent, attributes);
}

void write_embeddings(const TypeContext& ctx) {
  const auto& stores = ctx.graph.embeddings;
  // The stores are keyed by type and then column, so one type's entries lie side by side. The loop
  // starts at the first of them and stops at the next type, without passing over the whole map.
  for (auto store = stores.lower_bound({std::string(ctx.type), ""});
       store != stores.end() && store->first.first == ctx.type; ++store) {
    std::string_view text_col = store->first.second;
    // A column stored as title_emb is shown as title; one without the suffix is shown whole.
    if (text_col.size() >= 4 && text_col.ends_with("_emb")) text_col.remove_suffix(4);
    ctx.out += fmt::format("{}  <embeddings text_col=\"{}\" dim=\"{}\" count=\"{}\"/>\n", ctx.indent,
                           xml_escape(text_col), store->second->dimension(), store->second->len());
  }
}

// The descriptors of the types whose parent is this one, largest first.
void write_supporting(const TypeContext& ctx) {
  std::vector<std::string_view> children;
  // The map leads from child to parent, so finding the children takes a pass over all its entries.
  for (const auto& [child, parent] : *ctx.graph.parent_types) {
    if (parent == ctx.type) children.push_back(child);
  }
  if (children.empty()) return;
  // These are each type's own flags, without bubbling, and they are computed only once the type is
  // known to have children.
  const capabilities::CapabilityMap flags = capabilities::compute_type_capabilities(ctx.graph);
  std::vector<std::pair<std::size_t, std::string>> descriptors;
  for (const std::string_view child : children) {
    // A child without metadata is described with 0 properties, and one without flags with default
    // ones.
    const auto metadata = ctx.graph.node_type_metadata->find(child);
    const std::size_t properties = metadata == ctx.graph.node_type_metadata->end() ? 0 : metadata->second.size();
    const auto found = flags.find(std::string(child));
    const std::size_t nodes = node_count(ctx.graph, child);
    const TypeCapabilities& child_flags = found == flags.end() ? TypeCapabilities{} : found->second;
    descriptors.emplace_back(nodes, capabilities::format_type_descriptor(child, nodes, properties, child_flags));
  }
  // The node count is kept beside the text so that the list can be sorted by size; equal counts
  // fall back to the text, which keeps the order fixed.
  std::ranges::sort(descriptors, [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<std::string_view> texts;
  for (const auto& [nodes, descriptor] : descriptors) texts.push_back(descriptor);
  ctx.out += fmt::format("{}  <supporting>{}</supporting>\n", ctx.indent, fmt::join(texts, ", "));
}

// Leaves out values that tell little in a sample: nulls, false flags and floats that are not a
// number. A number 0 is still shown. The kind is tested before the value is read as a float.
bool shown_in_sample(const std::string& name, const Value& value) {
  if (is_one_of(name, kSampleExcluded) || value.is_null() || is_false(value)) return false;
  return !(value.is(Kind::Float64) && std::isnan(value.as_float64()));
}

std::string sample_attributes(const TypeContext& ctx, const storage::NodeView& view) {
  std::string attributes;
  // The id goes out uncut so that it can be used to find the node, while the title follows the
  // caller's limit.
  append_attribute(attributes, "id", value_display_compact(*view.id(), std::nullopt));
  append_attribute(attributes, "title", value_display_compact(*view.title(), ctx.limit));
  auto pairs = view.property_pairs_named(ctx.graph.interner);
  // Sorting by name makes the choice of the properties shown independent of the order in which the
  // storage returns them.
  std::ranges::sort(pairs, {}, &std::pair<std::string, Value>::first);
  std::size_t shown = 0;
  for (const auto& [name, value] : pairs) {
    // Only properties that were written count towards the limit, so skipped ones do not use up a
    // place.
    if (shown == kDetailSampleProperties) break;
    // id and title lead every sample line; a stored property of either name would repeat them.
    if (name == "id" || name == "title" || !shown_in_sample(name, value)) continue;
    append_attribute(attributes, xml_escape(name), value_display_compact(value, ctx.limit));
    ++shown;
  }
  return attributes;
}

// The first two nodes of the type, those the storage has a view of.
void write_samples(const TypeContext& ctx) {
  // The scope is declared first and therefore ends last, after every node view taken below.
  const auto query = ctx.graph.backend.begin_query();
  const auto nodes = ctx.graph.type_indices.get(ctx.type);
  if (!nodes) return;
  std::string lines;
  std::size_t position = 0;
  // The position counts nodes visited, not lines written. If the first of two nodes has no view,
  // one line comes out and no third node is tried.
  for (auto node = nodes->begin(); node != nodes->end() && position < kSampleNodes; ++node, ++position) {
    if (const auto view = ctx.graph.backend.node_view(*node)) {
      lines += fmt::format("{}    <node {}/>\n", ctx.indent, sample_attributes(ctx, *view));
    }
  }
  if (lines.empty()) return;
  ctx.out += fmt::format("{}  <samples>\n", ctx.indent);
  ctx.out += lines;
  ctx.out += fmt::format("{}  </samples>\n", ctx.indent);
}

}  // namespace

void write_type_detail(std::string& out, const DirGraph& graph, std::string_view node_type,
                       const TypeCapabilities& capabilities, std::string_view indent,
                       const NeighborSchemas* neighbor_schemas, std::optional<std::size_t> value_len_limit) {
  // The values are matched to the members by position, so their order must follow the declaration
  // of TypeContext.
  const TypeContext ctx{out,
                        graph,
                        node_type,
                        indent,
                        node_count(graph, node_type),
                        entry_of(*graph.id_field_aliases, node_type),
                        value_len_limit,
                        graph.backend.disk()};
  write_type_line(ctx);
  write_properties(ctx);
  write_connections(ctx, neighbor_schemas);
  // With bubbled flags, a parent may carry a flag that comes from a supporting type and have no
  // such configuration itself. The writers therefore look up the configuration on their own and
  // add nothing if there is none.
  if (capabilities.has_timeseries) write_timeseries(ctx);
  if (capabilities.has_location || capabilities.has_geometry) write_spatial(ctx);
  if (capabilities.has_embeddings) write_embeddings(ctx);
  write_supporting(ctx);
  write_samples(ctx);
  out += fmt::format("{}</type>\n", indent);
}

}  // namespace ombrel::graph::introspection::describe
