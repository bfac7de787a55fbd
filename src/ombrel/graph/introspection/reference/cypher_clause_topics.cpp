/*
 * Holds the reference text of the Cypher clauses as ready-made XML fragments and appends them to a
 * string the caller owns. Each topic is one compile-time constant paired with one writer, and the
 * writers share no state, so they can be called in any order and that order becomes the order of
 * the output. Nothing is escaped or formatted on the way: the constants must already be valid XML,
 * indented for their place inside an enclosing element. The constants stay private to this file;
 * the writers are the way to reach them.
 */
#include "ombrel/graph/introspection/reference/cypher_clause_topics.hpp"

#include <string_view>

namespace ombrel::graph::introspection::reference {
namespace {

// The raw string starts right after the parenthesis, so the two spaces before the tag are part of
// the output, as is the newline after the closing tag that lets fragments follow one another.
// Query arrows are written with an entity for the greater-than sign, which a reader of the XML
// sees decoded. In the pitfall, the good query aggregates after each of the first two optional
// matches, so 10 friends shrink to one row per person before the 5 projects are matched, and these
// to one row before the 3 skills.
constexpr std::string_view kMatch = R"xml(  <MATCH>
    <desc>Pattern matching of nodes and relationships. OPTIONAL MATCH keeps the row and returns nulls for a pattern that does not match (left join).</desc>
    <syntax>MATCH (n:Label {prop: val})-[r:TYPE]-&gt;(m)</syntax>
    <examples>
      <ex desc="all nodes of type">MATCH (n:Person) RETURN n.name LIMIT 10</ex>
      <ex desc="with relationship">MATCH (p:Person)-[:WORKS_AT]-&gt;(c:Company) RETURN p.name, c.name</ex>
      <ex desc="variable-length path">MATCH (a:Person {name: 'Alice'})-[:KNOWS*1..3]-&gt;(b:Person) RETURN DISTINCT b.name</ex>
      <ex desc="inline property filter">MATCH (c:City {country: 'Norway'}) RETURN c.name, c.population</ex>
      <ex desc="optional match">MATCH (p:Person) OPTIONAL MATCH (p)-[:OWNS]-&gt;(car:Car) RETURN p.name, car.model</ex>
    </examples>
    <pitfall name="cartesian product from multiple OPTIONAL MATCH">
      Each OPTIONAL MATCH multiplies the rows of the ones before it: 10 friends × 5 projects × 3 skills give 10 × 5 × 3 = 150 rows per node.
      Counts and collections over such rows are inflated by the other dimensions.
      Collapse each dimension with WITH and an aggregation before the next OPTIONAL MATCH.
      <bad>MATCH (p:Person) OPTIONAL MATCH (p)-[:KNOWS]-&gt;(f) OPTIONAL MATCH (p)-[:WORKS_ON]-&gt;(pr) OPTIONAL MATCH (p)-[:HAS_SKILL]-&gt;(s) RETURN p.name, count(f), count(pr), count(s)</bad>
      <good>MATCH (p:Person) OPTIONAL MATCH (p)-[:KNOWS]-&gt;(f) WITH p, collect(DISTINCT f) AS friends OPTIONAL MATCH (p)-[:WORKS_ON]-&gt;(pr) WITH p, friends, collect(DISTINCT pr) AS projects OPTIONAL MATCH (p)-[:HAS_SKILL]-&gt;(s) RETURN p.name, size(friends), size(projects), count(DISTINCT s)</good>
    </pitfall>
  </MATCH>
)xml";

// Less-than signs in the queries must stay entities, since a bare one would open a tag and break
// the XML. The comparison example keeps ages 18 to 64: 18 passes the inclusive lower bound and 65
// fails the upper one. The regex writes its literal dot as a one-character class, which needs no
// backslash.
constexpr std::string_view kWhere = R"xml(  <WHERE>
    <desc>Filtering rows by predicate: comparison, null checks, regex, string predicates and boolean logic.</desc>
    <examples>
      <ex desc="comparison">MATCH (n:Person) WHERE n.age &gt;= 18 AND n.age &lt; 65 RETURN n.name</ex>
      <ex desc="string contains">MATCH (n:Person) WHERE n.name CONTAINS 'son' RETURN n.name</ex>
      <ex desc="starts/ends with">MATCH (n:File) WHERE n.path STARTS WITH 'src/' AND n.path ENDS WITH '.py' RETURN n.path</ex>
      <ex desc="regex (whole value)">MATCH (n:Person) WHERE n.email =~ '.*@example[.]com' RETURN n.email</ex>
      <ex desc="null check">MATCH (n:Person) WHERE n.email IS NULL RETURN n.name</ex>
      <ex desc="IN list">MATCH (n:City) WHERE n.name IN ['Oslo', 'Bergen', 'Trondheim'] RETURN n.name</ex>
      <ex desc="boolean">MATCH (n:Person) WHERE (n.age &gt; 30 OR n.city = 'Oslo') AND NOT n.retired RETURN n.name</ex>
    </examples>
  </WHERE>
)xml";

