/*
 * Stores the help text of the Cypher graph procedures and of the ontology layer as XML fragments
 * fixed at compile time, and appends them to a string the caller owns. Each fragment is a view
 * over a raw literal in the unnamed namespace, so other translation units reach it only through
 * its writer. A writer does one append: nothing is parsed, escaped or checked at run time, and
 * blocks land in the order of the calls. Some blocks define a term by pointing at another block,
 * so a wording change in one can alter what another means.
 */
#include "ombrel/graph/introspection/reference/cypher_procedure_topics.hpp"

#include <string_view>

namespace ombrel::graph::introspection::reference {
namespace {

// The raw literal starts right after the delimiter because a line break there would become part of
// the output; the closing delimiter stands on its own line so that the block ends in a newline and
// the next one starts cleanly. The defaults are plain text with no link to the procedure, so a
// changed default has to be repeated here by hand. With damping_factor 0.85 the random walk
// follows an edge 85% of the time and jumps to a random node the other 15%.
constexpr std::string_view kPagerank = R"xml(  <pagerank>
    <desc>PageRank centrality of every node; a higher score means a more influential node.</desc>
    <syntax>CALL pagerank({params}) YIELD node, score</syntax>
    <params>
      <param name="damping_factor" type="float" default="0.85">Probability of following an edge instead of jumping to a random node.</param>
      <param name="max_iterations" type="int" default="100">Upper bound on the power iterations.</param>
      <param name="tolerance" type="float" default="1e-6">Convergence threshold on the change of the scores.</param>
      <param name="connection_types" type="string|list">Edge types to follow; every type when omitted.</param>
      <param name="node_type" type="string|list">Node types to rank; in-memory graphs only.</param>
      <param name="where" type="string">A predicate over the node variable n that scopes the ranked nodes; in-memory graphs only; valid for pagerank, degree, betweenness, closeness, louvain, leiden and label_propagation.</param>
    </params>
    <examples>
      <ex desc="basic">CALL pagerank() YIELD node, score RETURN node.title, score ORDER BY score DESC LIMIT 10</ex>
      <ex desc="filtered">CALL pagerank({damping_factor: 0.9, connection_types: ['CITES']}) YIELD node, score RETURN node.title, score ORDER BY score DESC LIMIT 10</ex>
      <ex desc="scoped to library functions">CALL pagerank({node_type: 'Function', where: 'n.is_library = true'}) YIELD node, score RETURN node.title, score ORDER BY score DESC LIMIT 20</ex>
    </examples>
  </pagerank>
)xml";

// sample_size has no default because leaving it out means that every node is a source. On a graph
// of 100000 nodes, sample_size 500 searches for shortest paths from 500 nodes instead of 100000,
// and the scores become estimates.
constexpr std::string_view kBetweenness = R"xml(  <betweenness>
    <desc>Betweenness centrality of every node; a high score means the node lies on many shortest paths.</desc>
    <syntax>CALL betweenness({params}) YIELD node, score</syntax>
    <params>
      <param name="normalized" type="bool" default="true">Scales the scores into 0..1.</param>
      <param name="sample_size" type="int" optional="true">Samples N source nodes instead of using every node, for large graphs.</param>
      <param name="connection_types" type="string|list">Edge types to follow; every type when omitted.</param>
    </params>
    <examples>
      <ex desc="basic">CALL betweenness() YIELD node, score RETURN node.title, score ORDER BY score DESC LIMIT 10</ex>
      <ex desc="sampled">CALL betweenness({sample_size: 500}) YIELD node, score RETURN node.title, score ORDER BY score DESC LIMIT 10</ex>
    </examples>
  </betweenness>
)xml";

