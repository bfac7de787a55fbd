#include "ombrel/graph/languages/cypher/executor/write/matched_edge_load.hpp"

#include <algorithm>
#include <atomic>
#include <utility>
#include <variant>

#include "ombrel/graph/core/pattern_matching/closure_probe.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/clause_display.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/write/create_edge.hpp"
#include "ombrel/graph/languages/cypher/executor/write/detail/created_weight.hpp"
#include "ombrel/graph/languages/cypher/executor/write/mutation_ctx.hpp"
#include "ombrel/graph/languages/cypher/executor/write/pipeline.hpp"
#include "ombrel/graph/languages/cypher/executor/write/write_scope.hpp"
#include "ombrel/graph/languages/cypher/executor/write/write_step.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

namespace pm = core::pattern_matching;
using datatypes::Kind;
using datatypes::Value;
using dir_graph::DirGraph;

std::atomic<std::uint64_t> batch_count{0};

// Whether a MATCH on `label` by `property` is answered by the label's id index alone: the
// label is a node type that no secondary label and no closed managed label shares.
bool answered_by_id_index(const DirGraph& graph, std::string_view label, std::string_view property) {
  if (!graph.has_node_type(label) || graph.resolve_alias(label, property) != "id") return false;
  const auto holders = graph.secondary_labels.find(storage::InternedKey::from_name(label));
  if (holders != graph.secondary_labels.end() && !holders->second.empty()) return false;
  const std::array<std::string_view, 1> names{property};
  return !pm::closure_probe_members(graph, label, names).has_value();
}

// MATCH (v:Label {key: row.field}) on its own, with no hint, path or WHERE.
std::optional<KeyedEndpoint> keyed_endpoint(const DirGraph& graph, const ast::Clause& clause,
                                            std::string_view row_variable) {
  const auto* match = std::get_if<ast::MatchClause>(&clause.form);
  if (match == nullptr || match->patterns.size() != 1 || match->patterns[0].elements.size() != 1 ||
      !match->path_assignments.empty() || match->limit_hint || match->distinct_node_hint || match->where_clause ||
      !match->node_anchors.empty()) {
    return std::nullopt;
  }
  const auto* node = std::get_if<pm::NodePattern>(&match->patterns[0].elements[0]);
  if (node == nullptr || !node->variable || !node->node_type || node->node_type->starts_with('$') ||
      !node->extra_labels.empty() || node->alt_labels || !node->label_params.empty() || !node->properties ||
      node->properties->size() != 1) {
    return std::nullopt;
  }
  const auto& [property, test] = *node->properties->begin();
  const auto* field = std::get_if<pm::matcher::EqualsNodeProp>(&test);
  if (field == nullptr || field->var != row_variable || !answered_by_id_index(graph, *node->node_type, property)) {
    return std::nullopt;
  }
  return KeyedEndpoint{.variable = *node->variable, .label = *node->node_type, .field = field->prop};
}

bool is_bare_node(const ast::CreateElement& element, std::string_view variable) {
  const auto* node = std::get_if<ast::CreateNodePattern>(&element.kind);
  return node != nullptr && node->variable == variable && !node->label && node->extra_labels.empty() &&
         node->properties.empty() && node->label_params.empty();
}

// The type's id entry to read in place, without the store's lock, when the store holds the
// entry itself (no base file answers it); null otherwise. The statement holds the graph
// exclusively, and reading changes no entry.
const storage::TypeEntry* held_entry(DirGraph& graph, std::string_view type) {
  if (!graph.id_indices.contains_key(type) || graph.id_indices.base() != nullptr) return nullptr;
  return &graph.id_indices.entry_or_default(type);
}

// Whether `a` and `b` are the same id: of one kind and equal.
bool same_id(const Value* a, const Value* b) { return a != nullptr && a->kind() == b->kind() && *a == *b; }

// The value of `field` in `map`, tried first at position `at`, which is updated to where the
// field was found; nullptr when the map has no such field.
const Value* field_of(const datatypes::PropMap& map, std::string_view field, std::size_t& at) {
  const std::span<const datatypes::PropPair> pairs = map.pairs();
  if (at < pairs.size() && pairs[at].first == field) return &pairs[at].second;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (pairs[k].first != field) continue;
    at = k;
    return &pairs[k].second;
  }
  return nullptr;
}