// The bare greater-than sign in the HAVING example is legal in XML element text, unlike a bare
// less-than sign. The same query also stands in the HAVING topic, so a change to one calls for the
// same change to the other.
constexpr std::string_view kReturn = R"xml(  <RETURN>
    <desc>Projection of result columns, with DISTINCT, aliases, expressions and aggregations.</desc>
    <examples>
      <ex desc="basic">MATCH (n:Person) RETURN n.name, n.age</ex>
      <ex desc="alias">MATCH (n:Person) RETURN n.name AS name</ex>
      <ex desc="distinct">MATCH (n:Person) RETURN DISTINCT n.city</ex>
      <ex desc="expression">MATCH (n:Product) RETURN n.name, n.price * n.quantity AS total</ex>
      <ex desc="aggregation">MATCH (n:Person) RETURN n.city, count(*) AS people, avg(n.age) AS mean_age</ex>
      <ex desc="having">MATCH (n:Person) RETURN n.city, count(*) AS cnt HAVING cnt > 5</ex>
      <ex desc="window">MATCH (n:Person) RETURN n.name, row_number() OVER (ORDER BY n.age DESC) AS rank</ex>
      <ex desc="window-partition">MATCH (n:Person) RETURN n.city, n.name, rank() OVER (PARTITION BY n.city ORDER BY n.age DESC) AS city_rank</ex>
    </examples>
  </RETURN>
)xml";

// The examples turn on what WITH lets through. In the last one LIMIT 5 cuts the people before the
// second MATCH, so it bounds people and not result rows: one with two LIVES_IN relationships
// yields two rows, and one with none yields no row.
constexpr std::string_view kWith = R"xml(  <WITH>
    <desc>Intermediate projection and aggregation between query parts. WITH opens a new scope: only the variables it lists remain visible to later clauses.</desc>
    <examples>
      <ex desc="filter after aggregation">MATCH (p:Person)-[:KNOWS]-&gt;(f) WITH p, count(f) AS friends WHERE friends &gt; 10 RETURN p.name, friends</ex>
      <ex desc="pipe between matches">MATCH (c:Company {name: 'Acme'}) WITH c MATCH (p:Person)-[:WORKS_AT]-&gt;(c) RETURN p.name</ex>
      <ex desc="limit intermediate">MATCH (p:Person) WITH p ORDER BY p.age DESC LIMIT 5 MATCH (p)-[:LIVES_IN]-&gt;(c:City) RETURN p.name, c.name</ex>
    </examples>
  </WITH>
)xml";

// The predicate refers to the aggregate by its alias, which is why both examples name the count
// first. With the bound of 100 in the second one, a company with 100 staff is kept and one with 99
// is dropped.
constexpr std::string_view kHaving = R"xml(  <HAVING>
    <desc>Post-aggregation filter of RETURN or WITH: the WHERE of aggregated results, evaluated after the grouping.</desc>
    <syntax>RETURN group_expr, agg_func() AS alias HAVING predicate</syntax>
    <examples>
      <ex desc="filter by count">MATCH (n:Person) RETURN n.city, count(*) AS cnt HAVING cnt > 5</ex>
      <ex desc="with WITH">MATCH (p:Person)-[:WORKS_AT]-&gt;(c:Company) WITH c, count(p) AS staff HAVING staff &gt;= 100 RETURN c.name, staff</ex>
    </examples>
  </HAVING>
)xml";

