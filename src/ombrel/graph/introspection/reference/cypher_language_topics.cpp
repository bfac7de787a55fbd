/*
 * Supplies the long form of five reference topics as XML fragments held in read-only literals, and
 * appends one of them to the caller's string per call. The fragments are views over static
 * storage, so nothing is built or parsed at run time and memory is needed only when the output
 * string grows. Each fragment is a complete element, indented by two spaces and ending in a
 * newline, so several can follow one another inside an enclosing element that the caller opens and
 * closes. The writers share no mutable state and can run in any order.
 */
#include "ombrel/graph/introspection/reference/cypher_language_topics.hpp"

#include <string_view>

namespace ombrel::graph::introspection::reference {
namespace {

// Raw literals do not process backslash escapes, so line breaks and indentation here are output as
// typed, while a less-than sign in the text must be an XML entity or the element stops parsing.
// Two samples hide an edge case. Since concatenation propagates null, a Version without major gets
// a null label, not 'v'. Since the regex covers the whole value, '(?i)ali.*' accepts 'Alice' but
// not 'Natalie'. The overview's clause block carries a short copy of these groups, so a change of
// operator behaviour has to be made in both.
constexpr std::string_view kOperators = R"xml(  <operators>
    <desc>Operators of expressions, in groups.</desc>
    <group name="math" desc="Arithmetic">+ add, - subtract, * multiply, / divide</group>
    <group name="string" desc="String concatenation">|| concatenates; null propagates and numbers are converted: 'v' || 42 = 'v42'</group>
    <group name="comparison" desc="Comparison">=, &lt;&gt;, &lt;, &gt;, &lt;=, &gt;=, IN for list membership</group>
    <group name="logical" desc="Boolean">AND, OR, NOT, XOR</group>
    <group name="null" desc="Null checks">IS NULL, IS NOT NULL</group>
    <group name="regex" desc="Regex match">=~ matches the whole value, not a substring, so 'inactive' =~ 'active' is false; wrap with .* to search; case-sensitive unless (?i)</group>
    <group name="predicates" desc="String predicates">CONTAINS, STARTS WITH, ENDS WITH (case-sensitive)</group>
    <examples>
      <ex desc="concat with number">MATCH (n:Version) RETURN 'v' || n.major AS label</ex>
      <ex desc="regex case-insensitive">MATCH (n:Person) WHERE n.name =~ '(?i)ali.*' RETURN n.name</ex>
      <ex desc="IN list">MATCH (n:Person) WHERE n.city IN ['Oslo', 'Bergen'] RETURN n.name</ex>
    </examples>
  </operators>
)xml";

// Names joined by a slash are alternative spellings, and square brackets in a signature mark
// optional arguments. The examples element stands between the json and temporal groups, so code
// that walks the children must not take it as the end of the groups. The inclusive end of range
// means range(1, 10, 3) gives 1, 4, 7, 10. The difference between 0.0 and null in text_bm25
// matters to score_fuse: a 0.0 lane still counts with its weight, while a null lane leaves. With
// weights [2, 1, 1] and a null second lane, only the weights 2 and 1 remain in play.
constexpr std::string_view kFunctions = R"xml(  <functions>
    <desc>The full function catalogue, in groups.</desc>
    <group name="math">abs, ceil/ceiling, floor, round(x [,decimals]), sqrt, sign, log/ln, log10, exp, pow(x,y), pi, rand, randomUUID, toInteger/toInt, toFloat</group>
    <group name="trig">sin, cos, tan, asin, acos, atan, atan2(y,x), cot, haversin, degrees, radians; angles in radians; a null or non-numeric argument gives null</group>
    <group name="string">toString, toUpper, toLower, trim, lTrim, rTrim, replace(s,from,to), substring(s,start[,len]), left, right, split(s,delim), reverse, size</group>
    <group name="text_predicates">text_edit_distance (Levenshtein), text_normalize (lower case, punctuation stripped, whitespace collapsed), text_jaccard(a,b[,sep]) (token Jaccard), text_ngrams(s,n) (character n-grams), text_contains_any and text_starts_with_any (variadic or list argument)</group>
    <group name="geometry">geom_buffer(geom, meters), geom_convex_hull(geoms), geom_union, geom_intersection, geom_difference (g1, g2), geom_is_valid, geom_length; accept WKT strings, node variables or points and return WKT strings</group>
    <group name="aggregate">count(*)/count(expr), sum, avg, min, max, collect, stDev/std, variance/var_samp, median, percentile_cont(expr,p), percentile_disc(expr,p)</group>
    <group name="graph">size, length, id (the node's own id field, the same as n.id; neither an engine-assigned identifier nor a position), labels, type, coalesce (first non-null), range(start,end[,step]) (an inclusive list, checked against the max_work_units budget and a 256 MiB materialisation ceiling), keys (sorted key names of a node, relationship or map), properties (full property map), start_node, end_node</group>
    <group name="list">reduce(acc = init, x IN list | body), any, all, none, single (x IN list WHERE pred), list comprehension</group>
    <group name="json">parse_json/from_json (null on invalid JSON), for predicates over properties stored as JSON</group>
    <examples>
      <ex desc="round precision">RETURN round(3.14159, 2) AS x</ex>
      <ex desc="coalesce">MATCH (n:Person) RETURN coalesce(n.nickname, n.name) AS display</ex>
      <ex desc="string">MATCH (n:Person) RETURN toUpper(substring(n.name, 0, 3)) AS code, split(n.email, '@') AS parts</ex>
      <ex desc="aggregate">MATCH (n:Product) RETURN n.category, count(*) AS items, avg(n.price) AS mean_price, collect(n.name) AS names</ex>
    </examples>
    <group name="temporal">date/datetime, localdatetime, localtime, time (wall-clock now as ISO strings; one argument parses), date_diff, date ± N days, date - date gives days (int), d.year, d.month, d.day</group>
    <group name="window">row_number, rank, dense_rank with OVER (PARTITION BY ... ORDER BY ... [DESC]); PARTITION BY is optional</group>
    <group name="lexical">text_bm25(n, 'prop', 'query text'): BM25 relevance of the node's indexed text; needs build_text_index(node_type, property) first (an error otherwise); 0.0 means indexed but no shared word, null means the index has no document for the row</group>
    <group name="hybrid">score_fuse(s1, s2, ... [, [w1, w2, ...]]): one score from several lanes; equal weights by default; a trailing list weights the lanes in order (finite, at least 0, one per score); a lane that cannot see the row (null, NaN, infinite) drops out with its weight instead of scoring 0; null only when every lane is absent; reciprocal rank fusion: rank the lanes with rank() OVER in a WITH and fuse 1.0/(60+rank)</group>
    <group name="semantic">text_score(n, 'col', query text or vector [, metric] [, {exact:true}]): similarity score; exact:true bypasses the HNSW index, otherwise a compatible top-k may use it; result diagnostics report actual_mode and fallback_reason (also under PROFILE), EXPLAIN reports the requested policy only; a string query is embedded by the embedder set with set_embedder(); metrics 'cosine', 'poincare', 'dot_product', 'euclidean'. embedding_norm(n, 'col'): L2 norm of the embedding (depth in Poincaré space: 0 root, near 1 leaf)</group>
    <group name="vector">dot, cosine, norm over any list-valued data (stored list property, literal, parameter, collect()), not the embedding store; a null argument gives null; a length mismatch or a non-numeric element is an error; cosine of a zero-length vector is null</group>
  </functions>
)xml";

// The samples are fragments, so a reader has to place them in a clause such as MATCH or RETURN
// before they run. In the comprehension the filter applies before the projection: scores of [40,
// 60, 75] become [120, 150], as 40 is dropped and the rest are doubled. The variable-length sample
// spans one to three hops. The arrow heads are written as entities, like the comparison signs
// elsewhere. The overview repeats this syntax as a single patterns line inside its procedures
// block.
constexpr std::string_view kPatterns = R"xml(  <patterns>
    <desc>Pattern syntax of nodes, relationships, paths, list comprehensions and map projections; the examples are pattern fragments, not whole queries.</desc>
    <examples>
      <ex desc="labeled node">(n:Person)</ex>
      <ex desc="inline properties">(n:Person {name: 'Alice', age: 30})</ex>
      <ex desc="directed relationship">(a)-[:KNOWS]-&gt;(b)</ex>
      <ex desc="variable-length">(a)-[:KNOWS*1..3]-&gt;(b)</ex>
      <ex desc="any relationship">(a)-[r]-(b)</ex>
      <ex desc="list comprehension">[x IN n.scores WHERE x &gt; 50 | x * 2]</ex>
      <ex desc="map projection">n {.name, .age}</ex>
    </examples>
  </patterns>
)xml";