// The description speaks of a number of connections, but normalized defaults to true, so a plain
// call yields a fraction. A node with 3 connections where 10 are possible scores 0.3, and 3 only
// with normalized set to false.
constexpr std::string_view kDegree = R"xml(  <degree>
    <desc>Degree centrality: the number of connections of every node.</desc>
    <syntax>CALL degree({params}) YIELD node, score</syntax>
    <params>
      <param name="normalized" type="bool" default="true">Divides by the maximum possible degree.</param>
      <param name="connection_types" type="string|list">Edge types to count; every type when omitted.</param>
    </params>
    <examples>
      <ex desc="basic">CALL degree() YIELD node, score RETURN node.title, score ORDER BY score DESC LIMIT 10</ex>
    </examples>
  </degree>
)xml";

constexpr std::string_view kCloseness = R"xml(  <closeness>
    <desc>Closeness centrality of every node: the inverse of its average shortest-path distance to the others.</desc>
    <syntax>CALL closeness({params}) YIELD node, score</syntax>
    <params>
      <param name="normalized" type="bool" default="true">Scales the scores into 0..1.</param>
      <param name="sample_size" type="int" optional="true">Samples N source nodes instead of using every node.</param>
      <param name="connection_types" type="string|list">Edge types to follow; every type when omitted.</param>
    </params>
    <examples>
      <ex desc="basic">CALL closeness() YIELD node, score RETURN node.title, score ORDER BY score DESC LIMIT 10</ex>
      <ex desc="sampled">CALL closeness({sample_size: 200}) YIELD node, score RETURN node.title, score ORDER BY score DESC LIMIT 10</ex>
    </examples>
  </closeness>
)xml";

// Square brackets in the syntax line mark the optional column. The hierarchy example groups by
// level as well as community, since grouping by community alone would mix the levels. Its
// resolution of 0.5 is below the default of 1.0 and so asks for fewer, larger communities. The
// leiden block refers here for the meaning of level, so the statement that level 0 is the finest
// has to stay in this text.
constexpr std::string_view kLouvain = R"xml(  <louvain>
    <desc>Community detection by multilevel Louvain modularity optimisation. The optional yield column level gives the hierarchy, level 0 being the finest.</desc>
    <syntax>CALL louvain({params}) YIELD node, community [, level]</syntax>
    <params>
      <param name="resolution" type="float" default="1.0">Higher values give more, smaller communities.</param>
      <param name="weight_property" type="string" optional="true">Edge property used as the weight.</param>
      <param name="connection_types" type="string|list">Edge types to follow; every type when omitted.</param>
    </params>
    <examples>
      <ex desc="basic">CALL louvain() YIELD node, community RETURN community, count(*) AS members ORDER BY members DESC</ex>
      <ex desc="hierarchy">CALL louvain({resolution: 0.5}) YIELD node, community, level RETURN level, community, collect(node.title) AS members</ex>
    </examples>
  </louvain>
)xml";

// The meaning of level is taken from the louvain block, and the three parameters and their
// defaults match that block, so the two are best edited together. The refinement phase matters
// when a node that bridges two halves of a community moves elsewhere: Louvain may keep the halves
// under one id although no path inside the community joins them, while Leiden splits them.
constexpr std::string_view kLeiden = R"xml(  <leiden>
    <desc>Community detection by the Leiden algorithm: multilevel and hierarchical, with a refinement phase that guarantees well-connected communities (Louvain can return internally disconnected ones); deterministic, so repeated runs give one result. The optional yield column level gives the hierarchy as for louvain.</desc>
    <syntax>CALL leiden({params}) YIELD node, community [, level]</syntax>
    <params>
      <param name="resolution" type="float" default="1.0">Higher values give more, smaller communities.</param>
      <param name="weight_property" type="string" optional="true">Edge property used as the weight.</param>
      <param name="connection_types" type="string|list">Edge types to follow; every type when omitted.</param>
    </params>
    <examples>
      <ex desc="basic">CALL leiden() YIELD node, community RETURN community, count(*) AS members ORDER BY members DESC</ex>
      <ex desc="hierarchy for GraphRAG">CALL leiden({resolution: 1.0}) YIELD node, community, level RETURN level, community, collect(node.title) AS members ORDER BY level</ex>
    </examples>
  </leiden>
)xml";