// The tag has an underscore because an XML element name cannot contain a space. The pagination
// example skips 20 sorted rows and returns the next 10, rows 21 to 30. In the multi-key example
// DESC belongs to the age alone, so cities still ascend, and the age sorts without being returned.
constexpr std::string_view kOrderBy = R"xml(  <ORDER_BY>
    <desc>Sorting of result rows, ascending by default; DESC sorts descending, and SKIP and LIMIT paginate the sorted rows.</desc>
    <syntax>ORDER BY expr [DESC] [SKIP n] [LIMIT n]</syntax>
    <examples>
      <ex desc="ascending">MATCH (n:Person) RETURN n.name ORDER BY n.name</ex>
      <ex desc="descending">MATCH (n:Person) RETURN n.name, n.age ORDER BY n.age DESC</ex>
      <ex desc="pagination">MATCH (n:Person) RETURN n.name ORDER BY n.name SKIP 20 LIMIT 10</ex>
      <ex desc="multi-key">MATCH (n:Person) RETURN n.city, n.name ORDER BY n.city, n.age DESC</ex>
    </examples>
  </ORDER_BY>
)xml";

// The first example produces three rows, 10, 20 and 30. In the second, collecting keeps repeated
// cities, so expanding the list brings the repeats back and DISTINCT is what removes them.
constexpr std::string_view kUnwind = R"xml(  <UNWIND>
    <desc>Expands a list into rows: one row per list element, bound to the alias.</desc>
    <syntax>UNWIND expression AS variable</syntax>
    <examples>
      <ex desc="literal list">UNWIND [1, 2, 3] AS x RETURN x * 10</ex>
      <ex desc="collected list">MATCH (n:Person) WITH collect(n.city) AS cities UNWIND cities AS city RETURN DISTINCT city</ex>
      <ex desc="range">UNWIND range(1, 5) AS i RETURN i</ex>
    </examples>
  </UNWIND>
)xml";

constexpr std::string_view kUnion = R"xml(  <UNION>
    <desc>Combines the results of two queries: UNION removes duplicate rows, UNION ALL keeps all rows. The column names of both sides must match.</desc>
    <syntax>query1 UNION [ALL] query2</syntax>
    <examples>
      <ex desc="basic union">MATCH (n:Person) RETURN n.name AS name UNION MATCH (c:Company) RETURN c.name AS name</ex>
      <ex desc="union all">MATCH (n:Person) RETURN n.city AS city UNION ALL MATCH (c:Company) RETURN c.city AS city</ex>
    </examples>
  </UNION>
)xml";

// The examples follow the rules in the description. A person without friends keeps a row with
// friends = 0, because that body aggregates. In the top-K example the LIMIT sits inside the body
// and so applies per company: one with 5 employees gives 3 rows, while one with none disappears,
// because the body does not aggregate. The angle brackets around the placeholder in the syntax
// line are entities, so that it is not parsed as an element.
constexpr std::string_view kCallSubquery = R"xml(  <CALL_SUBQUERY>
    <desc>Nested read subquery. An uncorrelated body runs once and its rows cartesian-combine with the outer rows; a correlated body (leading WITH) runs once per outer row, and that importing WITH lists bare variables only. An aggregating body keeps the outer row with a zero value; a non-aggregating body inner-joins, so an outer row without a match is dropped. Only the RETURN columns leave the body. Writes, UNION and bodies without RETURN are excluded.</desc>
    <syntax>CALL { [WITH vars] &lt;body clauses&gt; RETURN ... }</syntax>
    <examples>
      <ex desc="uncorrelated">MATCH (p:Person) CALL { MATCH (c:Company) RETURN count(c) AS companies } RETURN p.name, companies</ex>
      <ex desc="correlated per-row aggregate">MATCH (p:Person) CALL { WITH p MATCH (p)-[:KNOWS]-&gt;(f) RETURN count(f) AS friends } RETURN p.name, friends</ex>
      <ex desc="per-row top-K">MATCH (c:Company) CALL { WITH c MATCH (p:Person)-[:WORKS_AT]-&gt;(c) RETURN p.name AS employee ORDER BY p.salary DESC LIMIT 3 } RETURN c.name, employee</ex>
    </examples>
  </CALL_SUBQUERY>
)xml";

