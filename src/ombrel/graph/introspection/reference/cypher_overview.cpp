/*
 * Builds the compact Cypher reference: one XML document that summarises clauses, operators,
 * functions, procedures, patterns and known limits, and ends with a hint on how to ask for single
 * topics. The text lives in three literals that are pieces of one document, not standalone
 * fragments: the first opens the root element, and the writer closes it after the hint. Their
 * order is therefore fixed, and a block added later has to go between the first piece and the
 * closing tag. Only the hint depends on the style argument; the rest of the output is the same for
 * every caller.
 */
#include <string>
#include <string_view>

#include "ombrel/graph/introspection/reference/detail/hint_line.hpp"
#include "ombrel/graph/introspection/reference/query_reference.hpp"

namespace ombrel::graph::introspection::reference {
namespace {

// Opens the root element and leaves it open, so this piece is not well-formed XML alone. Some
// entries depend on each other. CREATE RANGE INDEX age_idx FOR (n:Person) ON (n.age) builds a hash
// and a B-tree structure, both under the canonical name Person.age; as age_idx is not stored, DROP
// INDEX Person.age is the form that removes them. For CALL, an uncorrelated body with 2 rows under
// 3 outer rows gives 6 rows, while the correlated count sample gives one row per person, with 0
// for a person without friends.
constexpr std::string_view kClauses = R"xml(<cypher>
  <clauses>
    <clause name="MATCH">Pattern matching of nodes and relationships; OPTIONAL MATCH gives left-join semantics, with nulls where the pattern does not match.</clause>
    <clause name="WHERE">Filtering by predicate: comparison, null check, regex and string predicates.</clause>
    <clause name="RETURN">Projection of columns, with DISTINCT, aliases (AS) and aggregations.</clause>
    <clause name="WITH">Intermediate projection and aggregation; scopes the variables that later clauses see.</clause>
    <clause name="ORDER BY">Sorting, ascending by default and DESC for descending; combined with SKIP n and LIMIT n.</clause>
    <clause name="UNWIND">Expands a list into rows: UNWIND expr AS var.</clause>
    <clause name="UNION">Combines result sets; UNION ALL keeps duplicates.</clause>
    <clause name="CASE">Conditional expression: CASE WHEN cond THEN val ... ELSE val END.</clause>
    <clause name="CREATE">Creates nodes and relationships with properties.</clause>
    <clause name="SET">Sets or updates node and relationship properties.</clause>
    <clause name="DELETE">Deletes nodes and relationships; REMOVE drops single properties.</clause>
    <clause name="MERGE">Matches an existing pattern or creates it (upsert).</clause>
    <clause name="CALL { }">Read subquery run per outer row: an uncorrelated body runs once and its rows are cartesian-combined with the outer rows, a correlated body (importing WITH) runs once per outer row; the importing WITH lists bare variables only. Example: MATCH (p:Person) CALL { WITH p MATCH (p)-[:KNOWS]-&gt;(f) RETURN count(f) AS friends } RETURN p.name, friends</clause>
    <clause name="HAVING">Post-aggregation filter on RETURN or WITH, for example MATCH (n:Person) RETURN n.city, count(*) AS cnt HAVING cnt > 5</clause>
    <clause name="CREATE INDEX">Standalone schema statement CREATE [RANGE] INDEX [name] [IF NOT EXISTS] FOR (n:Label) ON (n.prop[, n.prop2]): one property builds a hash equality index (serves = and IN), two or more a composite index, and RANGE also builds a B-tree range index (serves the four order comparisons &lt;, &lt;=, &gt;, &gt;=). Index names are canonical (Label.prop, Label.(a,b)); a given name is accepted but not stored. Counters land in last_mutation_stats.indexes_added.</clause>
    <clause name="DROP INDEX">Drops by canonical name with optional IF EXISTS (DROP INDEX Person.email) or by the descriptor form FOR (n:Label) ON (n.prop); removes every structure registered under that name.</clause>
    <clause name="SHOW INDEXES">Read listing with columns name, type (PROPERTY, RANGE or FULLTEXT), entityType, labelsOrTypes, properties, state, stale, delta; stale and delta are null except on FULLTEXT (BM25) rows, where they tell whether and by how many documents the index lags the graph. Same rows as CALL db.indexes().</clause>
    <clause name="CREATE CONSTRAINT">Standalone statement enforced on every write path: REQUIRE n.prop IS UNIQUE, a composite tuple (n.a, n.b) IS UNIQUE, IS NOT NULL, IS NODE KEY (both at once, installed atomically), IS :: TYPE or IS TYPED TYPE with BOOLEAN, STRING, INTEGER, FLOAT, DATE, LOCAL DATETIME, DURATION, POINT. A type constraint does not imply presence and matches strictly (an integer does not satisfy FLOAT). Relationship constraints are written FOR ()-[r:TYPE]-() with IS NOT NULL or IS :: TYPE; IS UNIQUE and IS RELATIONSHIP KEY are refused there. An optional NODE or RELATIONSHIP scope word must agree with the pattern; the older ASSERT spelling works. A constraint the data already violates is rejected and changes nothing. Constraint names are stored; counters land in last_mutation_stats.constraints_added.</clause>
    <clause name="DROP CONSTRAINT">Drops by the given name or, for an unnamed constraint, by its canonical descriptor (Label.property, Label.(a, b), TYPE.property); withdraws exactly what the declaration installed (both halves of a NODE KEY). A node type's declared primary key shows as a NODE_KEY row but belongs to define_schema, so DROP CONSTRAINT refuses it even with IF EXISTS.</clause>
    <clause name="SHOW CONSTRAINTS">Read listing with columns name, type (UNIQUENESS, NODE_KEY, NODE_PROPERTY_EXISTENCE, NODE_PROPERTY_TYPE, RELATIONSHIP_PROPERTY_EXISTENCE, RELATIONSHIP_PROPERTY_TYPE), entityType (NODE or RELATIONSHIP), labelsOrTypes, properties, propertyType. Same rows as CALL db.constraints().</clause>
    <clause name="SHOW ONTOLOGY">Read listing of the declared semantic layer, one row per class and relationship: required_properties, property_types, enforcement; classes also is_a and abstract, relationships domain, range and exempt. Zero rows without an ontology; declared with define_ontology(), audited with CALL ontology_audit().</clause>
    <clause name="EXPLAIN">Prefix that returns the plan as a ResultView with columns step, operation, estimated_rows, without executing the query.</clause>
    <clause name="PROFILE">Prefix that executes the query and collects per-clause statistics in .profile, with clause, rows_in, rows_out, elapsed_us.</clause>
  </clauses>
  <operators>
    <group name="math">+ - * /</group>
    <group name="string">|| (concatenation)</group>
    <group name="comparison">= &lt;&gt; &lt; &gt; &lt;= &gt;= IN</group>
    <group name="logical">AND OR NOT XOR</group>
    <group name="null">IS NULL, IS NOT NULL</group>
    <group name="regex">=~ 'pattern' (whole-value match; wrap with .* to search)</group>
    <group name="predicates">CONTAINS, STARTS WITH, ENDS WITH</group>
  </operators>
  <functions>
    <group name="math">abs, ceil, floor, round(x [,decimals]), sqrt, sign, log, log10, exp, pow(x,y), pi, rand, randomUUID, toInteger, toFloat</group>
    <group name="trig">sin, cos, tan, asin, acos, atan, atan2(y,x), cot, haversin, degrees, radians (radians; NULL/non-numeric → NULL)</group>
    <group name="string">toString, toUpper, toLower, trim, lTrim, rTrim, replace, substring, left, right, split, reverse</group>
    <group name="aggregate">count, sum, avg, min, max, collect, stDev</group>
    <group name="graph">size, length, id, labels, type, coalesce, range, keys</group>
    <group name="spatial">distance(a,b)→m, contains(a,b), intersects(a,b), centroid(n), area(n)→m², perimeter(n)→m</group>
    <group name="temporal">date(str)/datetime(str), localdatetime()/localtime()/time() (ISO strings), date_diff(d1,d2), date ± N (days), date - date → int, d.year/d.month/d.day, valid_at(...), valid_during(...)</group>
    <group name="window">row_number() OVER (...), rank() OVER (...), dense_rank() OVER (...). OVER (PARTITION BY expr ORDER BY expr [DESC])</group>
  </functions>
)xml";

// Each yields attribute lists the column names a query can take from the procedure, so it has to
// change together with the procedure's output. The change-capture entry packs several calls into
// one item because they share a cursor. Cursors are exclusive: a query from the value of
// db.cdc.current() returns only later changes. The row cap applies after the selectors, so with
// 1000 retained changes of which 20 match, maxRows 10 gives the 10 oldest matches, not the matches
// among the first 10 changes. The patterns line after the procedures is a sibling element of
// theirs.
constexpr std::string_view kProcedures = R"xml(  <procedures>
    <proc name="pagerank" yields="node, score">PageRank centrality for all nodes.</proc>
    <proc name="betweenness" yields="node, score">Betweenness centrality for all nodes.</proc>
    <proc name="degree" yields="node, score">Degree centrality for all nodes.</proc>
    <proc name="closeness" yields="node, score">Closeness centrality for all nodes.</proc>
    <proc name="louvain" yields="node, community">Community detection (Louvain).</proc>
    <proc name="label_propagation" yields="node, community">Community detection (label propagation).</proc>
    <proc name="connected_components" yields="node, component">Weakly connected components.</proc>
    <proc name="cluster" yields="node, cluster">DBSCAN or K-means clustering on spatial or property data.</proc>
    <proc name="dead_code" yields="node">Functions of a code graph with no inbound use edge (CALLS, REFERENCES_FN, HANDLES, IMPLEMENTED_BY, DECORATES); tests, dunder methods and main are excluded; options exclude_public and include_tests.</proc>
    <proc name="rev_diff" yields="bucket, type, qualified_name, name, file, line">Added, removed and changed code entities between two revisions {from, to} of a multi-revision code graph (built by repomill build --revs, which stamps the list properties revs and rev_fp); optional {node_type}.</proc>
    <proc name="db.cdc.*" yields="id, seq, operation, elementType, nodeType, nodeId, relationshipType, srcType, srcId, tgtType, tgtId, state">Change data capture, off by default. db.cdc.enable({capacity, enrichment}) starts a bounded in-memory ring of committed changes; db.cdc.query({from}) reads it oldest first; cursors are opaque strings from db.cdc.current() (newest) and db.cdc.earliest() (oldest retained) and are exclusive. state is {before, after}: after is {title, labels, properties} for a node, {properties} for a relationship and null for a delete; before is set only under enrichment:'full', the default being enrichment:'off'. db.cdc.query({from, selectors, maxRows}) filters with selector maps keyed elementType, operation, nodeType, relationshipType, srcType, tgtType, nodeId, srcId, tgtId, labels, changesTo (labels needs all listed, changesTo needs enrichment:'full', any one selector matching suffices, maxRows caps after filtering) and keeps unfiltered cursor ids. db.cdc.status() reports configuration and watermarks and answers enabled=false when capture is off. Nothing rolled back is published. db.cdc.disable() stops and discards the log. The log is process-local and never saved; refused for storage='disk'.</proc>
  </procedures>
  <patterns>(n:Label), (n {prop: val}), (a)-[:TYPE]-&gt;(b), (a)-[:T*1..3]-&gt;(b), [x IN list WHERE pred | expr], n {.p1, .p2}</patterns>
)xml";