// The bound on the rounds matters because label propagation need not settle by itself: tied
// majorities can keep labels changing. As runs may differ, a community id from one run should not
// be compared with an id from another. There is no level column here, unlike louvain and leiden.
constexpr std::string_view kLabelPropagation = R"xml(  <label_propagation>
    <desc>Community detection by label propagation, fast and non-deterministic: each node adopts the majority label of its neighbours.</desc>
    <syntax>CALL label_propagation({params}) YIELD node, community</syntax>
    <params>
      <param name="max_iterations" type="int" default="100">Upper bound on the propagation rounds.</param>
      <param name="connection_types" type="string|list">Edge types to follow; every type when omitted.</param>
    </params>
    <examples>
      <ex desc="basic">CALL label_propagation() YIELD node, community RETURN community, count(*) AS members ORDER BY members DESC</ex>
    </examples>
  </label_propagation>
)xml";

// This block defines the optional {node_type, relationship} map to which the k_core and
// clustering_coefficient blocks refer, so its description must not be dropped or narrowed without
// editing those two. Ignoring direction means that a -> b <- c forms one component of three nodes,
// although no directed path leads from a to c. The isolated-node example needs its WITH step
// because the size of a component is known only after its members are collected.
constexpr std::string_view kConnectedComponents = R"xml(  <connected_components>
    <desc>Weakly connected components, edge direction ignored. The optional map {node_type, relationship}, each a string or a list, scopes the run to a projection.</desc>
    <syntax>CALL connected_components([{node_type, relationship}]) YIELD node, component</syntax>
    <examples>
      <ex desc="basic">CALL connected_components() YIELD node, component RETURN component, count(*) AS size ORDER BY size DESC</ex>
      <ex desc="scoped to a relationship">CALL connected_components({node_type: 'Person', relationship: 'KNOWS'}) YIELD node, component RETURN component, collect(node.title) AS members</ex>
      <ex desc="find isolated">CALL connected_components() YIELD node, component WITH component, collect(node) AS members WHERE size(members) = 1 RETURN count(*) AS isolated</ex>
    </examples>
  </connected_components>
)xml";

// Comparison signs and arrows are written as XML entities in the literal itself, since the append
// does no escaping; new text must do the same. Coreness can be lower than degree: in a triangle
// with one extra node hanging off a corner, the three corners have coreness 2 and the extra node
// has 1, although that corner has degree 3. The coreness alias also has its own row in the topic
// table.
constexpr std::string_view kKCore = R"xml(  <k_core>
    <desc>Coreness of each node: the largest k for which the node lies in a subgraph where every vertex has degree at least k. Filter WHERE coreness &gt;= k for the k-core itself. The optional map {node_type, relationship} scopes the run as for connected_components.</desc>
    <syntax>CALL k_core([{node_type, relationship}]) YIELD node, coreness</syntax>
    <aliases>coreness</aliases>
    <examples>
      <ex desc="dense core of a social graph">CALL k_core({node_type: 'Person', relationship: 'KNOWS'}) YIELD node, coreness WHERE coreness &gt;= 5 RETURN node.title, coreness ORDER BY coreness DESC</ex>
    </examples>
  </k_core>
)xml";

// A node with 4 neighbours has 6 possible links among them; if 3 exist, the score is 0.5. With
// fewer than two neighbours there is no pair to link and the fraction would divide by zero, which
// is why the text states a score of 0 for that case.
constexpr std::string_view kClusteringCoefficient = R"xml(  <clustering_coefficient>
    <desc>Local clustering coefficient in [0, 1]: the fraction of the possible links among a node's neighbours that exist; nodes of degree below 2 score 0. The optional map {node_type, relationship} scopes the run as for connected_components.</desc>
    <syntax>CALL clustering_coefficient([{node_type, relationship}]) YIELD node, coefficient</syntax>
    <aliases>local_clustering_coefficient</aliases>
    <examples>
      <ex desc="most-cliquey people">CALL clustering_coefficient({node_type: 'Person', relationship: 'KNOWS'}) YIELD node, coefficient RETURN node.title, coefficient ORDER BY coefficient DESC LIMIT 10</ex>
    </examples>
  </clustering_coefficient>
)xml";