// The custom delimiter of the raw literal is needed here: attribute values such as the one naming
// distance(a, b) contain a closing parenthesis followed by a quote, which would end a literal
// without a delimiter. The note on axis order guards against swapped coordinates: a place at
// latitude 59.9 and longitude 10.7 is POINT(10.7 59.9) in WKT but point(59.9, 10.7) as a call. In
// the nearest-neighbour sample the b-differs-from-a test keeps the start city, at distance 0, from
// taking the first of the five rows.
constexpr std::string_view kSpatial = R"xml(  <spatial>
    <desc>Spatial functions over nodes; they need a spatial configuration of the node type (location or geometry). Distances, areas and perimeters are in meters.</desc>
    <setup>Python: g.set_spatial('Field', location=('lat', 'lon')) or g.set_spatial('Area', geometry='wkt')</setup>
    <note>WKT is longitude-latitude; point(lat, lon) takes the latitude first.</note>
    <functions>
      <fn name="distance(a, b)">Geodesic distance in meters; null if either node has no location.</fn>
      <fn name="contains(a, b)">Whether geometry a fully contains geometry or point b.</fn>
      <fn name="intersects(a, b)">Whether the two geometries overlap.</fn>
      <fn name="centroid(n)">The centroid of the node's geometry as {lat, lon}.</fn>
      <fn name="area(n)">Area of the node's geometry in m².</fn>
      <fn name="perimeter(n)">Perimeter of the node's geometry in meters.</fn>
    </functions>
    <examples>
      <ex desc="distance between nodes">MATCH (a:City {name: 'Oslo'}), (b:City {name: 'Bergen'}) RETURN distance(a, b) AS meters</ex>
      <ex desc="nearest neighbors">MATCH (a:City {name: 'Oslo'}), (b:City) WHERE b &lt;&gt; a RETURN b.name, distance(a, b) AS d ORDER BY d LIMIT 5</ex>
      <ex desc="contains check">MATCH (f:Field), (w:Well) WHERE contains(f, w) RETURN f.name, w.name</ex>
      <ex desc="area calculation">MATCH (f:Field) RETURN f.name, area(f) AS m2 ORDER BY m2 DESC</ex>
    </examples>
  </spatial>
)xml";

