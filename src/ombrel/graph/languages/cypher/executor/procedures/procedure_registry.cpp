/*
 * Holds the fixed table of procedures that a Cypher CALL can name, and answers questions about it.
 * Small constant arrays carry the aliases and YIELD columns, and the table entries only point at
 * them. A name goes through find_procedure, which walks the table in order and tests the canonical
 * name and then the aliases of an entry, ignoring ASCII case. is_mutating_procedure builds on that
 * lookup and compares the canonical name it gets with a short list of writers, while
 * list_procedures turns the whole table into result rows. No procedure is run here, and the data
 * is constant, so the functions share no changing state.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/procedure_registry.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;

// Folds by plain arithmetic, so the result does not depend on the locale: 'Q' is 81, and 81 - 65 +
// 97 gives 113, which is 'q'. Bytes of multi-byte UTF-8 characters lie outside 'A' to 'Z' whether
// char is signed or not, so they pass through unchanged. The cast undoes the promotion to int.
char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares two names without building lowered copies, so a lookup allocates nothing. "K_Core"
// equals "k_core", but "k-core" does not, since only letter case is ignored.
bool equals_ascii_folded(std::string_view a, std::string_view b) {
  // Folding maps one byte to one byte, so names of different length can never match. The {} keeps
  // the default equality, and fold_ascii is applied to both sides as the projection, so neither
  // argument has to be lower case beforehand.
  return a.size() == b.size() && std::ranges::equal(a, b, {}, fold_ascii, fold_ascii);
}

// Tests one table entry against a name that may be canonical or an alias. The whole name has to
// match: "transitivity" finds the alias of triangle_count and never transitivity_violation.
bool entry_matches(const ProcedureEntry& entry, std::string_view name) {
  if (equals_ascii_folded(entry.name, name)) return true;
  // An entry without aliases has an empty span, for which any_of gives false, so it needs no
  // special case.
  return std::ranges::any_of(entry.aliases,
                             [name](std::string_view alias) { return equals_ascii_folded(alias, name); });
}

// Canonical names only: is_mutating_procedure resolves an alias before it looks here. A new
// procedure that writes must be added to this list as well as to the table, because an entry
// missing here is reported as not mutating.
constexpr std::string_view kWritingProcedures[] = {"table.upsert", "table.delete", "db.cdc.enable", "db.cdc.disable"};

// The YIELD columns, shared by the entries of one shape.
constexpr std::string_view kNodeScore[] = {"node", "score"};
// Shared by louvain and leiden. An entry keeps a span over such an array and not a copy, so the
// arrays must have static storage, and changing one changes every entry that uses it.
constexpr std::string_view kNodeCommunityLevel[] = {"node", "community", "level"};
// The same shape without the level column, for label_propagation, whose description promises no
// hierarchy.
constexpr std::string_view kNodeCommunity[] = {"node", "community"};
constexpr std::string_view kNodeComponent[] = {"node", "component"};
// The column has the same text as the alias of k_core. They cannot clash, because lookup reads
// names and aliases and never the YIELD columns.
constexpr std::string_view kNodeCoreness[] = {"node", "coreness"};
constexpr std::string_view kNodeDependencyCount[] = {"node", "dependency_count"};
constexpr std::string_view kNodeCoefficient[] = {"node", "coefficient"};
// Both columns are whole-graph figures, so there is no node column; the description promises a
// single aggregate row.
constexpr std::string_view kTrianglesTransitivity[] = {"triangles", "transitivity"};
constexpr std::string_view kNodeEccentricity[] = {"node", "eccentricity"};
// A single column still has to be an array, because the entry's field is a span over string views.
constexpr std::string_view kDiameter[] = {"diameter"};
constexpr std::string_view kNodeCluster[] = {"node", "cluster"};
// Shared by orphan_node, self_loop, missing_inbound_edge, duplicate_title, duplicate_id,
// null_property and dead_code. If one of them needs a further column, give it its own array and
// leave this one alone.
constexpr std::string_view kNode[] = {"node"};
constexpr std::string_view kNodeANodeB[] = {"node_a", "node_b"};
// The rule column is also in the shapes of the other checks whose no-arg form covers every
// ontology declaration. missing_inbound_edge has no such form and uses the plain node shape.
constexpr std::string_view kNodeRule[] = {"node", "rule"};
// The type and id columns come in pairs for the node and its parent, and the two token columns
// close the list. The order counts, since a CALL without YIELD shows the columns as they stand
// here.
constexpr std::string_view kOutlineColumns[] = {
    "node", "depth", "parent_id", "node_type", "node_id_type", "parent_type", "parent_id_type", "node_token",
    "parent_token"};
constexpr std::string_view kABRule[] = {"a", "b", "rule"};
// One column for each node of the a, b, c chain, where the inverse check above needs just the two
// ends of an edge.
constexpr std::string_view kABCRule[] = {"a", "b", "c", "rule"};
constexpr std::string_view kNodeCountRule[] = {"node", "count", "rule"};
// Shared by type_domain_violation and type_range_violation: both report the whole edge, and only
// the end being tested differs.
constexpr std::string_view kSourceTargetRule[] = {"source", "target", "rule"};
// Upsert and delete share the rows column but not the first one, so each has its own array.
constexpr std::string_view kActionRows[] = {"action", "rows"};
constexpr std::string_view kRemovedRows[] = {"removed", "rows"};
// The list stays the same whichever `by` axis is asked for. That is why domain_class and property
// are both present, with Null in the one that does not apply.
constexpr std::string_view kOntologyAuditColumns[] = {
    "entity_kind", "rule", "severity", "violations", "exempted", "total", "pct", "domain_class", "property"};
// property and properties are separate columns, and lookups of column names elsewhere in this code
// compare exactly, so the plural matters.
constexpr std::string_view kClassCheckNodePropertyProperties[] = {"class", "check", "node", "property", "properties"};
// Follows the node shape above, with the edge given by relationship, source and target, and with
// an added exempt column.
constexpr std::string_view kEdgePropertyViolationColumns[] = {
    "relationship", "check", "source", "target", "property", "properties", "exempt"};
constexpr std::string_view kABCount[] = {"a", "b", "count"};
// execute_om_knn demands these two names from the YIELD list by its own literals, "node" and
// "distance_m". Renaming a column only here would make the listing advertise a name that the
// runner does not ask for.
constexpr std::string_view kNodeDistanceM[] = {"node", "distance_m"};
constexpr std::string_view kTestFileDepth[] = {"test_file", "depth"};
constexpr std::string_view kBucketTypeQualifiedNameNameFileLine[] = {
    "bucket", "type", "qualified_name", "name", "file", "line"};
// The first three columns together identify a row, and count is the value that belongs to that
// triple.
constexpr std::string_view kSrcTypeEdgeTypeTgtTypeCount[] = {"src_type", "edge_type", "tgt_type", "count"};
// list_procedures compares YIELD items with the same three literals. A name changed in one place
// only would leave that column out of the rows without an error.
constexpr std::string_view kNameDescriptionYieldColumns[] = {"name", "description", "yield_columns"};
// The singular, as in Neo4j's own db.labels, so queries written for Neo4j that say YIELD label
// keep working. relationshipType and propertyKey below follow the same custom, camel case
// included.
constexpr std::string_view kLabel[] = {"label"};
constexpr std::string_view kRelationshipType[] = {"relationshipType"};
// The first six names are those of Neo4j's SHOW INDEXES; stale, delta and unembedded come after
// them, so the familiar columns keep their places.
constexpr std::string_view kDbIndexesColumns[] = {
    "name", "type", "entityType", "labelsOrTypes", "properties", "state", "stale", "delta", "unembedded"};
constexpr std::string_view kDbConstraintsColumns[] = {
    "name", "type", "entityType", "labelsOrTypes", "properties", "propertyType"};
constexpr std::string_view kPropertyKey[] = {"propertyKey"};
constexpr std::string_view kNodeTypeProperties[] = {"nodeType", "properties"};
constexpr std::string_view kNodesRelationships[] = {"nodes", "relationships"};
// Same names and order as Neo4j's procedure of this name, which clients may read by column name.
// Treat the spelling as a contract.
constexpr std::string_view kDbSchemaNodeTypePropertiesColumns[] = {
    "nodeType", "nodeLabels", "propertyName", "propertyTypes", "mandatory"};
constexpr std::string_view kDbSchemaRelTypePropertiesColumns[] = {
    "relType", "propertyName", "propertyTypes", "mandatory"};
// The five columns of db.schema.nodeTypeProperties in the same order, followed by the two
// observation counts. A change to the shared columns has to be made in both arrays.
constexpr std::string_view kApocMetaNodeTypePropertiesColumns[] = {
    "nodeType", "nodeLabels", "propertyName", "propertyTypes", "mandatory", "propertyObservations",
    "totalObservations"};
// Unlike the node variant, this does not simply extend the db.schema list: the endpoint columns
// come right after relType, so propertyName moves from second place to fourth.
constexpr std::string_view kApocMetaRelTypePropertiesColumns[] = {
    "relType", "sourceNodeLabels", "targetNodeLabels", "propertyName", "propertyTypes", "mandatory",
    "propertyObservations", "totalObservations"};
constexpr std::string_view kDbGraphStatsColumns[] = {
    "node_count", "edge_count", "label_count", "relationship_type_count"};
constexpr std::string_view kValueCountNullCountDistinctCount[] = {"value_count", "null_count", "distinct_count"};
constexpr std::string_view kIsUniqueViolationCountDistinctCount[] = {
    "is_unique", "violation_count", "distinct_count"};
// The cursor column is what a caller of db.cdc.enable can keep as a starting position.
// db.cdc.status begins with the same first four names but ends in buffered, earliest and current.
constexpr std::string_view kEnabledEpochCapacityEnrichmentCursor[] = {
    "enabled", "epoch", "capacity", "enrichment", "cursor"};
constexpr std::string_view kEnabledWasEnabled[] = {"enabled", "wasEnabled"};
constexpr std::string_view kDbCdcStatusColumns[] = {
    "enabled", "epoch", "capacity", "enrichment", "buffered", "earliest", "current"};
// Shared by db.cdc.current and db.cdc.earliest. The name agrees with the first column of
// db.cdc.query.
constexpr std::string_view kId[] = {"id"};
// One flat shape serves node and relationship changes alike: nodeType and nodeId describe a node,
// while relationshipType and the src and tgt columns describe a relationship with its two ends.
constexpr std::string_view kDbCdcQueryColumns[] = {
    "id", "seq", "operation", "elementType", "nodeType", "nodeId", "relationshipType", "srcType", "srcId", "tgtType",
    "tgtId", "state"};
// Aliases are stored in arrays of one because an entry takes a span. A second alias for the same
// procedure can be added to its array without touching the table.
constexpr std::string_view kBetweennessCentralityAlias[] = {"betweenness_centrality"};
constexpr std::string_view kDegreeCentralityAlias[] = {"degree_centrality"};
constexpr std::string_view kClosenessCentralityAlias[] = {"closeness_centrality"};
constexpr std::string_view kLouvainCommunitiesAlias[] = {"louvain_communities"};
constexpr std::string_view kLeidenCommunitiesAlias[] = {"leiden_communities"};
constexpr std::string_view kWeaklyConnectedComponentsAlias[] = {"weakly_connected_components"};
// Must stay different from every canonical name and every other alias: lookup takes the first
// match in table order, so a repeated name would hide the later entry.
constexpr std::string_view kCorenessAlias[] = {"coreness"};
constexpr std::string_view kDependencyFrontierAlias[] = {"dependency_frontier"};
constexpr std::string_view kLocalClusteringCoefficientAlias[] = {"local_clustering_coefficient"};
constexpr std::string_view kTransitivityAlias[] = {"transitivity"};

}  // namespace

// The array size comes from kProcedureCount, so adding an entry means raising that constant too.
// Too many entries do not compile, but too few compile and leave blank ones at the end, which
// would show up as empty rows in the listing and match an empty name. The initialisers are
// constant expressions, so the table is ready before any code runs, other static initialisers
// included.
const std::array<ProcedureEntry, kProcedureCount> PROCEDURES = {{
    {"pagerank", {},
     "Compute PageRank centrality for all nodes",
     kNodeScore},
    {"betweenness", kBetweennessCentralityAlias,
     "Compute betweenness centrality for all nodes",
     kNodeScore},
    {"degree", kDegreeCentralityAlias,
     "Compute degree centrality for all nodes",
     kNodeScore},
    {"closeness", kClosenessCentralityAlias,
     "Compute closeness centrality for all nodes",
     kNodeScore},
    {"louvain", kLouvainCommunitiesAlias,
     "Detect communities using multilevel Louvain (hierarchical). YIELD optional 'level' for the community "
     "hierarchy. Params: {resolution, weight_property, connection_types}",
     kNodeCommunityLevel},
    {"leiden", kLeidenCommunitiesAlias,
     "Detect communities using Leiden (multilevel, well-connected communities). YIELD optional 'level' for the "
     "hierarchy. Params: {resolution, weight_property, connection_types}",
     kNodeCommunityLevel},
    {"label_propagation", {},
     "Detect communities using label propagation",
     kNodeCommunity},
    {"connected_components", kWeaklyConnectedComponentsAlias,
     "Find weakly connected components. Optional {node_type, relationship} scoping to a subgraph.",
     kNodeComponent},
    {"k_core", kCorenessAlias,
     "k-core decomposition (coreness per node). Optional {node_type, relationship} scoping. Filter WHERE coreness "
     ">= k for the k-core.",
     kNodeCoreness},
    {"ready_set", kDependencyFrontierAlias,
     "Dependency frontier: nodes whose {relationship} prerequisites all satisfy the `done` predicate — the next "
     "actionable work items. Params: {node_type, relationship, done}",
     kNodeDependencyCount},
    {"clustering_coefficient", kLocalClusteringCoefficientAlias,
     "Local clustering coefficient per node (how interconnected its neighbours are). Optional {node_type, "
     "relationship} scoping.",
     kNodeCoefficient},
    {"triangle_count", kTransitivityAlias,
     "Global triangle count + transitivity (global clustering coefficient) for the whole graph. Single aggregate "
     "row. Optional {node_type, relationship} scoping. (Alias: transitivity.)",
     kTrianglesTransitivity},
    {"eccentricity", {},
     "Per-node eccentricity (longest shortest path to any node in its component). All-pairs BFS, capped at 20k "
     "scoped nodes — narrow with {node_type, relationship}.",
     kNodeEccentricity},
    {"diameter", {},
     "Graph diameter (max eccentricity). Single aggregate row. Same all-pairs cost + 20k-node cap as eccentricity.",
     kDiameter},
    {"cluster", {},
     "Cluster nodes by spatial location or numeric properties (DBSCAN/K-means). Reads from preceding MATCH.",
     kNodeCluster},
    {"orphan_node", {},
     "Rule: nodes of {type} with zero matching edges (default: any edge, both directions). Optional: link_type='X' "
     "restricts to that connection type; direction='in'|'out'|'both'.",
     kNode},
    {"self_loop", {},
     "Rule: nodes of {type} with a self-loop via {edge}",
     kNode},
    {"cycle_2step", {},
     "Rule: a-{edge}->b-{edge}->a pairs where both nodes are of {type}",
     kNodeANodeB},
    {"missing_required_edge", {},
     "Rule: nodes of {type} with no outgoing edge of {edge} (direction-validated); no-arg form checks every "
     "ontology declaration",
     kNodeRule},
    {"missing_inbound_edge", {},
     "Rule: nodes of {type} with no incoming edge of {edge} (direction-validated)",
     kNode},
    {"duplicate_title", {},
     "Rule: nodes of {type} whose title is shared with another node of the same type",
     kNode},
    {"duplicate_id", {},
     "Rule: nodes of {type} whose id is shared with another node of the same type",
     kNode},
    {"null_property", {},
     "Rule: nodes of {type} where {property} is missing, null, or empty",
     kNode},
    {"outline", {},
     "Projection: BFS spanning tree from node id {root} and optional {root_type} along {edge} — typed ids plus "
     "result-local identity tokens (render with ombrel.outline)",
     kOutlineColumns},
    {"inverse_violation", {},
     "Rule: (a)-[rel_a]->(b) without a matching (b)-[rel_b]->(a); no-arg form checks every ontology declaration",
     kABRule},
    {"transitivity_violation", {},
     "Rule: (a)->(b)->(c) chains under {rel} where the direct (a)->(c) edge is absent; no-arg form checks every "
     "ontology declaration",
     kABCRule},
    {"cardinality_violation", {},
     "Rule: nodes of {type} whose outgoing-{edge} count is outside [min, max]; no-arg form checks every ontology "
     "declaration",
     kNodeCountRule},
    {"type_domain_violation", {},
     "Rule: edges of {edge} whose source node is not of {expected_source} type; no-arg form checks every ontology "
     "declaration (a declared class widens to its descendants)",
     kSourceTargetRule},
    {"type_range_violation", {},
     "Rule: edges of {edge} whose target node is not of {expected_target} type; no-arg form checks every ontology "
     "declaration (a declared class widens to its descendants)",
     kSourceTargetRule},
    {"table.upsert", {},
     "Atomic keyed row upsert into a list-of-maps property: replaces the first row whose {key} cell matches "
     "row[key], else appends. Engine-side read-modify-write.",
     kActionRows},
    {"table.delete", {},
     "Atomic keyed row delete from a list-of-maps property: removes every row whose {key} cell equals {value}. "
     "Engine-side read-modify-write.",
     kRemovedRows},
    {"ontology_audit", {},
     "Scorecard: one row per declared node/edge ontology check, identified by entity_kind plus rule (violations, "
     "exempted, total, pct, declared severity). `exempted` counts rows an `exempt` declaration excuses; violations "
     "+ exempted = everything flagged. {by: 'domain_class'} PARTITIONS each rule into one row per violating "
     "domain-side class (they sum back to the rule's violations). {by: 'property'} is a CENSUS of the "
     "required_properties/property_types rules: one row per declared property, including those nothing fails, and "
     "an entity missing several counts under each — so these rows sum to at least the aggregate, never back to it. "
     "One axis at a time; the unasked-for column is Null, as both are without the parameter",
     kOntologyAuditColumns},
    {"node_property_violation", {},
     "Class property violations, including declared descendants by primary type. One row per node per declaring "
     "class/check; properties lists every failed property. No parameters; node is a composable node binding.",
     kClassCheckNodePropertyProperties},
    {"edge_property_violation", {},
     "Rule: edges flagged by a declaration's required_properties (property absent/null) or property_types (present "
     "value of the wrong type) — the row listing behind those two ontology_audit counts. No-arg only; one row per "
     "flagged edge, `properties` listing every declared property it fails and `property` the first of them, "
     "`exempt` marking rows an `exempt` declaration excuses",
     kEdgePropertyViolationColumns},
    {"parallel_edges", {},
     "Rule: (a, b) pairs connected by more than one edge of {edge}",
     kABCount},
    {"om_knn", {},
     "Spatial: k nearest nodes of {target_type} to ({lat}, {lon})",
     kNodeDistanceM},
    {"affected_tests", {},
     "Code graphs: test files reachable from changed files via inbound IMPORTS edges. Params: {files, max_depth}",
     kTestFileDepth},
    {"rev_diff", {},
     "Multi-rev code graphs: added/removed/changed code entities between two revs {from, to}. Reads revs/rev_fp "
     "list props (stamped by a multi-rev code-graph build, e.g. repomill --revs). Optional {node_type} scoping.",
     kBucketTypeQualifiedNameNameFileLine},
    {"dead_code", {},
     "Functions with no inbound use edge (CALLS / REFERENCES_FN / HANDLES / IMPLEMENTED_BY / DECORATES); excludes "
     "tests, dunder and main (pass exclude_public to also drop pub/exported, include_tests to keep tests)",
     kNode},
    {"refresh_stats", {},
     "Recompute the label-pair edge-count cache; one row per (src_type, edge_type, tgt_type) with its fresh count. "
     "Diagnostic for what the planner thinks the schema looks like.",
     kSrcTypeEdgeTypeTgtTypeCount},
    {"list_procedures", {},
     "List all available procedures",
     kNameDescriptionYieldColumns},
    {"db.labels", {},
     "All node-type names ('labels') in the graph, sorted",
     kLabel},
    {"db.relationshipTypes", {},
     "All connection-type names ('relationship types') in the graph, sorted",
     kRelationshipType},
    {"db.indexes", {},
     "All indexes in the graph (equality, composite, range, text, vector), sorted by name",
     kDbIndexesColumns},
    {"db.constraints", {},
     "All declared constraints (UNIQUENESS, NODE_KEY, NODE_PROPERTY_EXISTENCE, NODE_PROPERTY_TYPE, "
     "RELATIONSHIP_PROPERTY_EXISTENCE, RELATIONSHIP_PROPERTY_TYPE), sorted by name",
     kDbConstraintsColumns},
    {"db.propertyKeys", {},
     "All property keys declared in the graph (node + relationship), sorted",
     kPropertyKey},
    {"db.schema", {},
     "One row per node type with its sorted property-name list",
     kNodeTypeProperties},
    {"db.schema.visualization", {},
     "Schema graph for visualization: one row with virtual nodes (one per label; properties "
     "name/indexes/constraints) and virtual relationships (one per observed source-label/type/target-label "
     "combination). What Neo4j Browser's schema tab renders.",
     kNodesRelationships},
    {"db.schema.nodeTypeProperties", {},
     "Typed node schema: one row per (label, property) with propertyTypes and mandatory — the shape Neo4j clients "
     "load their data model from. A property-less label emits one row with null propertyName.",
     kDbSchemaNodeTypePropertiesColumns},
    {"db.schema.relTypeProperties", {},
     "Typed relationship schema: one row per (type, property) with propertyTypes and mandatory. A property-less "
     "type emits one row with null propertyName.",
     kDbSchemaRelTypePropertiesColumns},
    {"apoc.meta.nodeTypeProperties", {},
     "APOC-compatibility shim over db.schema.nodeTypeProperties: same typed node schema under APOC's column set "
     "(adds totalObservations/propertyObservations). One of exactly two apoc.* names Ombrel answers; schema "
     "clients (G.V()) call the APOC pair first.",
     kApocMetaNodeTypePropertiesColumns},
    {"apoc.meta.relTypeProperties", {},
     "APOC-compatibility shim over db.schema.relTypeProperties, adding the endpoint columns "
     "(sourceNodeLabels/targetNodeLabels) the db.schema contract lacks - one row per observed (source, type, "
     "target) pairing. This is what schema-graph clients draw their edges from.",
     kApocMetaRelTypePropertiesColumns},
    {"db.graph_stats", {},
     "Per-graph summary: node, edge, label, and relationship-type counts. Single row.",
     kDbGraphStatsColumns},
    {"db.property_stats", {},
     "Per-(label, property) statistics: value, null, and distinct counts. Params: {node_type, property}",
     kValueCountNullCountDistinctCount},
    {"db.property_uniqueness", {},
     "Uniqueness pre-flight for a (label, property): is it unique, and how many violations. Params: {node_type, "
     "property}",
     kIsUniqueViolationCountDistinctCount},
    {"db.cdc.enable", {},
     "Start change data capture on this graph, or reconfigure a running log in place. Params: {capacity} (events "
     "retained, default 65536), {enrichment} ('off' = after-image only, the default, or 'full'). Every omitted key "
     "takes its default. Refused in storage='disk'.",
     kEnabledEpochCapacityEnrichmentCursor},
    {"db.cdc.disable", {},
     "Stop change data capture and discard the log. Idempotent; 'wasEnabled' reports whether it was running.",
     kEnabledWasEnabled},
    {"db.cdc.status", {},
     "How change data capture is configured on this graph, and how much it is holding. Answers with 'enabled: "
     "false' and null columns when capture is off, rather than failing.",
     kDbCdcStatusColumns},
    {"db.cdc.current", {},
     "Cursor addressing the newest published change — the position to start from to see only future changes",
     kId},
    {"db.cdc.earliest", {},
     "Cursor addressing the oldest change still retained — the position to resync from after a cursor expires",
     kId},
    {"db.cdc.query", {},
     "Changes published after a cursor, oldest first. Params: {from} (cursor from db.cdc.current/earliest; "
     "defaults to everything retained), {selectors} (list of filter maps, matching any one of them is enough; keys "
     "elementType/operation/nodeType/relationshipType/srcType/tgtType/nodeId/srcId/tgtId/labels/changesTo), "
     "{maxRows} (row cap, applied after filtering).",
     kDbCdcQueryColumns},
}};

// The array converts to a span over all its entries. Nothing is copied, and the span stays valid
// for the whole run of the program.
std::span<const ProcedureEntry> procedure_registry() { return PROCEDURES; }

// The result points into the table itself, so callers may keep it and must not free it. Its name
// field gives the canonical spelling: "Weakly_Connected_Components" comes back as the entry named
// connected_components.
const ProcedureEntry* find_procedure(std::string_view name) {
  // A linear scan is enough for a table this small, and it keeps the rule that the earliest entry
  // wins. The lambda captures the view by value, which copies only a pointer and a length.
  const auto found =
      std::ranges::find_if(PROCEDURES, [name](const ProcedureEntry& entry) { return entry_matches(entry, name); });
  // The iterator of std::array need not be a plain pointer, so &* turns it into one. The end check
  // has to come first, because the end iterator must not be dereferenced.
  return found == PROCEDURES.end() ? nullptr : &*found;
}

// Resolves the name first, so letter case and aliases are handled by the lookup alone. For
// "DB.CDC.Enable" the entry is db.cdc.enable, which is in the list of writers, so the answer is
// true.
bool is_mutating_procedure(std::string_view name) {
  const ProcedureEntry* entry = find_procedure(name);
  // The null test must stay on the left: && then skips the lambda, which reads entry->name, when
  // the name is not registered.
  return entry != nullptr && std::ranges::any_of(kWritingProcedures, [entry](std::string_view writing) {
           return equals_ascii_folded(entry->name, writing);
         });
}

// Every entry gives a row even if no YIELD item names a known column; such a row simply has
// nothing projected. Filtering and ordering are left to the caller.
std::vector<ResultRow> list_procedures(std::span<const ast::YieldItem> yield_items) {
  std::vector<ResultRow> rows;
  // The number of rows is known in advance, so the vector allocates once.
  rows.reserve(PROCEDURES.size());
  for (const ProcedureEntry& entry : PROCEDURES) {
    // The reference is used only until the next emplace_back, so it cannot dangle even if the
    // vector were to grow.
    ResultRow& row = rows.emplace_back();
    for (const ast::YieldItem& item : yield_items) {
      // value_or returns a new string, and binding it to a const reference keeps it alive to the
      // end of the loop body. For YIELD name AS proc the output is "proc"; without an alias it is
      // "name".
      const std::string& output = item.alias.value_or(item.name);
      // The three tests compare the column name and not the alias, so YIELD description AS name
      // still delivers the description. The comparison is exact, unlike the lookup of procedure
      // names: "Name" matches none of them and adds nothing.
      if (item.name == "name") row.projected.insert(output, Value::string(entry.name));
      if (item.name == "description") row.projected.insert(output, Value::string(entry.description));
      if (item.name == "yield_columns") {
        // Joins the columns in their stored order into one string, not a list value. For louvain
        // it is "node, community, level", and for diameter just "diameter", with no separator.
        row.projected.insert(output, Value::string(fmt::format("{}", fmt::join(entry.yield_columns, ", "))));
      }
    }
  }
  return rows;
}

}  // namespace ombrel::graph::languages::cypher::executor