// This procedure works on the rows of a preceding MATCH, so its syntax line starts with one.
// Giving properties selects property mode and leaving them out selects spatial mode, which also
// changes the unit of eps. An eps of 5000 means 5 km between wells, but with two features scaled
// to [0,1] no distance exceeds about 1.41, so the same value would join every node. In DBSCAN
// results, grouping by cluster gathers all noise under -1, which is not a cluster of its own.
constexpr std::string_view kCluster = R"xml(  <cluster>
    <desc>Clusters the nodes of the preceding MATCH by DBSCAN or K-means, in spatial or property mode.</desc>
    <syntax>MATCH (n:Type) CALL cluster({params}) YIELD node, cluster RETURN ...</syntax>
    <modes>
      <spatial>No properties given: latitude and longitude from the spatial configuration, haversine distance, eps in meters; geometry centroids are the fallback for WKT types.</spatial>
      <property>Euclidean distance on the listed numeric properties; set normalize when their scales differ.</property>
    </modes>
    <params>
      <param name="method" type="string" default="dbscan">'dbscan' or 'kmeans'.</param>
      <param name="eps" type="float" default="0.5">DBSCAN neighbourhood distance, in meters in spatial mode.</param>
      <param name="min_points" type="int" default="3">DBSCAN: neighbours needed for a core point.</param>
      <param name="k" type="int" default="5">K-means: number of clusters.</param>
      <param name="max_iterations" type="int" default="100">K-means: upper bound on the iterations.</param>
      <param name="normalize" type="bool" default="false">Property mode: scales the features to [0,1].</param>
      <param name="properties" type="list" optional="true">Numeric property names; omitted for spatial mode.</param>
    </params>
    <yields>node (the matched node), cluster (int — cluster ID; -1 = noise for DBSCAN)</yields>
    <examples>
      <ex desc="spatial DBSCAN">MATCH (w:Well) CALL cluster({method: 'dbscan', eps: 5000, min_points: 3}) YIELD node, cluster RETURN cluster, count(*) AS wells ORDER BY wells DESC</ex>
      <ex desc="property K-means">MATCH (p:Product) CALL cluster({method: 'kmeans', k: 4, properties: ['price', 'weight'], normalize: true}) YIELD node, cluster RETURN cluster, collect(node.name) AS members</ex>
      <ex desc="spatial K-means">MATCH (c:City) CALL cluster({method: 'kmeans', k: 3}) YIELD node, cluster RETURN node.name, cluster</ex>
    </examples>
  </cluster>
)xml";

// Braced words such as {type} are literal text that names a call parameter; the writer substitutes
// nothing, and the block must not be used as a format string, where braces would be read as
// fields. A node with a single incoming edge is not an orphan, because edges of either direction
// count. The missing-edge procedures are narrower: they look at one edge type in one direction.
constexpr std::string_view kOrphanNode = R"xml(  <orphan_node>
    <desc>Nodes of {type} with no edge in any direction; almost always ingest artefacts.</desc>
    <syntax>CALL orphan_node({type: 'Wellbore'}) YIELD node</syntax>
    <yield>node: the orphaned node (use node.id, node.title)</yield>
    <examples>
      <ex desc="count orphans">CALL orphan_node({type: 'Wellbore'}) YIELD node RETURN count(node) AS orphans</ex>
      <ex desc="top-5 orphan ids">CALL orphan_node({type: 'Wellbore'}) YIELD node RETURN node.id, node.title ORDER BY node.id LIMIT 5</ex>
    </examples>
  </orphan_node>
)xml";

// This covers the case that cycle_2step leaves out: a node linked to itself would pair with
// itself, and its id is never less than itself.
constexpr std::string_view kSelfLoop = R"xml(  <self_loop>
    <desc>Nodes of {type} with an outgoing {edge} to themselves.</desc>
    <syntax>CALL self_loop({type: 'Person', edge: 'KNOWS'}) YIELD node</syntax>
    <yield>node: the self-looping node</yield>
    <examples>
      <ex desc="find self-citations">CALL self_loop({type: 'Paper', edge: 'CITES'}) YIELD node RETURN node.id, node.title</ex>
    </examples>
  </self_loop>
)xml";