// The node each row's id names, in row order; none where the row has no such field, the
// field is null or no node has the id. A MATCH property test of a field the row lacks, or of
// Null, passes no node. None for a row that is neither a map nor a list.
std::optional<std::vector<std::optional<std::uint32_t>>> looked_up(DirGraph& graph, const KeyedEndpoint& match,
                                                                   std::string_view row_variable,
                                                                   const std::vector<ResultRow>& rows,
                                                                   EndpointLookup& endpoints) {
  std::vector<const Value*> ids(rows.size(), nullptr);
  std::size_t at = 0;  // where the last map held the field: the rows of one file share their names
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Value* row = rows[i].projected.get(row_variable);
    if (row == nullptr || !(row->is(Kind::Map) || row->is(Kind::List))) return std::nullopt;
    if (row->is(Kind::Map)) ids[i] = field_of(row->as_map(), match.field, at);
  }
  return endpoints.nodes(graph, match.label, ids);
}

// One relationship of the batch, checked and ready to store.
struct PreparedEdge {
  Endpoints ends;
  EdgeProperties properties;
};

// The rows both of whose ids name a node, each with its two nodes in clause order.
struct MatchedRows {
  std::vector<std::size_t> rows;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> nodes;
  std::size_t after_first = 0;  // the rows the first MATCH left
};

std::optional<MatchedRows> matched_rows(DirGraph& graph, MatchedEdgeLoad& load,
                                        const std::vector<ResultRow>& rows) {
  load.endpoints.count_rows(rows.size());
  auto first = looked_up(graph, load.matches[0], load.row_variable, rows, load.endpoints);
  auto second = first ? looked_up(graph, load.matches[1], load.row_variable, rows, load.endpoints) : std::nullopt;
  if (!second) return std::nullopt;
  MatchedRows matched;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!(*first)[i]) continue;
    ++matched.after_first;
    if (!(*second)[i]) continue;
    matched.rows.push_back(i);
    matched.nodes.emplace_back(*(*first)[i], *(*second)[i]);
  }
  return matched;
}

// The relationship of every matched row, evaluated on a copy of the row with both nodes bound
// on an executor spending the statement's budget, or none when one would be refused. One copy
// serves every row, so that binding the nodes allocates nothing after the first row, and the
// rows stay as they were.
std::optional<std::vector<PreparedEdge>> prepared_edges(DirGraph& graph, const MatchedEdgeLoad& load,
                                                        const MatchedRows& matched, const std::vector<ResultRow>& rows,
                                                        const MutationCtx& ctx) {
  const auto executor = CypherExecutor::with_params(graph, ctx.params, std::nullopt, ctx.budget);
  std::vector<PreparedEdge> edges;
  edges.reserve(matched.rows.size());
  ResultRow bound;
  for (std::size_t m = 0; m < matched.rows.size(); ++m) {
    const ResultRow& row = rows[matched.rows[m]];
    const auto [first, second] = matched.nodes[m];
    bound.nodes.entries = row.nodes.entries;
    bound.relationships.entries = row.relationships.entries;
    bound.paths.entries = row.paths.entries;
    bound.projected.entries = row.projected.entries;
    bound.nodes.insert(load.matches[0].variable, first);
    bound.nodes.insert(load.matches[1].variable, second);
    const Endpoints ends = load.first_is_source ? Endpoints{first, second} : Endpoints{second, first};
    auto properties = checked_relationship_properties(graph, executor, *load.edge, ends, bound);
    if (!properties) return std::nullopt;
    edges.push_back({ends, std::move(*properties)});
  }
  return edges;
}

// Whether `properties` have exactly the names and the value kinds of `kinds`.
bool of_kinds(const EdgeProperties& properties, const dir_graph::PropertyTypes& kinds) {
  return std::ranges::equal(properties, kinds, [](const auto& property, const auto& kind) {
    return property.first == kind.first && property.second.type_name() == kind.second;
  });
}

// The records of the load's relationships. The names of a record are registered with the
// graph's interner once for each run of relationships with the same property names, where a
// record made on its own registers them every time: registering a held name changes nothing.
class RelationshipRecords {
 public:
  explicit RelationshipRecords(std::string_view type) : type_(type) {}