// Here the text sits in attributes, not in element content, so a double quote inside a note would
// end the value early; the notes use single quotes where they quote. Several notes restate facts
// from the clause block and must stay in step with it. The eight type names counted here are the
// ones listed under CREATE CONSTRAINT, from BOOLEAN to POINT, so adding a type there changes the
// count here. Likewise, the refusal of unique and key constraints on relationships matches SHOW
// CONSTRAINTS, whose uniqueness and key types exist for nodes only.
constexpr std::string_view kLimitations = R"xml(  <limitations>
    <item feature="LOAD CSV http(s):// source" note="LOAD CSV [WITH HEADERS] FROM a file:// URL or local path AS row [FIELDTERMINATOR sep] is supported as the leading clause; http(s) sources are not, as the engine has no HTTP client. Local files are off for remote callers unless the server enabled them. Row-local pipelines (CREATE, MERGE, SET) stream in batches; aggregate, ORDER BY and DISTINCT pipelines read the whole file, capped. CALL { } IN TRANSACTIONS is not supported."/>
    <item feature="Relationship UNIQUE / RELATIONSHIP KEY, and property types outside the accepted set" note="Ombrel has uniqueness, existence, node-key and type constraints for nodes, and existence and type constraints for relationships; both are validated when declared and enforced on every write path (Cypher writes and bulk loads). IS UNIQUE and IS RELATIONSHIP KEY are refused on relationships because the bulk loader deduplicates edges by type, source and target while CREATE makes parallel edges. IS :: accepts only the eight type names with an exact value counterpart; list types, unions, zoned temporal types and decorated forms are rejected. define_schema() with validate_schema() and lock_schema() cover the rest."/>
    <item feature="TEXT / FULLTEXT / POINT / VECTOR / LOOKUP INDEX" note="Only equality, composite and RANGE index statements are served. CONTAINS and STARTS WITH need no text index; use build_text_index() with text_bm25() for ranked text retrieval and build_vector_index() for vector search; label lookup is always indexed."/>
    <item feature="Primary-type mutation" note="Each node has an immutable primary type plus optional secondary labels (SET n:Label, CREATE (n:A:B), add_label); MATCH (n:A:B) intersects; SET n.type writes a property. Recreate or migrate the node to change its type."/>
    <item feature="Variable-length weighted paths" note="Unweighted variable-length paths (*1..3) are supported"/>
  </limitations>
)xml";

}  // namespace