// If nodes 3 and 7 link to each other, the pattern matches as (3, 7) and as (7, 3); the strict id
// comparison keeps only the first. It also drops a node paired with itself. The less-than sign has
// to stay an entity, because a bare one would open a tag in XML.
constexpr std::string_view kCycle2Step = R"xml(  <cycle_2step>
    <desc>Pairs with a -[{edge}]-&gt; b -[{edge}]-&gt; a, both of {type}, with id(a) &lt; id(b), so each pair appears once.</desc>
    <syntax>CALL cycle_2step({type: 'Person', edge: 'KNOWS'}) YIELD node_a, node_b</syntax>
    <yield>node_a, node_b: the two nodes of the pair (named so to avoid the reserved END of CASE)</yield>
    <examples>
      <ex desc="find reciprocal pairs">CALL cycle_2step({type: 'Person', edge: 'KNOWS'}) YIELD node_a, node_b RETURN node_a.title, node_b.title</ex>
    </examples>
  </cycle_2step>
)xml";

// The refusal guards against a reversed question: if the type sits on the target side of the edge,
// its nodes are not expected to have an outgoing one, and nearly all of them would be reported.
// The composed example shows that the yielded node can be used in a following MATCH, which narrows
// the violations to one licence.
constexpr std::string_view kMissingRequiredEdge = R"xml(  <missing_required_edge>
    <desc>Nodes of {type} with no outgoing {edge}. Refuses to run when {type} is on the target side of {edge} in the graph's schema, and suggests missing_inbound_edge.</desc>
    <syntax>CALL missing_required_edge({type: 'Wellbore', edge: 'IN_LICENCE'}) YIELD node</syntax>
    <yield>node: the violating node</yield>
    <examples>
      <ex desc="wellbores missing licence link">CALL missing_required_edge({type: 'Wellbore', edge: 'IN_LICENCE'}) YIELD node RETURN node.id, node.title</ex>
      <ex desc="composed: PL057 wellbores missing DRILLED_BY">CALL missing_required_edge({type: 'Wellbore', edge: 'DRILLED_BY'}) YIELD node MATCH (node)-[:IN_LICENCE]-&gt;(l:Licence {title: 'PL057'}) RETURN node.id, node.title</ex>
    </examples>
  </missing_required_edge>
)xml";

// The example reads in the direction of the edge: IN_DISCOVERY points at a Discovery, so a missing
// link shows as an absent incoming edge. The text is defined by reference to
// missing_required_edge, so a change to the direction check described there has to be carried over
// here.
constexpr std::string_view kMissingInboundEdge = R"xml(  <missing_inbound_edge>
    <desc>Nodes of {type} with no incoming {edge}: the mirror of missing_required_edge, with the reverse direction check.</desc>
    <syntax>CALL missing_inbound_edge({type: 'Discovery', edge: 'IN_DISCOVERY'}) YIELD node</syntax>
    <yield>node: the violating node</yield>
    <examples>
      <ex desc="discoveries with no source wellbore">CALL missing_inbound_edge({type: 'Discovery', edge: 'IN_DISCOVERY'}) YIELD node RETURN node.id, node.title</ex>
    </examples>
  </missing_inbound_edge>
)xml";

// Rows stand for nodes, not for groups: three nodes titled A and one titled B give three rows, all
// for A. The second example folds them into one row, A with 3 copies.
constexpr std::string_view kDuplicateTitle = R"xml(  <duplicate_title>
    <desc>One row per node of {type} that shares its title with another node of the type.</desc>
    <syntax>CALL duplicate_title({type: 'Prospect'}) YIELD node</syntax>
    <yield>node: a node whose title occurs more than once</yield>
    <examples>
      <ex desc="all duplicates">CALL duplicate_title({type: 'Prospect'}) YIELD node RETURN node.title, node.id ORDER BY node.title</ex>
      <ex desc="group + count">CALL duplicate_title({type: 'Prospect'}) YIELD node RETURN node.title, count(*) AS copies ORDER BY copies DESC</ex>
    </examples>
  </duplicate_title>
)xml";