// Both validity checks include their end points, and the null rules at the end of the block follow
// from treating a null bound as passed. A licence from 2019-07-01 to 2020-03-31 fails valid_at for
// 2020-06-15, yet passes valid_during for the year 2020, because it starts before the period ends
// and ends after the period starts. With a null valid_to it passes both. The sign of date_diff
// follows the argument order: 2024-03-01 against 2024-02-28 gives 2, and the swapped call gives
// -2. Date arithmetic reports an unrepresentable result as NULL, whereas duration overflow is an
// error.
constexpr std::string_view kTemporal = R"xml(  <temporal>
    <desc>Validity checks on the date ranges of nodes and relationships; a null date field is open-ended.</desc>
    <functions>
      <fn name="date(str) / datetime(str)">Parses a 'YYYY-MM-DD' string.</fn>
      <fn name="date_diff(d1, d2)">Days between two dates, d1 - d2.</fn>
      <fn name="date + N / date - N">Adds or subtracts N days, checked: an unrepresentable date gives NULL.</fn>
      <fn name="add_days/add_months/add_years(date, n)">Shifts a date by n days, months or years.</fn>
      <fn name="date_truncate(date, unit)">Truncates a date to its year, month, week or day.</fn>
      <fn name="duration(map) / duration * integer">Builds and scales durations; overflow, fractions and wrong types are execution errors.</fn>
      <fn name="date - date">The difference of two dates, a Duration.</fn>
      <fn name="d.year / d.month / d.day">Components of a date.</fn>
      <fn name="valid_at(entity, date, 'from_field', 'to_field')">Whether the entity is valid at the date: from &lt;= date &lt;= to.</fn>
      <fn name="valid_during(entity, start, end, 'from_field', 'to_field')">Whether the validity overlaps the period: from &lt;= end and to &gt;= start.</fn>
    </functions>
    <examples>
      <ex desc="node valid at date">MATCH (l:Licence) WHERE valid_at(l, '2020-06-15', 'valid_from', 'valid_to') RETURN l.name</ex>
      <ex desc="edge valid at date">MATCH (p:Person)-[r:WORKS_AT]-&gt;(c:Company) WHERE valid_at(r, '2021-01-01', 'start_date', 'end_date') RETURN p.name, c.name</ex>
      <ex desc="range overlap">MATCH (l:Licence) WHERE valid_during(l, '2020-01-01', '2020-12-31', 'valid_from', 'valid_to') RETURN l.name</ex>
      <ex desc="with date()">MATCH (e:Event) WHERE e.day &gt;= date('2024-01-01') RETURN e.name, date_diff(date(), e.day) AS days_ago</ex>
      <ex desc="open-ended">MATCH (l:Licence) WHERE l.valid_to IS NULL AND valid_at(l, date(), 'valid_from', 'valid_to') RETURN l.name</ex>
    </examples>
    <null_semantics>
      <rule>A null from_field passes the from check.</rule>
      <rule>A null to_field passes the to check.</rule>
      <rule>Both null: always valid.</rule>
    </null_semantics>
  </temporal>
)xml";

}  // namespace

// The writers only append, so calling one twice yields the block twice; avoiding duplicates is up
// to the caller. If the string cannot grow, the exception from the append passes through and the
// string keeps its former content.
void write_topic_operators(std::string& out) { out += kOperators; }
void write_topic_functions(std::string& out) { out += kFunctions; }
void write_topic_patterns(std::string& out) { out += kPatterns; }
void write_topic_spatial(std::string& out) { out += kSpatial; }
void write_topic_temporal(std::string& out) { out += kTemporal; }

}  // namespace ombrel::graph::introspection::reference
