/*
 * Runs a CALL clause on the read path, from the written procedure name to the finished result set.
 * `execute_call` normalises the name, resolves the YIELD items against the registry, evaluates and
 * checks the parameters, builds the node scope where the procedure takes one, and then dispatches
 * through a name-to-runner table. Each step can end the call with an error, so bad input is
 * refused before the procedure starts. The tables below are keyed by the normalised name, and
 * messages use the written or the normalised one. Two file-level variables, a runner hook and a
 * node limit, can be replaced for a time by scoped objects defined at the end.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/call_clause.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/text/utf8.hpp"
#include "ombrel/datatypes/prop_map.hpp"
#include "ombrel/graph/algorithms/node_set.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/analysis_procedures/analysis_procedures.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/cdc_procedures.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/centrality_procedures.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/cluster_procedure.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/config_types.hpp"
#include "ombrel/graph/languages/cypher/executor/detail/catalogue_rows.hpp"
#include "ombrel/graph/languages/cypher/executor/detail/procedure_call_io.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/procedure_registry.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_entry.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/schema_procedures.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/structural_procedures.hpp"
#include "ombrel/graph/languages/cypher/parser/cypher_parser.hpp"
#include "ombrel/graph/languages/cypher/parser/expression.hpp"
#include "ombrel/graph/languages/cypher/token.hpp"
#include "ombrel/graph/languages/cypher/tokenizer.hpp"
#include "ombrel/graph/mutation/did_you_mean.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using Rows = std::expected<std::vector<ResultRow>, std::string>;
using Runner = Rows (*)(const ProcedureCall&);

const ScopedRunnerHook::Hook* runner_hook = nullptr;      // set by a test while its hook lives
std::uint64_t whole_graph_limit = kWholeGraphNodeLimit;  // lowered by a test while it lives

constexpr std::string_view kOmbrelPrefix = "ombrel.";

// The procedures for which `guarded_scope` builds a node set. For other names `call.scope` is
// null.
constexpr std::array<std::string_view, 14> kScopeTaking = {
    "pagerank",           "betweenness",          "betweenness_centrality", "closeness",
    "closeness_centrality", "degree",             "degree_centrality",      "louvain",
    "louvain_communities", "leiden",              "leiden_communities",     "label_propagation",
    "connected_components", "weakly_connected_components",
};
constexpr std::array<std::string_view, 4> kCommunityDetection = {"louvain", "louvain_communities", "leiden",
                                                                 "leiden_communities"};

// The comparison is exact, so procedure names have to be normalised before they are passed in.
bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

// Louvain and Leiden on a mapped or disk storage (under any recording layer) relax the deadline,
// which the runner applies; the whole-graph guard lets them through.
bool skips_deadline(const dir_graph::DirGraph& graph, std::string_view name) {
  if (!is_one_of(name, kCommunityDetection)) return false;
  const auto& storage = graph.backend.innermost().storage();
  return std::holds_alternative<std::shared_ptr<storage::mapped::MappedGraph>>(storage) ||
         std::holds_alternative<storage::disk::DiskGraph>(storage);
}

std::string available_procedures() {
  std::vector<std::string_view> names;
  names.reserve(PROCEDURES.size());
  for (const ProcedureEntry& entry : PROCEDURES) names.push_back(entry.name);
  return fmt::format("{}", fmt::join(names, ", "));
}

// --- Runners ---

// A registered name that no route serves: a fault of the registry, never of the query.
Rows unrouted(const ProcedureCall& call) {
  return std::unexpected(fmt::format("internal error: no runner for procedure '{}'", call.name));
}

// The refusal is reached through the route table, so an unknown YIELD column or a bad parameter is
// reported before it.
Rows refuse_on_read_path(const ProcedureCall& call) {
  return std::unexpected(fmt::format(
      "Procedure '{}' changes graph state and cannot run on the read path. Run it as its own statement on a "
      "writable graph \u2014 a read-only transaction or a read-only graph cannot execute it.",
      call.name));
}

Rows run_list_procedures(const ProcedureCall& call) { return list_procedures(call.yield_items); }

Rows run_cluster(const ProcedureCall& call) {
  return execute_call_cluster(call.executor, call.params, call.yield_items, call.incoming);
}

// Several names share this runner, so the normalised name goes along to tell the algorithms apart.
// The scope pointer is null for an unscoped run.
Rows run_centrality_procedure(const ProcedureCall& call) {
  return execute_centrality_procedure(call.executor, call.name, call.params, call.scope, call.skip_deadline,
                                      call.yield_items);
}

Rows run_analysis_procedure(const ProcedureCall& call) {
  return analysis_procedures::execute_analysis_procedure(call.name, call.executor.graph, call.params, call.yield_items,
                                                         rule_procedures::RuleGuard::for_call(call.executor, call.name));
}

Rows run_rule_procedure(const ProcedureCall& call) {
  return rule_procedures::execute_rule_procedure(call.name, call.executor.graph, call.params, call.yield_items,
                                                 rule_procedures::RuleGuard::for_call(call.executor, call.name));
}

Rows run_schema_procedure(const ProcedureCall& call) {
  return execute_schema_procedure(call.executor, call.name, call.params, call.yield_items);
}

// The change-capture procedures answer every column; the YIELD items keep theirs (Null for one
// a row does not hold).
Rows run_cdc_procedure(const ProcedureCall& call) {
  auto answered = execute_cdc_procedure(call.executor.graph, call.name, detail::call_params_map(call.params));
  if (!answered) return std::unexpected(detail::procedure_error_text(answered.error()));
  std::vector<ResultRow> rows;
  rows.reserve(answered->size());
  for (const ProcedureRow& answer : *answered) {
    ResultRow& row = rows.emplace_back();
    for (const ast::YieldItem& item : call.yield_items) {
      // The column is looked up by the yielded name but stored under the alias when there is one:
      // for `YIELD a AS b` the answer's `a` lands in the row as `b`.
      const auto column = std::ranges::find(answer, item.name, &std::pair<std::string, datatypes::Value>::first);
      row.projected.insert(item.alias.value_or(item.name),
                           column != answer.end() ? column->second : datatypes::Value::null());
    }
  }
  return rows;
}

// One line of the dispatch table. Because the lookup uses the lower-cased name, an entry spelt
// with a capital would not be found: `db.relationshipTypes` in a query is matched by
// `db.relationshiptypes`.
struct Route {
  std::string_view name;  // normalised
  Runner run;
};

// Every registered name but the change-capture ones, which route by their prefix.
constexpr Route kRoutes[] = {
    // centrality and community
    {"pagerank", run_centrality_procedure},
    {"betweenness", run_centrality_procedure},
    {"betweenness_centrality", run_centrality_procedure},
    {"degree", run_centrality_procedure},
    {"degree_centrality", run_centrality_procedure},
    {"closeness", run_centrality_procedure},
    {"closeness_centrality", run_centrality_procedure},
    {"louvain", run_centrality_procedure},
    {"louvain_communities", run_centrality_procedure},
    {"leiden", run_centrality_procedure},
    {"leiden_communities", run_centrality_procedure},
    {"label_propagation", run_centrality_procedure},
    // structural
    {"connected_components", execute_call_structural},
    {"weakly_connected_components", execute_call_structural},
    {"k_core", execute_call_structural},
    {"coreness", execute_call_structural},
    {"ready_set", execute_call_structural},
    {"dependency_frontier", execute_call_structural},
    {"clustering_coefficient", execute_call_structural},
    {"local_clustering_coefficient", execute_call_structural},
    {"triangle_count", execute_call_structural},
    {"transitivity", execute_call_structural},
    {"eccentricity", execute_call_structural},
    {"diameter", execute_call_structural},
    {"cluster", run_cluster},
    // rules and the ontology audit
    {"orphan_node", run_rule_procedure},
    {"self_loop", run_rule_procedure},
    {"cycle_2step", run_rule_procedure},
    {"missing_required_edge", run_rule_procedure},
    {"missing_inbound_edge", run_rule_procedure},
    {"duplicate_title", run_rule_procedure},
    {"duplicate_id", run_rule_procedure},
    {"null_property", run_rule_procedure},
    {"outline", run_rule_procedure},
    {"inverse_violation", run_rule_procedure},
    {"transitivity_violation", run_rule_procedure},
    {"cardinality_violation", run_rule_procedure},
    {"type_domain_violation", run_rule_procedure},
    {"type_range_violation", run_rule_procedure},
    {"ontology_audit", run_rule_procedure},
    {"node_property_violation", run_rule_procedure},
    {"edge_property_violation", run_rule_procedure},
    {"parallel_edges", run_rule_procedure},
    {"om_knn", run_rule_procedure},
    // code graphs
    {"affected_tests", run_analysis_procedure},
    {"rev_diff", run_analysis_procedure},
    {"dead_code", run_analysis_procedure},
    {"refresh_stats", run_analysis_procedure},
    {"list_procedures", run_list_procedures},
    // the catalogue
    {"db.labels", run_schema_procedure},
    {"db.relationshiptypes", run_schema_procedure},
    {"db.indexes", run_schema_procedure},
    {"db.constraints", run_schema_procedure},
    {"db.propertykeys", run_schema_procedure},
    {"db.schema", run_schema_procedure},
    {"db.schema.visualization", run_schema_procedure},
    {"db.schema.nodetypeproperties", run_schema_procedure},
    {"db.schema.reltypeproperties", run_schema_procedure},
    {"apoc.meta.nodetypeproperties", run_schema_procedure},
    {"apoc.meta.reltypeproperties", run_schema_procedure},
    {"db.graph_stats", run_schema_procedure},
    {"db.property_stats", run_schema_procedure},
    {"db.property_uniqueness", run_schema_procedure},
    // the writing procedures, which the write pipeline runs itself
    {"table.upsert", refuse_on_read_path},
    {"table.delete", refuse_on_read_path},
};

// The prefix is tested before the table, so new change-capture procedures need no entry there. A
// miss gives `unrouted`, not a null pointer, which is why the caller can invoke the result without
// a check.
Runner route_of(std::string_view name) {
  if (name.starts_with("db.cdc.")) return run_cdc_procedure;
  const auto* found = std::ranges::find(kRoutes, name, &Route::name);
  return found == std::end(kRoutes) ? unrouted : found->run;
}

// While a hook is set it receives every call that got this far, including the ones the table would
// refuse; name, YIELD, parameter and scope checks have already run.
Rows run_procedure(const ProcedureCall& call) {
  if (runner_hook != nullptr) return (*runner_hook)(call);
  return route_of(call.name)(call);
}

// --- Allowed keys ---

constexpr std::string_view kPagerankKeys[] = {"damping_factor", "max_iterations",   "tolerance",  "where",
                                              "node_type",      "node_types",       "relationship",
                                              "connection_types", "timeout_ms"};
// Both spellings of a key have to be listed here and in the neighbouring lists.
// `normalize_and_validate_algo_params` copies `relationship` to `connection_types` before the keys
// are checked, so a list with only one of them would reject a key the query never wrote.
constexpr std::string_view kPathCentralityKeys[] = {"normalized", "sample_size",      "where",
                                                    "node_type",  "node_types",       "relationship",
                                                    "connection_types", "timeout_ms"};
constexpr std::string_view kDegreeKeys[] = {"normalized",       "where",     "node_type", "node_types", "relationship",
                                            "connection_types", "timeout_ms"};
constexpr std::string_view kCommunityKeys[] = {"resolution", "weight_property",  "where",
                                               "node_type",  "node_types",       "relationship",
                                               "connection_types", "timeout_ms"};
constexpr std::string_view kLabelPropagationKeys[] = {"max_iterations", "where",      "node_type",
                                                      "node_types",     "relationship", "connection_types",
                                                      "timeout_ms"};
// There is no `where` here or in the structural list, so writing one for those procedures fails as
// an unknown key instead of being ignored.
constexpr std::string_view kReadySetKeys[] = {"done",         "node_type",        "node_types",
                                              "relationship", "connection_types", "timeout_ms"};
constexpr std::string_view kStructuralKeys[] = {"node_type", "node_types", "relationship", "connection_types",
                                                "timeout_ms"};

// The spans point at the constant arrays above, so they stay valid for the whole run and can be
// handed out freely.
struct AllowedKeys {
  std::string_view name;  // normalised
  std::span<const std::string_view> keys;
};

// A procedure missing from this table is not checked for unknown keys or for unknown type names;
// `checked_params` then checks only the kinds of its values.
constexpr AllowedKeys kAllowedKeys[] = {
    {"pagerank", kPagerankKeys},
    {"betweenness", kPathCentralityKeys},
    {"betweenness_centrality", kPathCentralityKeys},
    {"closeness", kPathCentralityKeys},
    {"closeness_centrality", kPathCentralityKeys},
    {"degree", kDegreeKeys},
    {"degree_centrality", kDegreeKeys},
    {"louvain", kCommunityKeys},
    {"louvain_communities", kCommunityKeys},
    {"leiden", kCommunityKeys},
    {"leiden_communities", kCommunityKeys},
    {"label_propagation", kLabelPropagationKeys},
    {"ready_set", kReadySetKeys},
    {"dependency_frontier", kReadySetKeys},
    {"connected_components", kStructuralKeys},
    {"weakly_connected_components", kStructuralKeys},
    {"k_core", kStructuralKeys},
    {"coreness", kStructuralKeys},
    {"clustering_coefficient", kStructuralKeys},
    {"local_clustering_coefficient", kStructuralKeys},
    {"triangle_count", kStructuralKeys},
    {"transitivity", kStructuralKeys},
    {"eccentricity", kStructuralKeys},
    {"diameter", kStructuralKeys},
};

// Copies the value under `from` to `to` unless `to` is present; `from` stays.
void copy_key_if_absent(CallParams& params, std::string_view from, std::string_view to) {
  const datatypes::Value* value = params.get(from);
  if (value != nullptr && params.get(to) == nullptr) params.insert(to, *value);
}

std::vector<std::string> owned(std::span<const std::string_view> texts) {
  return {texts.begin(), texts.end()};
}

// Stops at the first unknown key in the order of the entries, so a call with several mistakes
// reports one at a time.
std::expected<void, std::string> check_keys(std::string_view name, std::span<const std::string_view> allowed,
                                            const CallParams& params) {
  for (const auto& [key, value] : params.entries) {
    if (is_one_of(key, allowed)) continue;
    return std::unexpected(fmt::format("CALL {}(): unknown config key '{}'.{}", name, key,
                                       mutation::did_you_mean(key, owned(allowed))));
  }
  return {};
}

// `std::unique` removes adjacent duplicates only, so the sort has to come first.
std::vector<std::string> sorted_unique(std::vector<std::string> names) {
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// A relationship type that matches no edges makes every node ready for ready_set, so an unknown
// name is refused there; elsewhere it only empties the scope's edges, which a warning says.
std::expected<std::vector<std::string>, std::string> check_relationship_types(const dir_graph::DirGraph& graph,
                                                                              std::string_view name,
                                                                              const CallParams& params) {
  const auto& known = *graph.connection_type_metadata;
  const auto relationships = string_list_param(params, "relationship");
  std::vector<std::string> warnings;
  // With no recorded edge types there is nothing to compare against, so no name is called unknown.
  // The same holds when the parameter is absent.
  if (known.empty() || !relationships) return warnings;
  const bool refused = name == "ready_set" || name == "dependency_frontier";
  std::vector<std::string> candidates;
  for (const std::string& relationship : *relationships) {
    if (known.contains(relationship)) continue;
    // The candidate list is built at the first unknown name and reused for later ones, so a call
    // with valid names does not pay for it.
    if (candidates.empty()) {
      for (const auto& [type, info] : known) candidates.push_back(type);
      candidates = sorted_unique(std::move(candidates));
    }
    const std::string suggestion = mutation::did_you_mean(relationship, candidates);
    // With only DEPENDS_ON in the graph, `relationship: 'DEPENDS'` ends a ready_set call here,
    // whereas pagerank gets a warning and goes on.
    if (refused) {
      return std::unexpected(fmt::format(
          "CALL {}(): unknown relationship type '{}'.{}\n  Valid types: {}\n  A relationship type that matches no "
          "edges would report every node as ready (an empty dependency list satisfies the 'all dependencies done' "
          "test vacuously), so this is refused rather than answered.",
          name, relationship, suggestion, fmt::join(candidates, ", ")));
    }
    warnings.push_back(fmt::format(
        "CALL {}() references unknown relationship type '{}' \u2014 the graph has no such edge type, so the scoped "
        "subgraph has no edges of it.{}",
        name, relationship, suggestion));
  }
  return warnings;
}

// A type counts as known when either source has it. `node_type_candidates` draws on the same two
// sources, so the suggestions cover exactly the names accepted here.
bool knows_node_type(const dir_graph::DirGraph& graph, std::string_view type) {
  return graph.node_type_metadata->contains(type) || graph.type_indices.contains_key(type);
}

std::vector<std::string> node_type_candidates(const dir_graph::DirGraph& graph) {
  std::vector<std::string> names;
  for (const std::string_view type : graph.type_indices.keys()) names.emplace_back(type);
  for (const auto& [type, properties] : *graph.node_type_metadata) names.push_back(type);
  return sorted_unique(std::move(names));
}

// An unknown node type is only warned about, since it just adds no nodes to the scope. A graph
// with neither type metadata nor index entries gives no warnings, as every name would be unknown
// there.
std::vector<std::string> node_type_warnings(const dir_graph::DirGraph& graph, std::string_view name,
                                            const CallParams& params) {
  const auto node_types = string_list_param(params, "node_type");
  std::vector<std::string> warnings;
  if (!node_types || (graph.node_type_metadata->empty() && graph.type_indices.len() == 0)) return warnings;
  std::vector<std::string> candidates;
  for (const std::string& type : *node_types) {
    if (knows_node_type(graph, type)) continue;
    if (candidates.empty()) candidates = node_type_candidates(graph);
    warnings.push_back(fmt::format(
        "CALL {}() references unknown node type '{}' \u2014 the graph has no such type, so it contributes no "
        "nodes.{}",
        name, type, mutation::did_you_mean(type, candidates)));
  }
  return warnings;
}

// --- Scope ---

// The `where` text when it is a String that is not blank; untrimmed, as it is parsed.
std::optional<std::string_view> scope_predicate_text(const CallParams& params) {
  const datatypes::Value* where = params.get("where");
  if (where == nullptr || !where->is(datatypes::Kind::String)) return std::nullopt;
  if (common::text::trim_unicode(where->as_string()).empty()) return std::nullopt;
  return where->as_string();
}

std::vector<std::uint32_t> scope_candidates(const dir_graph::DirGraph& graph,
                                            const std::optional<std::vector<std::string>>& node_types) {
  std::vector<std::uint32_t> candidates;
  // No type list means every node, while a list whose types have no index entries gives no
  // candidates at all. The two must stay distinct, or a mistyped name would widen the scope to the
  // whole graph.
  if (!node_types) {
    for (const std::uint32_t node : graph.backend.node_indices()) candidates.push_back(node);
    return candidates;
  }
  for (const std::string& type : *node_types) {
    const auto nodes = graph.type_indices.get(type);
    if (!nodes) continue;
    for (const std::uint32_t node : *nodes) candidates.push_back(node);
  }
  return candidates;
}

// How many candidates pass between two interrupt checks while a scope is built. For 150,000
// candidates the checks fall at 0, 65,536 and 131,072, which keeps their cost small against the
// predicate evaluations.
constexpr std::size_t kScopeStopSpacing = 65'536;

}  // namespace

// Each yielded column of a row receives the same name, so this suits procedures whose rows carry a
// single value.
std::vector<ResultRow> names_to_rows(std::span<const std::string> names, std::span<const ast::YieldItem> yield_items) {
  std::vector<ResultRow> rows;
  rows.reserve(names.size());
  for (const std::string& name : names) {
    ResultRow& row = rows.emplace_back();
    for (const ast::YieldItem& item : yield_items) {
      row.projected.insert(detail::output_name(item), datatypes::Value::string(name));
    }
  }
  return rows;
}

// Lower-casing comes first so that the prefix is recognised in any case: "Ombrel.PageRank" becomes
// "ombrel.pagerank" and then "pagerank". The prefix is removed once, not repeatedly.
std::string normalized_procedure_name(std::string_view written) {
  std::string name = common::text::to_lower(written);
  if (name.starts_with(kOmbrelPrefix)) name.erase(0, kOmbrelPrefix.size());
  return name;
}

std::expected<std::vector<ast::YieldItem>, std::string> resolve_yield_items(const ast::CallClause& clause) {
  const ProcedureEntry* entry = find_procedure(normalized_procedure_name(clause.procedure_name));
  if (entry == nullptr) {
    return std::unexpected(
        fmt::format("Unknown procedure '{}'. Available: {}", clause.procedure_name, available_procedures()));
  }
  // A CALL without YIELD binds every column of the registry entry, in its order and without
  // aliases. When items are written, one unknown name refuses the whole clause.
  if (clause.yield_items.empty()) {
    std::vector<ast::YieldItem> every;
    for (const std::string_view column : entry->yield_columns) every.push_back({std::string(column), std::nullopt});
    return every;
  }
  for (const ast::YieldItem& item : clause.yield_items) {
    if (!is_one_of(item.name, entry->yield_columns)) {
      return std::unexpected(fmt::format("Procedure '{}' does not yield '{}'. Available: {}", clause.procedure_name,
                                         item.name, fmt::join(entry->yield_columns, ", ")));
    }
  }
  return clause.yield_items;
}

// An empty optional means the procedure has no key list, which callers use to tell graph
// algorithms from the rest; it does not mean that no key is allowed.
std::optional<std::span<const std::string_view>> algo_allowed_keys(std::string_view name) {
  const auto* found = std::ranges::find(kAllowedKeys, name, &AllowedKeys::name);
  if (found == std::end(kAllowedKeys)) return std::nullopt;
  return found->keys;
}

// Changes `params` in place, and later steps rely on that: they read only `node_type` and
// `relationship`, whichever spelling the query used. The aliases are therefore copied before
// anything is checked. The type-name checks come last, after the keys and kinds have been
// accepted. The result holds the warnings, relationship types first, and is empty for a procedure
// without a key list.
std::expected<std::vector<std::string>, std::string> normalize_and_validate_algo_params(
    const dir_graph::DirGraph& graph, std::string_view name, CallParams& params) {
  const auto allowed = algo_allowed_keys(name);
  if (!allowed) return std::vector<std::string>{};
  // Copying both ways makes the pair equal when one is given: `connection_types: 'CALLS'` ends up
  // under both keys. When the query gives both, each keeps its own value.
  copy_key_if_absent(params, "relationship", "connection_types");
  copy_key_if_absent(params, "connection_types", "relationship");
  copy_key_if_absent(params, "node_types", "node_type");
  if (auto keys = check_keys(name, *allowed, params); !keys) return std::unexpected(std::move(keys.error()));
  if (auto typed = check_config_types(name, params); !typed) return std::unexpected(std::move(typed.error()));
  auto warnings = check_relationship_types(graph, name, params);
  if (!warnings) return warnings;
  for (std::string& warning : node_type_warnings(graph, name, params)) warnings->push_back(std::move(warning));
  return warnings;
}

std::expected<ast::Predicate, std::string> parse_scope_predicate(std::string_view text) {
  const auto invalid = [text](std::string_view message) {
    return std::unexpected(fmt::format("invalid `where` predicate '{}': {}", text, message));
  };
  auto tokens = tokenize_cypher_with_positions(text);
  if (!tokens) return invalid(tokens.error());
  // Text that passes the blank test can still hold no tokens, so this case has its own message.
  if (tokens->tokens.empty()) {
    return std::unexpected(fmt::format("`where` predicate '{}' did not parse to a condition", text));
  }
  parser::CypherParser reader(*tokens);
  auto predicate = parser::parse_predicate(reader);
  if (!predicate) return invalid(predicate.error());
  // The parser stops after one complete condition. Without this test whatever followed it would be
  // dropped silently, and the scope would be wider or narrower than the text says.
  if (!reader.at_end()) {
    return invalid(fmt::format("Unexpected token after the condition: {}", describe_token(*reader.peek())));
  }
  return std::move(*predicate);
}

// An empty optional means the call has no scope; an engaged but empty set means that a scope was
// asked for and no node met it. Callers must not merge the two, since the first runs on the whole
// graph. The types narrow the candidates first, and the predicate is evaluated only on those.
std::expected<std::optional<algorithms::NodeSet>, std::string> build_call_scope(const CypherExecutor& executor,
                                                                                const CallParams& params) {
  const auto node_types = string_list_param(params, "node_type");
  const auto predicate_text = scope_predicate_text(params);
  if (!node_types && !predicate_text) return std::nullopt;
  const std::vector<std::uint32_t> candidates = scope_candidates(executor.graph, node_types);
  std::optional<ast::Predicate> predicate;
  // The text is parsed once before the loop, so a syntax error is reported even when there are no
  // candidates.
  if (predicate_text) {
    auto parsed = parse_scope_predicate(*predicate_text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    predicate = std::move(*parsed);
  }
  const std::uint32_t bound = executor.graph.backend.node_slot_bound();
  algorithms::NodeSet scope(bound);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // The check also runs at index 0, so a query that is already stopped ends before the first
    // predicate is evaluated.
    if (i % kScopeStopSpacing == 0) {
      if (auto running = check_interrupt(executor.interrupt_context()); !running) {
        return std::unexpected(std::move(running.error()));
      }
    }
    const std::uint32_t node = candidates[i];
    if (node >= bound) continue;  // a type index entry past the storage's slots names no node
    if (predicate) {
      ResultRow row;
      // The candidate is bound as `n`, so the predicate has to use that name, as in `n.age > 30`.
      // The row holds nothing else.
      row.nodes.insert("n", node);
      auto truth = executor.evaluate_predicate_tristate(*predicate, row);
      if (!truth) return std::unexpected(std::move(truth.error()));
      // Only True admits the node. False and Null both leave it out, as in a WHERE clause, so a
      // comparison with a missing property excludes the node.
      if (*truth != datatypes::Truth::True) continue;
    }
    scope.insert(node);
  }
  return scope;
}

// For procedures that filter by type and not by a node set. An absent optional leaves that side
// unfiltered. The names are turned into interned keys once, so edges can later be matched by key
// instead of by text.
StructuralScope scoped_node_and_rel(const CallParams& params) {
  StructuralScope scope{string_list_param(params, "node_type"), std::nullopt};
  if (const auto relationships = string_list_param(params, "relationship")) {
    std::vector<storage::InternedKey> keys;
    keys.reserve(relationships->size());
    for (const std::string& relationship : *relationships) {
      keys.push_back(storage::InternedKey::from_name(relationship));
    }
    scope.relationship_keys = std::move(keys);
  }
  return scope;
}

// An unscoped whole-graph run under a deadline would outlast it on a very large graph: refused
// before any work, with advice.
std::expected<void, std::string> check_whole_graph_guard(std::string_view written_name, std::uint64_t nodes) {
  if (nodes <= whole_graph_limit) return {};
  return std::unexpected(fmt::format(
      "CALL {}() on a graph with {} nodes would scan the whole graph. Scope it with {{node_type: '...', where: "
      "'...'}}, try a smaller graph, or pass timeout_ms=0 to override this guard.",
      written_name, nodes));
}

bool is_scope_taking(std::string_view name) { return is_one_of(name, kScopeTaking); }

// The work limit is tested before the row limit, so a result that breaks both is reported as too
// much work.
std::expected<void, std::string> check_procedure_rows(const budget::ExecutionBudget& budget, std::uint64_t rows,
                                                      std::string_view name) {
  const std::string label = fmt::format("CALL {}", name);
  if (auto work = budget.check_work(rows, label); !work) return work;
  return budget.check_rows(rows, label);
}

namespace {

// The clause's parameters evaluated, their kinds checked and, for a graph-algorithm procedure,
// its keys first; the warnings of the check are reported once every check has passed.
std::expected<CallParams, std::string> checked_params(const CypherExecutor& executor, std::string_view name,
                                                      const ast::CallClause& clause) {
  auto params = extract_call_params(executor, clause.parameters);
  if (!params) return params;
  // Procedures without a key list have only the kinds of their values checked; the others go
  // through alias copying, key checks and name checks as well.
  if (!algo_allowed_keys(name)) {
    if (auto typed = check_config_types(name, *params); !typed) return std::unexpected(std::move(typed.error()));
    return params;
  }
  auto warnings = normalize_and_validate_algo_params(executor.graph, name, *params);
  if (!warnings) return std::unexpected(std::move(warnings.error()));
  // Reached only when nothing failed, so a refused call gives its error without warnings beside
  // it.
  for (const std::string& warning : *warnings) executor.warn(warning);
  return params;
}

// The scope of a scope-taking procedure; an unscoped run passes the whole-graph guard first.
std::expected<std::optional<algorithms::NodeSet>, std::string> guarded_scope(const CypherExecutor& executor,
                                                                             const ast::CallClause& clause,
                                                                             std::string_view name,
                                                                             bool skip_deadline,
                                                                             const CallParams& params) {
  if (!is_scope_taking(name)) return std::nullopt;
  auto scope = build_call_scope(executor, params);
  // Four cases skip the guard: the scope failed to build, the call has a scope (even an empty
  // one), there is no deadline to outlast, or the deadline is relaxed for this algorithm and
  // storage. What remains is an unscoped run under a deadline, and only that is measured against
  // the node limit.
  if (!scope || *scope || !executor.deadline || skip_deadline) return scope;
  if (auto guard = check_whole_graph_guard(clause.procedure_name, executor.graph.backend.node_count()); !guard) {
    return std::unexpected(std::move(guard.error()));
  }
  return scope;
}

}  // namespace

Outcome<ResultSet> CypherExecutor::execute_call(const ast::CallClause& clause, ResultSet incoming) const {
  if (auto running = check_interrupt(interrupt_context()); !running) return std::unexpected(running.error());
  const std::string name = normalized_procedure_name(clause.procedure_name);
  // Resolved before the parameters are evaluated, so an unknown procedure or column is reported
  // ahead of any parameter error, and the later steps can count on a registered name.
  auto yield_items = resolve_yield_items(clause);
  if (!yield_items) return std::unexpected(std::move(yield_items.error()));
  const bool skip_deadline = skips_deadline(graph, name);
  auto params = checked_params(*this, name, clause);
  if (!params) return std::unexpected(std::move(params.error()));
  auto scope = guarded_scope(*this, clause, name, skip_deadline, *params);
  if (!scope) return std::unexpected(std::move(scope.error()));
  // `*scope` is the optional and `**scope` the set inside it, so the runner gets a null pointer
  // when there is no scope. The pointer refers to a local, so a runner must not keep it after it
  // returns.
  const ProcedureCall call{*this, name, *params, *scope ? &**scope : nullptr, skip_deadline, *yield_items, incoming};
  auto rows = run_procedure(call);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // The size is known only once the procedure has run, so this limit bounds what is passed on, not
  // the work already done. The result is built from the runner's rows; incoming rows matter only
  // to a runner that reads them.
  if (auto size = check_procedure_rows(*budget, rows->size(), name); !size) return std::unexpected(size.error());
  return ResultSet{std::move(*rows), detail::output_names(*yield_items), std::nullopt};
}

// The global points at this object's own member, so the object has to stay in place for as long as
// the hook is in use.
ScopedRunnerHook::ScopedRunnerHook(Hook hook) : hook_(std::move(hook)) { runner_hook = &hook_; }
// Clears the pointer instead of restoring an earlier one, so only one hook should live at a time.
ScopedRunnerHook::~ScopedRunnerHook() { runner_hook = nullptr; }

ScopedWholeGraphLimit::ScopedWholeGraphLimit(std::uint64_t limit) { whole_graph_limit = limit; }
// Returns to the built-in constant, not to the value found on construction; with two nested
// limits, the end of the inner one also ends the outer one's effect.
ScopedWholeGraphLimit::~ScopedWholeGraphLimit() { whole_graph_limit = kWholeGraphNodeLimit; }

}  // namespace ombrel::graph::languages::cypher::executor