  std::expected<dir_graph::EdgeData, std::string> make(DirGraph& graph, EdgeProperties properties) {
    if (type_key_ && names_held(properties)) {
      std::vector<storage::KeyValue> pairs;
      pairs.reserve(properties.size());
      for (std::size_t i = 0; auto& [name, value] : properties) pairs.emplace_back(names_[i++].second, std::move(value));
      return dir_graph::EdgeData{*type_key_, dir_graph::EdgeProperties(std::move(pairs))};
    }
    std::vector<std::string> names;
    for (const auto& [name, value] : properties) names.push_back(name);
    auto record = relationship_record(graph, type_, std::move(properties));
    if (!record) return record;
    type_key_ = record->conn_type;
    names_.clear();
    for (std::size_t i = 0; const storage::KeyValue& pair : record->properties.pairs()) {
      names_.emplace_back(std::move(names[i++]), pair.first);
    }
    return record;
  }

 private:
  bool names_held(const EdgeProperties& properties) const {
    return std::ranges::equal(properties, names_, [](const auto& property, const auto& held) {
      return property.first == held.first;
    });
  }

  std::string_view type_;
  std::optional<storage::InternedKey> type_key_;  // none until a record is made
  std::vector<std::pair<std::string, storage::InternedKey>> names_;  // in the properties' order
};

// Stores the relationships in order, as the CREATE does, its type's metadata noted again only
// where the property kinds change: noting what is already noted changes nothing.
std::expected<void, std::string> store_edges(DirGraph& graph, const MatchedEdgeLoad& load,
                                             std::vector<PreparedEdge> edges, MutationStats& stats) {
  const std::string& type = load.edge->connection_type;
  // The endpoints are met in no order: their slots are fetched together, not one miss per edge.
  std::vector<std::uint32_t> ends;
  ends.reserve(2 * edges.size());
  for (const PreparedEdge& edge : edges) {
    ends.push_back(edge.ends.source);
    ends.push_back(edge.ends.target);
  }
  graph.backend.prefetch_nodes(ends);
  std::optional<dir_graph::PropertyTypes> noted;
  RelationshipRecords records(type);
  for (PreparedEdge& edge : edges) {
    if (!noted || !of_kinds(edge.properties, *noted)) {
      dir_graph::PropertyTypes kinds = property_kinds(edge.properties);
      if (auto done = note_connection_type(graph, type, write_scope::stored_node_type(graph, edge.ends.source),
                                           write_scope::stored_node_type(graph, edge.ends.target), kinds);
          !done) {
        return done;
      }
      noted = std::move(kinds);
    }
    ++stats.relationships_created;
    auto record = records.make(graph, std::move(edge.properties));
    if (!record) return std::unexpected(std::move(record.error()));
    if (auto stored = graph.backend.add_edge(edge.ends.source, edge.ends.target, std::move(*record)); !stored) {
      return std::unexpected(stored.error().message());
    }
  }
  return {};
}

// Copying a label's ids costs about one lookup per node: it pays once the rows are a quarter of
// the label's nodes.
constexpr std::size_t kCopyRatio = 4;

std::size_t nodes_of(const DirGraph& graph, std::string_view label) {
  const auto nodes = graph.type_indices.get(label);
  return nodes.has_value() ? nodes->size() : 0;
}

}  // namespace

const detail::TextIdTable* EndpointLookup::copy_of(const DirGraph& graph, std::string_view label,
                                                   const storage::TypeEntry* entry) {
  for (const auto& [name, copy] : copies_) {
    if (name == label) return copy ? &*copy : nullptr;
  }
  if (entry == nullptr || rows_ * kCopyRatio < nodes_of(graph, label)) return nullptr;
  auto& copy = copies_.emplace_back(std::string(label), detail::TextIdTable::from_pairs(entry->pairs())).second;
  return copy ? &*copy : nullptr;
}

std::vector<std::optional<std::uint32_t>> EndpointLookup::nodes(DirGraph& graph, std::string_view label,
                                                                std::span<const Value* const> ids) {
  const storage::TypeEntry* entry = held_entry(graph, label);
  const detail::TextIdTable* copy = copy_of(graph, label, entry);
  std::vector<std::optional<std::uint32_t>> found(ids.size());
  // The String ids for the copy are looked up together first, so that their misses overlap.
  std::vector<std::size_t> in_copy;
  std::vector<std::string_view> texts;
  const auto repeats = [&](std::size_t i) { return i > 0 && same_id(ids[i - 1], ids[i]); };
  if (copy != nullptr) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == nullptr || !ids[i]->is(Kind::String) || repeats(i)) continue;
      in_copy.push_back(i);
      texts.push_back(ids[i]->as_string());
    }
    std::vector<std::optional<std::uint32_t>> nodes(texts.size());
    copy->get_all(texts, nodes);
    for (std::size_t k = 0; k < in_copy.size(); ++k) found[in_copy[k]] = nodes[k];
  }
  for (std::size_t i = 0, k = 0; i < ids.size(); ++i) {
    const Value* id = ids[i];
    if (k < in_copy.size() && in_copy[k] == i) {
      ++k;
    } else if (id == nullptr || id->is_null()) {
      continue;
    } else if (repeats(i)) {
      found[i] = found[i - 1];  // exports list a node's relationships together
    } else {
      found[i] = entry != nullptr ? entry->get(*id) : dir_graph::lookup_by_id_normalized(graph, label, *id);
    }
  }
  return found;
}