// The order of the WHEN branches matters in the generic example, since the first true condition
// wins: age 17 gives 'minor', 18 and 64 give 'adult', and 65 falls through to 'senior'. Swapping
// the two conditions would label a 17-year-old 'adult'.
constexpr std::string_view kCase = R"xml(  <CASE>
    <desc>Conditional expression in a simple form (CASE expr WHEN value ...) and a generic form (CASE WHEN condition ...).</desc>
    <syntax>CASE WHEN condition THEN value [WHEN ... THEN ...] [ELSE default] END</syntax>
    <examples>
      <ex desc="generic">MATCH (n:Person) RETURN n.name, CASE WHEN n.age &lt; 18 THEN 'minor' WHEN n.age &lt; 65 THEN 'adult' ELSE 'senior' END AS bracket</ex>
      <ex desc="simple">MATCH (n:Order) RETURN n.id, CASE n.status WHEN 'P' THEN 'pending' WHEN 'S' THEN 'shipped' ELSE 'unknown' END AS status</ex>
    </examples>
  </CASE>
)xml";

// The relationship example matches both people before creating, so the new edge joins existing
// nodes. Written as a single CREATE with the full node patterns, it would make two new people
// instead.
constexpr std::string_view kCreate = R"xml(  <CREATE>
    <desc>Creates nodes and relationships, with their properties.</desc>
    <examples>
      <ex desc="node">CREATE (n:Person {name: 'Alice'})</ex>
      <ex desc="relationship">MATCH (a:Person {name: 'Alice'}), (b:Person {name: 'Bob'}) CREATE (a)-[:KNOWS]-&gt;(b)</ex>
      <ex desc="with properties">CREATE (p:Product {name: 'Lamp', price: 49.5, tags: ['home', 'light']}) RETURN p</ex>
    </examples>
  </CREATE>
)xml";

// Each example narrows the match by name first, because SET applies to every matched row.
constexpr std::string_view kSet = R"xml(  <SET>
    <desc>Sets or updates properties of matched nodes and relationships.</desc>
    <examples>
      <ex desc="set property">MATCH (n:Person {name: 'Alice'}) SET n.age = 31</ex>
      <ex desc="set multiple">MATCH (n:Person {name: 'Alice'}) SET n.city = 'Oslo', n.verified = true</ex>
    </examples>
  </SET>
)xml";

// This topic also covers REMOVE, which has no constant of its own here. DETACH in the first
// example takes the node's relationships away with it; the second deletes only the relationship
// bound to r and leaves both people in place.
constexpr std::string_view kDelete = R"xml(  <DELETE>
    <desc>Deletes nodes or relationships; REMOVE drops single properties.</desc>
    <examples>
      <ex desc="delete node">MATCH (n:Person {name: 'Alice'}) DETACH DELETE n</ex>
      <ex desc="delete relationship">MATCH (:Person {name: 'Alice'})-[r:KNOWS]-&gt;(:Person {name: 'Bob'}) DELETE r</ex>
      <ex desc="remove property">MATCH (n:Person {name: 'Alice'}) REMOVE n.nickname</ex>
    </examples>
  </DELETE>
)xml";