// A CREATE runs once for each row that reaches it, so a MATCH that returns 3 rows followed by a
// CREATE with a fixed id makes 3 nodes with that id, and this check returns 3 rows. The examples
// show the title beside the id because the id alone cannot tell such nodes apart.
constexpr std::string_view kDuplicateId = R"xml(  <duplicate_id>
    <desc>One row per node of {type} that shares its id with another node of the type; useful after bulk writes, where a CREATE over a multi-row MATCH can mint duplicate ids.</desc>
    <syntax>CALL duplicate_id({type: 'Artifact'}) YIELD node</syntax>
    <yield>node: a node whose id occurs more than once</yield>
    <examples>
      <ex desc="all duplicates">CALL duplicate_id({type: 'Artifact'}) YIELD node RETURN node.id, node.title ORDER BY node.id</ex>
      <ex desc="group + count">CALL duplicate_id({type: 'Artifact'}) YIELD node RETURN node.id, count(*) AS copies ORDER BY copies DESC</ex>
    </examples>
  </duplicate_id>
)xml";

// The check is wider than IS NULL in Cypher, which does not match an empty string. With one node
// lacking an email, one holding an empty string and one holding a real address, the count is 2,
// where IS NULL would give 1.
constexpr std::string_view kNullProperty = R"xml(  <null_property>
    <desc>Nodes of {type} whose {property} is missing, null or the empty string.</desc>
    <syntax>CALL null_property({type: 'Person', property: 'email'}) YIELD node</syntax>
    <examples>
      <ex desc="count missing emails">CALL null_property({type: 'Person', property: 'email'}) YIELD node RETURN count(node) AS missing</ex>
    </examples>
  </null_property>
)xml";

// The check runs one way: it starts from rel_a edges and looks for the rel_b edge back. A rel_b
// edge without its rel_a partner shows up only when the call is repeated with the two names
// swapped.
constexpr std::string_view kInverseViolation = R"xml(  <inverse_violation>
    <desc>Pairs where (a)-[{rel_a}]-&gt;(b) exists but (b)-[{rel_b}]-&gt;(a) does not, for relations declared inverse.</desc>
    <syntax>CALL inverse_violation({rel_a: 'parent_of', rel_b: 'child_of'}) YIELD a, b</syntax>
    <examples>
      <ex desc="unidirectional citations">CALL inverse_violation({rel_a: 'CITES', rel_b: 'CITED_BY'}) YIELD a, b RETURN a.title, b.title</ex>
    </examples>
  </inverse_violation>
)xml";

// A chain a -> b -> c -> d without shortcuts gives two rows, (a, b, c) and (b, c, d). Adding a ->
// c settles the first but creates the new chain a -> c -> d, so the check has to be run again
// after a repair. Rows are per triple and can far outnumber the edges, hence the LIMIT in the
// example.
constexpr std::string_view kTransitivityViolation = R"xml(  <transitivity_violation>
    <desc>Triples where (a)-[{rel}]-&gt;(b)-[{rel}]-&gt;(c) exists without a direct (a)-[{rel}]-&gt;(c).</desc>
    <syntax>CALL transitivity_violation({rel: 'subClassOf'}) YIELD a, b, c</syntax>
    <examples>
      <ex desc="taxonomy fold">CALL transitivity_violation({rel: 'subClassOf'}) YIELD a, b, c RETURN a.title, b.title, c.title LIMIT 20</ex>
    </examples>
  </transitivity_violation>
)xml";