// Appends to whatever the string already holds and does not clear it, so a caller that wants the
// reference alone passes an empty string. The document is written in several steps, and an
// exception from a later one leaves the earlier pieces in place with the root element still open;
// after a failure the caller should discard the text or cut it back to its former length.
void write_cypher_overview(std::string& out, HintStyle style) {
  // Has to come first, since this piece carries the opening tag of the root; anything appended
  // before it would land outside the document.
  out += kClauses;
  // The procedures and limitations are complete child elements whose text already has the
  // two-space indent and the final newline, so no separator is needed between the appends.
  out += kProcedures;
  out += kLimitations;
  // Both spellings of the same request, a keyword argument with a list and a command-line flag
  // with comma-separated names, go to the shared helper along with the style, which keeps this
  // function free of a branch on it. The sample topics mix a clause, a procedure and a function
  // family to show that one list can name all three kinds. The call stands before the closing tag
  // so that what it appends stays inside the root element.
  detail::append_hint_line(out, style, "cypher=['MATCH','cluster','spatial',...]", "--cypher-topics MATCH,cluster,spatial");
  // Closes the element opened at the start of the clause block, so the two tags must be renamed
  // together. Unlike the blocks above, this is an ordinary literal, where the backslash sequence
  // does become a line break, and the document ends with a newline as its pieces do.
  out += "</cypher>\n";
}

}  // namespace ombrel::graph::introspection::reference
