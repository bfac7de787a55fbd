/*
 * Checks how write_cypher_topics resolves requested names and what it writes for each one. Lookup
 * covers spelling variants, unknown names, partial output after a failure, repeated topics and the
 * empty request that falls back to the overview. Blocks compares each topic's parsed XML with one
 * row of a table, and ExamplesParse feeds the queries shown in the blocks to the real Cypher
 * parser. The topic list and the table are tied together by position, so both must keep the same
 * order and length.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "ombrel/graph/introspection/reference/cypher_procedure_topics.hpp"
#include "ombrel/graph/introspection/reference/query_reference.hpp"
#include "ombrel/graph/introspection/reference/reference_requests.hpp"
#include "ombrel/graph/introspection/reference/xml_reader.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"

namespace ombrel::graph::introspection::reference {
namespace {

// The adjacent literals join into one string that has two uses: it is the exact tail of the
// unknown-topic message, and all_cypher_topics splits it into names. Hence the separator must stay
// a comma and one blank throughout, also where one literal ends and the next begins.
constexpr std::string_view kCypherTopicList =
    "MATCH, WHERE, RETURN, WITH, HAVING, ORDER BY, UNWIND, UNION, CALL_SUBQUERY, CASE, CREATE, SET, DELETE, MERGE, "
    "EXPLAIN, PROFILE, operators, functions, patterns, spatial, temporal, pagerank, betweenness, degree, closeness, "
    "louvain, leiden, label_propagation, connected_components, k_core, clustering_coefficient, cluster, orphan_node, "
    "self_loop, cycle_2step, missing_required_edge, missing_inbound_edge, duplicate_title, duplicate_id, "
    "null_property, inverse_violation, transitivity_violation, cardinality_violation, type_domain_violation, "
    "type_range_violation, parallel_edges, ontology";

// The canonical topic names, one string each.
std::vector<std::string> all_cypher_topics() {
  std::vector<std::string> names;
  std::string_view rest = kCypherTopicList;
  // Each round cuts off one name. Only the comma and blank pair separates, so ORDER BY keeps its
  // inner blank. For the last name find returns npos: substr then takes all that is left, and rest
  // is set to empty, which ends the loop.
  while (!rest.empty()) {
    const auto comma = rest.find(", ");
    names.emplace_back(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 2);
  }
  return names;
}

// Returns both the result and the text written, so a test can look at the output of a request that
// failed. Topics are passed on as given, with no normalising here.
requests::TopicRequest request_cypher(const std::vector<std::string>& topics, HintStyle style = HintStyle::Mcp) {
  return requests::request_topics(write_cypher_topics, topics, style);
}

// Yields the block of a single topic without the surrounding cypher tags, but with its indent of
// two blanks. Callers that parse it drop those blanks with substr(2).
std::string cypher_block(const std::string& topic) {
  return requests::requested_block(write_cypher_topics, "cypher", topic);
}

// The name goes into the message exactly as it was asked for, with its case and blanks kept,
// followed by the full list in its canonical order.
std::string unknown_cypher_topic(std::string_view name) {
  return fmt::format("Unknown Cypher topic '{}'. Available: {}", name, kCypherTopicList);
}

TEST(CypherTopics, Lookup) {
  // Pins the length of the list, so an edit to it cannot go unnoticed. Adding a topic means
  // updating this number, the list, the table of block cases and the row count in the Blocks test.
  EXPECT_EQ(kCypherTopicList.size(), 583u);
  // Pairs of a requested spelling and the canonical topic whose block it must return. They cover
  // letter case, a blank, an underscore or nothing between words, both spellings of the empty
  // braces, and other words such as remove for DELETE. The entry starting with the long s, a
  // non-ASCII letter whose upper case is S, shows that case matching goes beyond ASCII.
  const std::pair<std::string, std::string> found[] = {
      {"match", "MATCH"},        {"Match", "MATCH"},         {"MATCH", "MATCH"},
      {"order by", "ORDER BY"},  {"ORDER_BY", "ORDER BY"},   {"OrderBy", "ORDER BY"},
      {"call {}", "CALL_SUBQUERY"}, {"CALL { }", "CALL_SUBQUERY"}, {"remove", "DELETE"},
      {"coreness", "k_core"},    {"CORENESS", "k_core"},     {"ſet", "SET"},
      {"Leiden", "leiden"},      {"ONTOLOGY", "ontology"},   {"clusteringCoefficient", "clustering_coefficient"},
  };
  for (const auto& [asked, canonical] : found) {
    SCOPED_TRACE(asked);
    // Comparing whole blocks proves that the alias leads to the same output, including the element
    // name, which stays canonical: coreness still opens with a k_core tag, as checked below.
    EXPECT_EQ(cypher_block(asked), cypher_block(canonical));
  }
  // The element name uses an underscore because an XML name cannot contain a blank, although the
  // topic is listed as ORDER BY.
  EXPECT_TRUE(cypher_block("ORDER BY").starts_with("  <ORDER_BY>\n"));
  EXPECT_TRUE(cypher_block("coreness").starts_with("  <k_core>\n"));

  // Matching is tolerant but not loose: a doubled inner blank and a leading or trailing blank are
  // all rejected. LOCAL_CLUSTERING_COEFFICIENT is rejected too, although the
  // clustering_coefficient block prints that name in lower case as an alias. The byte 0xff is not
  // valid UTF-8 and must come back unchanged in the message.
  for (const std::string unknown : {"ORDER  BY", " MATCH", "MATCH ", "LOCAL_CLUSTERING_COEFFICIENT", "", "\xff"}) {
    SCOPED_TRACE(unknown);
    const auto request = request_cypher({unknown});
    EXPECT_EQ(request.result, std::unexpected(unknown_cypher_topic(unknown)));
  }
  EXPECT_EQ(request_cypher({""}).result.error(), "Unknown Cypher topic ''. Available: " + std::string(kCypherTopicList));

  // Topics are handled in request order and the first unknown one ends the work. Here MATCH is
  // already written when nosuch fails, and WHERE after it leaves no trace, so the text left in the
  // buffer is not a complete document.
  const auto failed = request_cypher({"MATCH", "nosuch", "WHERE"});
  EXPECT_EQ(failed.result, std::unexpected(unknown_cypher_topic("nosuch")));
  EXPECT_EQ(failed.out, "<cypher>\n" + cypher_block("MATCH")) << "earlier blocks stay, no closing tag";

  // Calls the block writer directly, which gives a reference text that does not pass through the
  // topic lookup. Its exact size is pinned, so any change to the leiden wording has to be matched
  // here.
  std::string leiden;
  write_topic_leiden(leiden);
  EXPECT_EQ(leiden.size(), 1113u);
  EXPECT_TRUE(leiden.starts_with("  <leiden>\n"));
  // Three spellings of one topic give three copies: repeated topics are neither merged nor
  // rejected.
  const auto repeated = request_cypher({"leiden", "LEIDEN", "Leiden"});
  ASSERT_TRUE(repeated.result.has_value());
  EXPECT_EQ(repeated.out, "<cypher>\n" + leiden + leiden + leiden + "</cypher>\n");

  // A request without topics is not an error and writes no empty cypher element. It must append
  // the same text as the overview writer in every style, and both buffers start with x to show
  // that earlier content survives.
  for (const HintStyle style : {HintStyle::Api, HintStyle::Cli, HintStyle::Mcp}) {
    std::string overview = "x";
    write_cypher_overview(overview, style);
    std::string listed = "x";
    ASSERT_TRUE(write_cypher_topics(listed, {}, style).has_value());
    EXPECT_EQ(listed, overview) << static_cast<int>(style);
  }
}

// The children of a block, with "name*N" standing for N children of that name.
std::vector<std::string> expand_children(std::vector<std::string> listed) {
  // For example, the row of the functions topic lists desc, group*9, examples and group*6, which
  // expands to 1 + 9 + 1 + 6 = 17 names. The star cannot clash with a real child, since XML names
  // do not allow it.
  std::vector<std::string> children;
  for (const std::string& entry : listed) {
    const auto star = entry.find('*');
    // An entry without a star counts once, and substr(0, npos) below then returns the entire
    // entry. For group*7 the star is at index 5, so the name is group and the count 7.
    const int count = star == std::string::npos ? 1 : std::stoi(entry.substr(star + 1));
    for (int i = 0; i < count; ++i) children.push_back(entry.substr(0, star));
  }
  return children;
}

// The example labels of a block, joined by "; ".
std::string example_labels(const xml::Element& block) {
  const xml::Element* examples = block.child("examples");
  // A block without examples gives an empty string, which is what the table holds for
  // type_range_violation and ontology.
  if (examples == nullptr) return {};
  return fmt::format("{}", fmt::join(examples->child_attributes("desc"), "; "));
}

// The params of a block, each as its attributes name=value joined by blanks, joined by "; ".
std::string param_attributes(const xml::Element& block) {
  const xml::Element* params = block.child("params");
  // Blocks without params give an empty string, equal to the default of BlockCase::params, so such
  // rows can leave the field out.
  if (params == nullptr) return {};
  std::vector<std::string> rendered;
  for (const xml::Element& param : params->children) {
    std::vector<std::string> pairs;
    // The attributes are walked in the order in which they are stored, so the comparison also
    // fixes their order: name=k type=int default=5 would not match with type and default swapped.
    for (const auto& [key, value] : param.attributes) pairs.push_back(key + "=" + value);
    rendered.push_back(fmt::format("{}", fmt::join(pairs, " ")));
  }
  return fmt::format("{}", fmt::join(rendered, "; "));
}

// One row of expectations for one topic: the name to request and what its parsed block must
// contain. The fields are filled by position in the table, so a new field belongs at the end and
// needs a default, as params has.
struct BlockCase {
  std::string topic;
  // Usually the same as the topic, but ORDER BY is written as ORDER_BY, and ontology as a generic
  // topic element that carries its name in an attribute.
  std::string element;
  // Direct children in document order, in the name*N shorthand that expand_children unfolds.
  std::vector<std::string> children;
  // The desc attributes of the examples, joined as example_labels does it. Empty means that there
  // are no labels to expect.
  std::string labels;
  std::string syntax;  // "" where the topic's syntax is not quoted here
  std::string params = {};
};

const std::vector<BlockCase>& cypher_block_cases() {
  // Built once on the first call and then shared by reference. The rows follow the order of
  // kCypherTopicList, because the Blocks test looks them up by the index of the topic in that
  // list.
  static const std::vector<BlockCase> cases = {
      {"MATCH", "MATCH", {"desc", "syntax", "examples", "pitfall"},
       "all nodes of type; with relationship; variable-length path; inline property filter; optional match",
       "MATCH (n:Label {prop: val})-[r:TYPE]->(m)"},
      {"WHERE", "WHERE", {"desc", "examples"},
       "comparison; string contains; starts/ends with; regex (whole value); null check; IN list; boolean", ""},
      {"RETURN", "RETURN", {"desc", "examples"},
       "basic; alias; distinct; expression; aggregation; having; window; window-partition", ""},
      {"WITH", "WITH", {"desc", "examples"}, "filter after aggregation; pipe between matches; limit intermediate", ""},
      {"HAVING", "HAVING", {"desc", "syntax", "examples"}, "filter by count; with WITH",
       "RETURN group_expr, agg_func() AS alias HAVING predicate"},
      {"ORDER BY", "ORDER_BY", {"desc", "syntax", "examples"}, "ascending; descending; pagination; multi-key",
       "ORDER BY expr [DESC] [SKIP n] [LIMIT n]"},
      {"UNWIND", "UNWIND", {"desc", "syntax", "examples"}, "literal list; collected list; range",
       "UNWIND expression AS variable"},
      {"UNION", "UNION", {"desc", "syntax", "examples"}, "basic union; union all", "query1 UNION [ALL] query2"},
      {"CALL_SUBQUERY", "CALL_SUBQUERY", {"desc", "syntax", "examples"},
       "uncorrelated; correlated per-row aggregate; per-row top-K", "CALL { [WITH vars] <body clauses> RETURN ... }"},
      {"CASE", "CASE", {"desc", "syntax", "examples"}, "generic; simple",
       "CASE WHEN condition THEN value [WHEN ... THEN ...] [ELSE default] END"},
      {"CREATE", "CREATE", {"desc", "examples"}, "node; relationship; with properties", ""},
      {"SET", "SET", {"desc", "examples"}, "set property; set multiple", ""},
      {"DELETE", "DELETE", {"desc", "examples"}, "delete node; delete relationship; remove property", ""},
      {"MERGE", "MERGE", {"desc", "examples"}, "basic; on create; on match", ""},
      {"EXPLAIN", "EXPLAIN", {"desc", "syntax", "examples", "notes"}, "basic plan; inspect fused optimization",
       "EXPLAIN <any Cypher query>"},
      {"PROFILE", "PROFILE", {"desc", "syntax", "profile_columns", "examples", "notes"},
       "profile read query; profile mutation", "PROFILE <any Cypher query>"},
      {"operators", "operators", {"desc", "group*7", "examples"}, "concat with number; regex case-insensitive; IN list",
       ""},
      {"functions", "functions", {"desc", "group*9", "examples", "group*6"}, "round precision; coalesce; string; aggregate",
       ""},
      {"patterns", "patterns", {"desc", "examples"},
       "labeled node; inline properties; directed relationship; variable-length; any relationship; list "
       "comprehension; map projection",
       ""},
      {"spatial", "spatial", {"desc", "setup", "note", "functions", "examples"},
       "distance between nodes; nearest neighbors; contains check; area calculation", ""},
      {"temporal", "temporal", {"desc", "functions", "examples", "null_semantics"},
       "node valid at date; edge valid at date; range overlap; with date(); open-ended", ""},
      {"pagerank", "pagerank", {"desc", "syntax", "params", "examples"}, "basic; filtered; scoped to library functions",
       "CALL pagerank({params}) YIELD node, score",
       "name=damping_factor type=float default=0.85; name=max_iterations type=int default=100; name=tolerance "
       "type=float default=1e-6; name=connection_types type=string|list; name=node_type type=string|list; "
       "name=where type=string"},
      {"betweenness", "betweenness", {"desc", "syntax", "params", "examples"}, "basic; sampled",
       "CALL betweenness({params}) YIELD node, score",
       "name=normalized type=bool default=true; name=sample_size type=int optional=true; name=connection_types "
       "type=string|list"},
      {"degree", "degree", {"desc", "syntax", "params", "examples"}, "basic", "CALL degree({params}) YIELD node, score",
       "name=normalized type=bool default=true; name=connection_types type=string|list"},
      {"closeness", "closeness", {"desc", "syntax", "params", "examples"}, "basic; sampled",
       "CALL closeness({params}) YIELD node, score",
       "name=normalized type=bool default=true; name=sample_size type=int optional=true; name=connection_types "
       "type=string|list"},
      {"louvain", "louvain", {"desc", "syntax", "params", "examples"}, "basic; hierarchy",
       "CALL louvain({params}) YIELD node, community [, level]",
       "name=resolution type=float default=1.0; name=weight_property type=string optional=true; "
       "name=connection_types type=string|list"},
      {"leiden", "leiden", {"desc", "syntax", "params", "examples"}, "basic; hierarchy for GraphRAG",
       "CALL leiden({params}) YIELD node, community [, level]",
       "name=resolution type=float default=1.0; name=weight_property type=string optional=true; "
       "name=connection_types type=string|list"},
      {"label_propagation", "label_propagation", {"desc", "syntax", "params", "examples"}, "basic",
       "CALL label_propagation({params}) YIELD node, community",
       "name=max_iterations type=int default=100; name=connection_types type=string|list"},
      {"connected_components", "connected_components", {"desc", "syntax", "examples"},
       "basic; scoped to a relationship; find isolated",
       "CALL connected_components([{node_type, relationship}]) YIELD node, component"},
      {"k_core", "k_core", {"desc", "syntax", "aliases", "examples"}, "dense core of a social graph",
       "CALL k_core([{node_type, relationship}]) YIELD node, coreness"},
      {"clustering_coefficient", "clustering_coefficient", {"desc", "syntax", "aliases", "examples"},
       "most-cliquey people", "CALL clustering_coefficient([{node_type, relationship}]) YIELD node, coefficient"},
      {"cluster", "cluster", {"desc", "syntax", "modes", "params", "yields", "examples"},
       "spatial DBSCAN; property K-means; spatial K-means",
       "MATCH (n:Type) CALL cluster({params}) YIELD node, cluster RETURN ...",
       "name=method type=string default=dbscan; name=eps type=float default=0.5; name=min_points type=int default=3; "
       "name=k type=int default=5; name=max_iterations type=int default=100; name=normalize type=bool default=false; "
       "name=properties type=list optional=true"},
      {"orphan_node", "orphan_node", {"desc", "syntax", "yield", "examples"}, "count orphans; top-5 orphan ids",
       "CALL orphan_node({type: 'Wellbore'}) YIELD node"},
      {"self_loop", "self_loop", {"desc", "syntax", "yield", "examples"}, "find self-citations",
       "CALL self_loop({type: 'Person', edge: 'KNOWS'}) YIELD node"},
      {"cycle_2step", "cycle_2step", {"desc", "syntax", "yield", "examples"}, "find reciprocal pairs",
       "CALL cycle_2step({type: 'Person', edge: 'KNOWS'}) YIELD node_a, node_b"},
      {"missing_required_edge", "missing_required_edge", {"desc", "syntax", "yield", "examples"},
       "wellbores missing licence link; composed: PL057 wellbores missing DRILLED_BY",
       "CALL missing_required_edge({type: 'Wellbore', edge: 'IN_LICENCE'}) YIELD node"},
      {"missing_inbound_edge", "missing_inbound_edge", {"desc", "syntax", "yield", "examples"},
       "discoveries with no source wellbore",
       "CALL missing_inbound_edge({type: 'Discovery', edge: 'IN_DISCOVERY'}) YIELD node"},
      {"duplicate_title", "duplicate_title", {"desc", "syntax", "yield", "examples"}, "all duplicates; group + count",
       "CALL duplicate_title({type: 'Prospect'}) YIELD node"},
      {"duplicate_id", "duplicate_id", {"desc", "syntax", "yield", "examples"}, "all duplicates; group + count",
       "CALL duplicate_id({type: 'Artifact'}) YIELD node"},
      {"null_property", "null_property", {"desc", "syntax", "examples"}, "count missing emails",
       "CALL null_property({type: 'Person', property: 'email'}) YIELD node"},
      {"inverse_violation", "inverse_violation", {"desc", "syntax", "examples"}, "unidirectional citations",
       "CALL inverse_violation({rel_a: 'parent_of', rel_b: 'child_of'}) YIELD a, b"},
      {"transitivity_violation", "transitivity_violation", {"desc", "syntax", "examples"}, "taxonomy fold",
       "CALL transitivity_violation({rel: 'subClassOf'}) YIELD a, b, c"},
      {"cardinality_violation", "cardinality_violation", {"desc", "syntax", "examples"},
       "countries with multiple capitals",
       "CALL cardinality_violation({type: 'Country', edge: 'HAS_CAPITAL', min: 1, max: 1}) YIELD node, count"},
      {"type_domain_violation", "type_domain_violation", {"desc", "syntax", "examples"}, "non-case citations",
       "CALL type_domain_violation({edge: 'CITES', expected_source: 'Case'}) YIELD source, target"},
      {"type_range_violation", "type_range_violation", {"desc", "syntax"}, "",
       "CALL type_range_violation({edge: 'CITES', expected_target: 'Case'}) YIELD source, target"},
      {"parallel_edges", "parallel_edges", {"desc", "syntax", "examples"}, "top duplicates",
       "CALL parallel_edges({edge: 'CITES'}) YIELD a, b, count"},
      {"ontology", "topic", {"summary", "usage", "caveat", "caveat"}, "", ""},
  };
  return cases;
}

TEST(CypherTopics, Blocks) {
  ASSERT_EQ(cypher_block_cases().size(), 47u);
  for (const BlockCase& c : cypher_block_cases()) {
    SCOPED_TRACE(c.topic);
    const std::string text = cypher_block(c.topic);
    // The tag is left open in this check because the element may carry attributes, as the ontology
    // block does.
    EXPECT_TRUE(text.starts_with("  <" + c.element));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // Removes the indent of two blanks, so that the text handed to the reader begins with the
    // opening tag.
    const auto block = xml::read(text.substr(2));
    ASSERT_TRUE(block.has_value()) << text;
    EXPECT_EQ(block->name, c.element);
    EXPECT_EQ(block->child_names(), expand_children(c.children));
    EXPECT_EQ(example_labels(*block), c.labels);
    // An empty syntax skips only the comparison of the text. Whether a syntax child exists is
    // already settled by the list of children above.
    if (!c.syntax.empty()) {
      EXPECT_EQ(block->child("syntax")->text, c.syntax);
    }
    EXPECT_EQ(param_attributes(*block), c.params);
  }
  // The remaining checks cover details that the table has no column for: attributes of the
  // element, alias names, yielded columns, setup text and the number of entries in nested lists.
  EXPECT_EQ(xml::read(cypher_block("ontology").substr(2))->attributes,
            (std::vector<std::pair<std::string, std::string>>{{"name", "ontology"}}));
  EXPECT_EQ(xml::read(cypher_block("k_core").substr(2))->child("aliases")->text, "coreness");
  EXPECT_EQ(xml::read(cypher_block("clustering_coefficient").substr(2))->child("aliases")->text,
            "local_clustering_coefficient");
  EXPECT_EQ(xml::read(cypher_block("cluster").substr(2))->child("yields")->text,
            "node (the matched node), cluster (int — cluster ID; -1 = noise for DBSCAN)");
  EXPECT_EQ(xml::read(cypher_block("PROFILE").substr(2))->child("profile_columns")->text,
            "clause (str), rows_in (int), rows_out (int), elapsed_us (int)");
  EXPECT_EQ(xml::read(cypher_block("spatial").substr(2))->child("setup")->text,
            "Python: g.set_spatial('Field', location=('lat', 'lon')) or g.set_spatial('Area', geometry='wkt')");
  EXPECT_EQ(xml::read(cypher_block("temporal").substr(2))->child("null_semantics")->children.size(), 3u);
  EXPECT_EQ(xml::read(cypher_block("temporal").substr(2))->child("functions")->children.size(), 10u);

  // Requests all topics in one go and expects a single well-formed document whose root has exactly
  // one child per topic, so nothing else, such as a closing hint, may appear among them.
  const std::vector<std::string> everything = all_cypher_topics();
  const auto all = request_cypher(everything);
  ASSERT_TRUE(all.result.has_value());
  const auto root = xml::read(all.out);
  ASSERT_TRUE(root.has_value());
  ASSERT_EQ(root->children.size(), everything.size());
  for (std::size_t i = 0; i < everything.size(); ++i) {
    // Links the list to the table by index: entry 5 of the list is ORDER BY, and row 5 must give
    // the element ORDER_BY. A topic inserted in only one of the two shifts the later pairs.
    EXPECT_EQ(root->children[i].name, cypher_block_cases()[i].element) << everything[i];
  }
}

// Every query text of a topic: its examples and, for a pitfall, the bad and the good query.
std::vector<std::string> queries_of(const xml::Element& block) {
  std::vector<std::string> queries;
  // Both parts are optional and are simply passed over when absent, so a topic such as ontology,
  // with neither, returns an empty list.
  if (const xml::Element* examples = block.child("examples")) {
    for (const xml::Element& ex : examples->children) queries.push_back(ex.text);
  }
  if (const xml::Element* pitfall = block.child("pitfall")) {
    for (const xml::Element& query : pitfall->children) queries.push_back(query.text);
  }
  return queries;
}

// Keeps the documentation in step with the parser by parsing each query that the blocks show. The
// bad query of a pitfall must parse as well, so it has to be valid syntax. Nothing is executed
// here.
TEST(CypherTopics, ExamplesParse) {
  std::size_t parsed = 0;
  for (const std::string& topic : all_cypher_topics()) {
    if (topic == "patterns") continue;  // its examples are fragments, not queries
    const auto block = xml::read(cypher_block(topic).substr(2));
    ASSERT_TRUE(block.has_value()) << topic;
    for (const std::string& query : queries_of(*block)) {
      SCOPED_TRACE(query);
      const auto result = languages::cypher::parser::parse_cypher(query);
      EXPECT_TRUE(result.has_value()) << topic << ": " << (result ? "" : result.error().message());
      ++parsed;
    }
  }
  // Guards against a pass without substance: if the blocks lost their examples or queries_of
  // stopped finding them, the loop would run no checks and still succeed.
  EXPECT_GT(parsed, 100u);
}

}  // namespace
}  // namespace ombrel::graph::introspection::reference