// Both bounds are inclusive. With min 1 and max 1, a country with one capital passes, while one
// with 0 or 2 is returned together with that count. The example therefore adds a filter on count,
// which drops the countries without a capital and leaves those with several.
constexpr std::string_view kCardinalityViolation = R"xml(  <cardinality_violation>
    <desc>Nodes of {type} whose count of outgoing {edge} lies outside [min, max]; max=1 catches functional-property violations, min=1 missing required edges.</desc>
    <syntax>CALL cardinality_violation({type: 'Country', edge: 'HAS_CAPITAL', min: 1, max: 1}) YIELD node, count</syntax>
    <examples>
      <ex desc="countries with multiple capitals">CALL cardinality_violation({type: 'Country', edge: 'HAS_CAPITAL', min: 1, max: 1}) YIELD node, count WHERE count &gt; 1 RETURN node.title, count</ex>
    </examples>
  </cardinality_violation>
)xml";

// Domain means the source end of an edge. The edge is what breaks the rule, so both of its ends
// are yielded rather than one node. A CITES edge from an Article to a Case is listed here and not
// by type_range_violation.
constexpr std::string_view kTypeDomainViolation = R"xml(  <type_domain_violation>
    <desc>Edges of {edge} whose source is not of {expected_source}.</desc>
    <syntax>CALL type_domain_violation({edge: 'CITES', expected_source: 'Case'}) YIELD source, target</syntax>
    <examples>
      <ex desc="non-case citations">CALL type_domain_violation({edge: 'CITES', expected_source: 'Case'}) YIELD source, target RETURN source.title, target.title</ex>
    </examples>
  </type_domain_violation>
)xml";

// Range means the target end. A CITES edge from a Case to an Article is listed here only, while
// one between two Articles breaks both rules and is listed by both procedures.
constexpr std::string_view kTypeRangeViolation = R"xml(  <type_range_violation>
    <desc>Edges of {edge} whose target is not of {expected_target}: the mirror of type_domain_violation.</desc>
    <syntax>CALL type_range_violation({edge: 'CITES', expected_target: 'Case'}) YIELD source, target</syntax>
  </type_range_violation>
)xml";

// Only edges of the named type are counted together, so a pair joined by one CITES edge and one
// edge of another type is not listed. Loading the same row three times without deduplication gives
// one pair with count 3.
constexpr std::string_view kParallelEdges = R"xml(  <parallel_edges>
    <desc>Pairs joined by more than one {edge}; almost always a load-time fault (duplicate rows, a non-deduplicating upsert).</desc>
    <syntax>CALL parallel_edges({edge: 'CITES'}) YIELD a, b, count</syntax>
    <examples>
      <ex desc="top duplicates">CALL parallel_edges({edge: 'CITES'}) YIELD a, b, count RETURN a.title, b.title, count ORDER BY count DESC LIMIT 10</ex>
    </examples>
  </parallel_edges>
)xml";