// The pattern is matched or created as a whole, so the properties inside it act as the lookup key.
// Values that should not take part in the lookup go into the ON CREATE or ON MATCH part, as the
// last two examples do.
constexpr std::string_view kMerge = R"xml(  <MERGE>
    <desc>Matches a pattern or creates it when it is absent (upsert); ON CREATE SET applies only to a created pattern, ON MATCH SET only to a matched one.</desc>
    <examples>
      <ex desc="basic">MERGE (c:City {name: 'Oslo'})</ex>
      <ex desc="on create">MERGE (p:Person {name: 'Alice'}) ON CREATE SET p.created = date()</ex>
      <ex desc="on match">MERGE (p:Person {name: 'Alice'}) ON MATCH SET p.visits = p.visits + 1</ex>
    </examples>
  </MERGE>
)xml";

// The column names and the plan rows described in the notes are plain prose that nothing in this
// file checks against the planner, so a change to the plan output has to be carried over by hand.
constexpr std::string_view kExplain = R"xml(  <EXPLAIN>
    <desc>Shows the query plan without executing the query, as a ResultView with columns step, operation, estimated_rows.</desc>
    <syntax>EXPLAIN &lt;any Cypher query&gt;</syntax>
    <examples>
      <ex desc="basic plan">EXPLAIN MATCH (n:Person) WHERE n.age &gt; 30 RETURN n.name</ex>
      <ex desc="inspect fused optimization">EXPLAIN MATCH (n:Person) RETURN n.city, count(*) AS cnt ORDER BY cnt DESC LIMIT 5</ex>
    </examples>
    <notes>Estimates come from type_indices counts. Fused operators show as single steps. Each variable-length edge adds an Expand row after its Match row, with estimated_rows null. A ClosureProbe row after a Match row means the pattern's materialised ontology closure is answered from the member types' indexes; no such row means no probe (the label is open, a member is unindexed or nothing is materialised). estimated_rows is null on it, and a value supplied by a parameter leaves the row off, because the plan is rendered before parameters bind.</notes>
  </EXPLAIN>
)xml";

// Unlike EXPLAIN, the query really runs, so the mutation example does change the matched nodes.
// The element listing the profile columns, with their types, occurs in this topic alone.
constexpr std::string_view kProfile = R"xml(  <PROFILE>
    <desc>Executes the query and collects per-clause statistics in a .profile property of the result.</desc>
    <syntax>PROFILE &lt;any Cypher query&gt;</syntax>
    <profile_columns>clause (str), rows_in (int), rows_out (int), elapsed_us (int)</profile_columns>
    <examples>
      <ex desc="profile read query">PROFILE MATCH (p:Person)-[:KNOWS]-&gt;(f) RETURN p.name, count(f)</ex>
      <ex desc="profile mutation">PROFILE MATCH (n:Person) WHERE n.age &gt; 65 SET n.retired = true</ex>
    </examples>
    <notes>Access stats via result.profile (list of dicts). None for non-profiled queries.</notes>
  </PROFILE>
)xml";

}  // namespace

// This writer and the ones below append and never clear, so text already in `out` is kept and
// calling one twice writes its topic twice.
void write_topic_match(std::string& out) { out += kMatch; }
void write_topic_where(std::string& out) { out += kWhere; }
void write_topic_return(std::string& out) { out += kReturn; }
void write_topic_with(std::string& out) { out += kWith; }
void write_topic_having(std::string& out) { out += kHaving; }
// The topic has an underscore in both the function name and the tag, while the queries inside
// spell the clause with a space.
void write_topic_order_by(std::string& out) { out += kOrderBy; }
void write_topic_unwind(std::string& out) { out += kUnwind; }
void write_topic_union(std::string& out) { out += kUnion; }
void write_topic_call_subquery(std::string& out) { out += kCallSubquery; }
void write_topic_case(std::string& out) { out += kCase; }
void write_topic_create(std::string& out) { out += kCreate; }
void write_topic_set(std::string& out) { out += kSet; }
void write_topic_delete(std::string& out) { out += kDelete; }
void write_topic_merge(std::string& out) { out += kMerge; }
void write_topic_explain(std::string& out) { out += kExplain; }
// The fragment already ends in a newline, so a caller can add a closing tag directly after it.
void write_topic_profile(std::string& out) { out += kProfile; }

}  // namespace ombrel::graph::introspection::reference