std::optional<MatchedEdgeLoad> matched_edge_load(const DirGraph& graph, const ast::LoadCsvClause& load,
                                                 std::span<const ast::Clause> later, const MutationCtx& ctx) {
  if (ctx.profile || ctx.budget->max_work_units() || write_step_installed() || later.size() != 3) return std::nullopt;
  const auto first = keyed_endpoint(graph, later[0], load.variable);
  const auto second = keyed_endpoint(graph, later[1], load.variable);
  const auto* create = std::get_if<ast::CreateClause>(&later[2].form);
  if (!first || !second || create == nullptr || create->patterns.size() != 1 ||
      create->patterns[0].elements.size() != 3) {
    return std::nullopt;
  }
  if (first->variable == second->variable || first->variable == load.variable || second->variable == load.variable) {
    return std::nullopt;
  }
  const auto& elements = create->patterns[0].elements;
  const auto* edge = std::get_if<ast::CreateEdgePattern>(&elements[1].kind);
  if (edge == nullptr || edge->connection_type.empty() || edge->type_param) return std::nullopt;
  const bool first_left = is_bare_node(elements[0], first->variable) && is_bare_node(elements[2], second->variable);
  const bool first_right = is_bare_node(elements[0], second->variable) && is_bare_node(elements[2], first->variable);
  if (!first_left && !first_right) return std::nullopt;
  const bool outgoing = edge->direction == ast::CreateEdgeDirection::Outgoing;
  return MatchedEdgeLoad{
      .row_variable = load.variable,
      .matches = {*first, *second},
      .edge = edge,
      .first_is_source = first_left == outgoing,
      .clause_names = {clause_display_name(later[0]), clause_display_name(later[1]), clause_display_name(later[2])},
      .endpoints = {},
  };
}

std::expected<bool, std::string> run_matched_edge_batch(DirGraph& graph, MatchedEdgeLoad& load,
                                                        std::vector<ResultRow>& rows, MutationCtx& ctx) {
  if (auto stop = check_interrupt(ctx.interrupt); !stop) return std::unexpected(std::move(stop.error()));
  const auto matched = matched_rows(graph, load, rows);
  if (!matched) return false;
  auto edges = prepared_edges(graph, load, *matched, rows, ctx);
  if (!edges) return false;
  batch_count.fetch_add(1, std::memory_order_relaxed);
  const std::array<std::size_t, 3> left = {matched->after_first, matched->rows.size(), matched->rows.size()};
  for (std::size_t i = 0; i < 2; ++i) {
    if (auto fits = ctx.budget->memory().check(load.clause_names[i]); !fits) return std::unexpected(fits.error());
    if (auto fits = check_clause_output(ctx, left[i], load.clause_names[i]); !fits) return std::unexpected(fits.error());
  }
  std::uint64_t kept = 0;
  for (const PreparedEdge& edge : *edges) kept += detail::kCreatedRelationshipBytes + detail::property_bytes(edge.properties);
  if (auto held = ctx.budget->hold_bytes(kept, load.clause_names[2]); !held) return std::unexpected(held.error());
  if (auto stored = store_edges(graph, load, std::move(*edges), ctx.stats); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  if (ctx.stats.relationships_created != 0) {
    dir_graph::invalidate_edge_type_counts_cache(graph);
    if (auto built = graph.ensure_disk_edges_built(); !built) return std::unexpected(built.error());
  }
  if (auto fits = check_clause_output(ctx, left[2], load.clause_names[2]); !fits) return std::unexpected(fits.error());
  return true;
}

std::uint64_t matched_edge_batches() { return batch_count.load(std::memory_order_relaxed); }

}  // namespace ombrel::graph::languages::cypher::executor::write