// The ontology is a layer, not one procedure, so this block is a named topic element with usage
// and caveats. It describes how six of the rule procedures above behave without arguments and must
// stay in step with their blocks. The property census can exceed the aggregate: a node lacking two
// required properties may be one violation of the rule yet counts in two property rows. The
// warning on transitive follows from the triple check: a taxonomy that stores only parent links
// has no direct edge to a grandparent, so each two-step chain fails.
constexpr std::string_view kOntology = R"xml(  <topic name="ontology">
    <summary>The declared semantic layer is an is_a forest over type names plus relationship semantics (domain and range, inverse naming, cardinality, required, transitive, ancestry, symmetric), persisted with the graph. It is annotations, not axioms: it never changes what a query matches.</summary>
    <usage>Declare with define_ontology({classes: {...}, relationships: {...}}); inspect with SHOW ONTOLOGY or describe(); audit with CALL ontology_audit() YIELD entity_kind, rule, severity, violations, exempted, total, pct, domain_class, property (entity_kind is node or edge; one scorecard row per declared check, both breakdown columns null). ontology_audit({by: 'domain_class'}) partitions each rule into one row per violating source class (the rows sum back to the rule's violations); ontology_audit({by: 'property'}) is a census of the required_properties and property_types rules, one row per declared property, including properties nothing fails (the rows sum to at least the aggregate); one axis at a time, the other column null. CALL edge_property_violation() YIELD relationship, check, source, target, property, properties, exempt lists the individual edges behind the counts. The six rule procedures type_domain_violation, type_range_violation, missing_required_edge, cardinality_violation, inverse_violation and transitivity_violation called with no arguments check every declaration, and a domain or range naming an abstract class widens to its declared descendants. Enforcement (advisory, warn or error, or a per-check map) is acted on by blueprint builds: warn lands in the build report, error fails the build. Class contracts cover primary-type nodes plus declared descendants; secondary labels enrol nothing. CALL node_property_violation() YIELD class, check, node, property, properties lists one row per violating node per declaring class and check; relationship contracts are audited per edge. inverse_name is naming-only unless inverse_enforced: true. exempt: {required_properties: ['SourceClass']} counts violations from that source class (or its descendants) as exempted instead, accepted for required_properties and property_types only. transitive: true and ancestry: true are mutually exclusive: transitive enrols transitivity_violation and needs a stored closure, ancestry is documentation only (declaring a parent-pointer taxonomy transitive reports 100% violations).</usage>
    <caveat>Domain and range checks compare primary node types plus declared descendants; cardinality and required count the outgoing edges of the domain type; the by field is an unenforced, documentation-only discriminator; the ontology is distinct from set_parent_type (presentation ownership).</caveat>
    <caveat>After materialize_ontology() the label's position decides the plan: a label in the MATCH pattern uses the label engine (on a closed managed label whose live member types are all indexed for the filtered property it runs per-member index probes, shown as a ClosureProbe row in EXPLAIN), while WHERE n:Label is an ordinary per-row predicate that is never rewritten into a candidate set; MATCH (n:A|B) matches the union without materialisation and never probes.</caveat>
  </topic>
)xml";

}  // namespace

// The writers share one signature so that the topic table can hold them side by side. They append
// and never clear, so text already in the string stays in front, and calling one twice writes its
// block twice.
void write_topic_pagerank(std::string& out) { out += kPagerank; }
void write_topic_betweenness(std::string& out) { out += kBetweenness; }
void write_topic_degree(std::string& out) { out += kDegree; }
void write_topic_closeness(std::string& out) { out += kCloseness; }
void write_topic_louvain(std::string& out) { out += kLouvain; }
void write_topic_leiden(std::string& out) { out += kLeiden; }
void write_topic_label_propagation(std::string& out) { out += kLabelPropagation; }
void write_topic_connected_components(std::string& out) { out += kConnectedComponents; }
// Three spellings in the topic table lead here: KCORE, K_CORE and CORENESS.
void write_topic_k_core(std::string& out) { out += kKCore; }
void write_topic_clustering_coefficient(std::string& out) { out += kClusteringCoefficient; }
void write_topic_cluster(std::string& out) { out += kCluster; }
void write_topic_orphan_node(std::string& out) { out += kOrphanNode; }
void write_topic_self_loop(std::string& out) { out += kSelfLoop; }
void write_topic_cycle_2step(std::string& out) { out += kCycle2Step; }
void write_topic_missing_required_edge(std::string& out) { out += kMissingRequiredEdge; }
void write_topic_missing_inbound_edge(std::string& out) { out += kMissingInboundEdge; }
void write_topic_duplicate_title(std::string& out) { out += kDuplicateTitle; }
void write_topic_duplicate_id(std::string& out) { out += kDuplicateId; }
void write_topic_null_property(std::string& out) { out += kNullProperty; }
void write_topic_inverse_violation(std::string& out) { out += kInverseViolation; }
void write_topic_transitivity_violation(std::string& out) { out += kTransitivityViolation; }
void write_topic_cardinality_violation(std::string& out) { out += kCardinalityViolation; }
void write_topic_type_domain_violation(std::string& out) { out += kTypeDomainViolation; }
void write_topic_type_range_violation(std::string& out) { out += kTypeRangeViolation; }
void write_topic_parallel_edges(std::string& out) { out += kParallelEdges; }
// Callers get the whole ontology block; its summary, usage and caveats cannot be requested
// separately through this function.
void write_topic_ontology(std::string& out) { out += kOntology; }
}  // namespace ombrel::graph::introspection::reference
