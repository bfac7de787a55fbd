/*
 * Checks that a filter taken out of a WHERE gives the same rows as evaluating the predicate in
 * full, and when such a filter may be taken out. Whole queries run over a small stored graph
 * beside a reference form or a graph without indexes, and both must give the written rows. Other
 * tests call execute_where, the extraction functions and the index pre-filter directly on parsed
 * predicates. Type indices, embeddings and hand-built rows all refer to nodes by their position in
 * the fixture's node list.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/languages/cypher/executor/subquery_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/pushdown_filters.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using testing::row_texts;
using testing::run_read;

// Persons 0 A1 (k 1, at 59.9/10.7, emb [1,0,0]), 1 B2 (k 2, at 60.0/10.7, emb [0,1,0]) and
// 2 C3 (k 3, nowhere, no vector); Regions 3 inner (around Oslo), 4 far, 5 bare (no geometry);
// Pet 6 (k 1). With `indexed`, Person has indexes on code and k.
testing::StoredGraph pushdown_places(bool indexed) {
  using testing::FixtureNode;
  // Without `at` the node gets no lat or lon property at all, so reading them gives null. C3
  // relies on this to show how distance filters treat a node that has no place.
  const auto person = [](const char* code, std::int64_t k, std::optional<std::pair<double, double>> at) {
    FixtureNode node{"Person", Value::string(code), Value::string(code),
                     {{"code", Value::string(code)}, {"k", Value::int64(k)}}};
    if (at) {
      node.properties.emplace_back("lat", Value::float64(at->first));
      node.properties.emplace_back("lon", Value::float64(at->second));
    }
    return node;
  };
  // A null `wkt` leaves the geometry property out, which makes the region "bare" one that contains
  // nothing.
  const auto region = [](const char* name, const char* wkt) {
    FixtureNode node{"Region", Value::string(name), Value::string(name), {{"name", Value::string(name)}}};
    if (wkt != nullptr) node.properties.emplace_back("wkt_geometry", Value::string(wkt));
    return node;
  };
  // The order fixes the node numbers used in the rest of the tests: persons 0 to 2, regions 3 to
  // 5, pet 6. The polygons put longitude first while point() takes latitude first, so point(59.9,
  // 10.7) lies in the polygon spanning 10 to 11 by 59 to 60.5.
  const std::vector<FixtureNode> nodes = {
      person("A1", 1, std::pair{59.9, 10.7}), person("B2", 2, std::pair{60.0, 10.7}), person("C3", 3, std::nullopt),
      region("inner", "POLYGON((10 59,11 59,11 60.5,10 60.5,10 59))"), region("far", "POLYGON((0 0,1 0,1 1,0 1,0 0))"),
      region("bare", nullptr), {"Pet", Value::string("P"), Value::string("P"), {{"k", Value::int64(1)}}}};
  return testing::StoredGraph(testing::StoredAs::OwnMap, nodes, {}, [indexed](dir_graph::DirGraph& graph) {
    // These ranges repeat the order of the node list above, so inserting or moving a node means
    // changing them too.
    for (std::uint32_t i = 0; i < 3; ++i) graph.type_indices.push_to_type("Person", i);
    for (std::uint32_t i = 3; i < 6; ++i) graph.type_indices.push_to_type("Region", i);
    graph.type_indices.push_to_type("Pet", 6);
    // Vectors have three components and are compared by cosine unless the query names another
    // metric. The dimension errors expected below come from this 3.
    auto store = std::make_shared<schema::EmbeddingStore>(schema::EmbeddingStore::with_metric(3, "cosine"));
    const float a1[] = {1, 0, 0};
    const float b2[] = {0, 1, 0};
    EXPECT_TRUE(store->set_embedding(0, a1));
    EXPECT_TRUE(store->set_embedding(1, b2));
    // Stored under the node type and the property name, which is how 'emb' in a vector_score call
    // on a Person finds it. Node 2 has no entry.
    graph.embeddings[{"Person", "emb"}] = store;
    // Pet also has a `k` but gets no index, which lets the tests tell an indexed type from one
    // that is not.
    if (indexed) {
      EXPECT_TRUE(dir_graph::create_index(graph, "Person", "code"));
      EXPECT_TRUE(dir_graph::create_index(graph, "Person", "k"));
    }
  });
}

// The rows of `text`, or its failure's text. The WHERE of a WITH stays where it is written,
// so that it filters the rows the MATCH made instead of becoming the MATCH's own filter.
std::vector<std::string> pushdown_outcome(const dir_graph::DirGraph& graph, const std::string& text) {
  session::ExecuteOptions options;
  const QueryParams params = {{"code", Value::string("A1")}};
  // Passed by reference, so `params` has to stay alive until run_read returns.
  options.params = std::cref(params);
  // Static because the options keep a pointer to the set.
  static const planner::DisabledPasses kKeepWithWhere = {"hoist_with_where"};
  options.disabled_passes = &kKeepWithWhere;
  const auto result = run_read(graph, text, options);
  // A failure becomes a single line of text, so expected errors can stand in the same list as
  // expected rows.
  if (!result) return {"error: " + result.error()};
  return row_texts(*result);
}

// Each query gives the rows of a form the pushdown does not recognise (or of the same query
// over a graph without indexes), and the rows written down.
TEST(Pushdown, QueriesAnswerAsTheirGeneralForms) {
  // The same nodes twice, with and without indexes, so a difference between the two answers can
  // come only from the indexes.
  auto indexed = pushdown_places(true);
  auto plain = pushdown_places(false);
  struct Case {
    std::string text;
    std::string general;  // empty: the same text over the graph without indexes
    std::vector<std::string> rows;
  };
  const std::string persons = "MATCH (n:Person) WITH n WHERE ";
  const std::string regions = "MATCH (r:Region) WITH r WHERE ";
  // Wrapping a call as `(...) = true` keeps its meaning but hides it from the pushdown, which
  // gives the reference form. For `distance(...) < 1000`, A1 is at distance 0 and B2 is a tenth of
  // a degree away, about 11 km. C3 has no coordinates: the pushed filter drops it, while the
  // general form would fail on it and so tests `n.lat IS NOT NULL` first.
  const std::vector<Case> cases = {
      {persons + "n.code = 'A1' RETURN n.code", "", {"A1"}},
      {persons + "'B2' = n.code RETURN n.code", "", {"B2"}},
      {persons + "n.code = 'A1' OR n.k = 3 RETURN n.code ORDER BY n.code", "", {"A1", "C3"}},
      {persons + "n.code = $code RETURN n.code", "", {"A1"}},
      {persons + "n.k IN [1, 3] RETURN n.code ORDER BY n.code", "", {"A1", "C3"}},
      {persons + "n.k IN [] RETURN n.code", "", {}},
      {persons + "n.k IN [1, n.k] RETURN n.code ORDER BY n.code", "", {"A1", "B2", "C3"}},
      {persons + "n.k = 1.0 RETURN n.code", "", {"A1"}},
      {"MATCH (n) WITH n WHERE n.k = 1 RETURN n.code, labels(n)[0] AS type ORDER BY type", "", {"A1|Person", "NULL|Pet"}},
      {regions + "contains(r, point(59.9, 10.7)) RETURN r.name", regions + "contains(r, point(59.9, 10.7)) = true RETURN r.name",
       {"inner"}},
      {regions + "NOT contains(r, point(59.9, 10.7)) RETURN r.name ORDER BY r.name",
       regions + "NOT (contains(r, point(59.9, 10.7)) = true) RETURN r.name ORDER BY r.name", {"bare", "far"}},
      {"MATCH (r:Region), (n:Person) WITH r, n WHERE contains(r, n) RETURN r.name, n.code ORDER BY n.code",
       "MATCH (r:Region), (n:Person) WITH r, n WHERE contains(r, n) = true RETURN r.name, n.code ORDER BY n.code",
       {"inner|A1", "inner|B2"}},
      {persons + "distance(point(n.lat, n.lon), point(59.9, 10.7)) < 1000 RETURN n.code",
       persons + "n.lat IS NOT NULL AND (distance(point(n.lat, n.lon), point(59.9, 10.7)) < 1000) = true RETURN n.code",
       {"A1"}},
      {persons + "1000 > distance(n.lat, n.lon, 59.9, 10.7) AND n.k > 0 RETURN n.code",
       persons + "n.lat IS NOT NULL AND (1000 > distance(n.lat, n.lon, 59.9, 10.7)) = true RETURN n.code", {"A1"}},
      // Not taken out: the general evaluator meets C3, which has no coordinates.
      {persons + "distance(n.lat, n.lon, 59.9, 10.7) > 1000 RETURN n.code", "",
       {"error: distance(): args must be numeric"}},
      {persons + "vector_score(n, 'emb', [1, 0, 0]) > 0.8 RETURN n.code",
       persons + "n.k > 0 AND vector_score(n, 'emb', [1, 0, 0]) > 0.8 RETURN n.code", {"A1"}},
      {persons + "0.5 > vector_score(n, 'emb', '[1, 0, 0]', 'dot_product') AND n.k > 0 RETURN n.code",
       persons + "(0.5 > vector_score(n, 'emb', '[1, 0, 0]', 'dot_product')) = true RETURN n.code", {"B2"}},
      {persons + "vector_score(n, 'emb', [0.1, 0.2]) > 0.8 RETURN n.code",
       persons + "(vector_score(n, 'emb', [0.1, 0.2]) > 0.8) = true RETURN n.code",
       {"error: vector_score(): query vector dimension 2 does not match embedding dimension 3"}},
      {persons + "vector_score(n, 'emb', '[0.1, 0.2]') > 0.8 RETURN n.code",
       persons + "(vector_score(n, 'emb', '[0.1, 0.2]') > 0.8) = true RETURN n.code",
       {"error: vector_score(): query vector dimension 2 does not match embedding dimension 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pushdown_outcome(indexed.graph(), c.text), c.rows);
    // Without a general form the same text runs on the graph that has no indexes; otherwise the
    // general form runs on the indexed graph. Both outcomes are compared with the written rows, so
    // they also agree with each other.
    EXPECT_EQ(pushdown_outcome(c.general.empty() ? plain.graph() : indexed.graph(), c.general.empty() ? c.text : c.general),
              c.rows);
  }
}

// The nodes of the rows that `text`, a WHERE over rows binding r, keeps on `executor`.
std::vector<std::uint32_t> kept_regions(const CypherExecutor& executor, const std::string& text,
                                        const std::vector<std::uint32_t>& nodes) {
  // The text is only parsed here, not planned or run; the MATCH serves to make it a complete query
  // whose second clause is the WHERE.
  const ast::CypherQuery query = cypher::testing::parsed_query("MATCH (r) WHERE " + text + " RETURN r");
  ResultSet rows;
  // The rows are made by hand, in the given order, so the test decides the order in which the
  // filter meets the nodes.
  for (const std::uint32_t node : nodes) rows.rows.emplace_back().nodes.insert("r", node);
  const auto kept = executor.execute_where(std::get<ast::WhereClause>(query.clauses.at(1).form).predicate, std::move(rows));
  // A fatal assertion cannot be used in a function that returns a value, so a failure is recorded
  // here and the rows are read only on success.
  EXPECT_TRUE(kept.has_value()) << kept.error();
  std::vector<std::uint32_t> out;
  if (kept) {
    for (const ResultRow& row : kept->rows) out.push_back(*row.nodes.get("r"));
  }
  return out;
}

// 200 regions in turn around Oslo, far away and without geometry, so that every shard of the
// spatial cache holds some: the filter keeps the rows the general evaluator keeps, in row
// order, on a cold cache and on the warm one, and so does its negation.
TEST(Pushdown, TheContainmentFilterAnswersAlikeOverEveryShardColdAndWarm) {
  std::vector<testing::FixtureNode> nodes;
  // Indexed by i % 3, which gives 67 regions around Oslo, 67 far away and 66 without geometry.
  const char* shapes[] = {"POLYGON((10 59,11 59,11 60.5,10 60.5,10 59))", "POLYGON((0 0,1 0,1 1,0 1,0 0))", nullptr};
  for (int i = 0; i < 200; ++i) {
    testing::FixtureNode node{"Region", Value::int64(i), Value::string(fmt::format("R{}", i)), {}};
    if (const char* wkt = shapes[i % 3]) node.properties.emplace_back("wkt_geometry", Value::string(wkt));
    nodes.push_back(std::move(node));
  }
  testing::StoredGraph stored(testing::StoredAs::OwnMap, nodes, {}, [](dir_graph::DirGraph& graph) {
    for (std::uint32_t i = 0; i < 200; ++i) graph.type_indices.push_to_type("Region", i);
  });
  std::vector<std::uint32_t> order;
  // Since 7 and 200 share no factor, this visits each node once but not in ascending order: 0, 7,
  // 14 and so on up to 196, then 3. A filter that returned its rows sorted by node would be
  // caught.
  for (std::uint32_t i = 0; i < 200; ++i) order.push_back(i * 7 % 200);
  const QueryParams params;
  // The negation has to keep the regions without geometry as well, because containment is false
  // for them and not null.
  for (const auto& [filtered, general] :
       {std::pair{"contains(r, point(59.9, 10.7))", "contains(r, point(59.9, 10.7)) = true"},
        std::pair{"NOT contains(r, point(59.9, 10.7))", "NOT (contains(r, point(59.9, 10.7)) = true)"}}) {
    SCOPED_TRACE(filtered);
    // The reference answer comes from an executor of its own, so the one under test has evaluated
    // nothing before its first pass.
    const auto expected = kept_regions(CypherExecutor::with_params(stored.graph(), params, std::nullopt), general, order);
    // 67 regions hold the point; the negation keeps the other 67 + 66 = 133. Checking the size
    // keeps two equally wrong answers from passing as agreement.
    EXPECT_EQ(expected.size(), std::string_view(filtered).starts_with("NOT") ? 133u : 67u);
    const CypherExecutor executor = CypherExecutor::with_params(stored.graph(), params, std::nullopt);
    // Both passes use the same executor, so the second one can find what the first left in the
    // cache.
    EXPECT_EQ(kept_regions(executor, filtered, order), expected) << "cold";
    EXPECT_EQ(kept_regions(executor, filtered, order), expected) << "warm";
  }
}

// A node at exactly the threshold distance is kept by <= and dropped by <.
TEST(Pushdown, TheInclusiveDistanceBoundKeepsTheNodeAtTheThreshold) {
  auto graph = pushdown_places(false);
  // The threshold is measured with the same distance function instead of being written as a
  // number, so that it equals the filtered value to the last bit.
  const auto measured = run_read(graph.graph(),
                                 "MATCH (n:Person {code: 'B2'}) RETURN distance(n.lat, n.lon, 59.9, 10.7) AS d");
  ASSERT_TRUE(measured) << measured.error();
  const double metres = measured->rows.at(0).at(0).as_float64();
  for (const char* op : {"<=", "<"}) {
    SCOPED_TRACE(op);
    // By default fmt prints a double with enough digits to read the same value back. A fixed
    // number of decimals could move the bound to either side of B2 and make the two operators
    // agree.
    const std::string text = fmt::format(
        "MATCH (n:Person) WITH n WHERE distance(point(n.lat, n.lon), point(59.9, 10.7)) {} {} RETURN n.code "
        "ORDER BY n.code", op, metres);
    // A1 is at distance 0 and passes either way, so B2 alone tells the two operators apart. C3 has
    // no coordinates and is dropped by both.
    const std::vector<std::string> expected =
        std::string_view(op) == "<=" ? std::vector<std::string>{"A1", "B2"} : std::vector<std::string>{"A1"};
    EXPECT_EQ(pushdown_outcome(graph.graph(), text), expected);
  }
}

class PushdownExtraction : public ::testing::Test {
 protected:
  // The folded predicate of the WHERE of "MATCH (a) WITH a WHERE <text> RETURN a".
  ast::Predicate folded(const std::string& text) {
    // The parsed query is kept in a member because `with` on the next line refers into it.
    query_ = cypher::testing::parsed_query("MATCH (a) WITH a WHERE " + text + " RETURN a");
    const auto& with = std::get<ast::WithClause>(query_.clauses.at(1).form);
    return executor_.fold_constants_pred(with.where_clause->predicate);
  }
  // Gives the predicate without folding, so parameters and lists reach the index pre-filter as
  // they were written.
  ast::Predicate written(const std::string& text) {
    query_ = cypher::testing::parsed_query("MATCH (a) WITH a WHERE " + text + " RETURN a");
    return std::get<ast::WithClause>(query_.clauses.at(1).form).where_clause->predicate;
  }

  // The executor is built from the graph and the parameters, so both must be declared before it.
  // The parameters stay empty, which is why $missing and $code have no value in these tests.
  testing::StoredGraph graph_ = pushdown_places(false);
  QueryParams params_;
  CypherExecutor executor_ = CypherExecutor::with_params(graph_.graph(), params_, std::nullopt);
  ast::CypherQuery query_;
};

TEST_F(PushdownExtraction, OnlyOperandsOfTheOutermostAndAreTakenOut) {
  struct Case {
    std::string text;
    bool extracted;
    bool residual;
  };
  // AND groups to the left: `x AND y AND contains(...)` has the call as a direct operand of the
  // outermost AND, with `x AND y` left over. Written first, the call sits one AND deeper and is
  // not taken out. Two negations cancel, but a negated AND cannot be split, and a point that reads
  // a.x differs from row to row.
  const std::vector<Case> contains = {
      {"contains(a, point(1, 2))", true, false},
      {"a.x = 1 AND a.y = 2 AND contains(a, point(1, 2))", true, true},
      {"contains(a, point(1, 2)) AND a.x = 1 AND a.y = 2", false, false},
      {"NOT NOT contains(a, b)", true, false},
      {"NOT (contains(a, point(1, 2)) AND a.x = 1)", false, false},
      {"contains(a, point(1, a.x))", false, false},
  };
  for (const Case& c : contains) {
    SCOPED_TRACE(c.text);
    const ast::Predicate predicate = folded(c.text);
    const auto spec = where_clause::try_extract_contains_filter(predicate);
    ASSERT_EQ(spec.has_value(), c.extracted);
    if (!spec) continue;
    EXPECT_EQ(spec->residual != nullptr, c.residual);
    // What is left over must still be evaluated on the rows that pass the filter. In this table it
    // is the AND of the two comparisons, unchanged.
    if (spec->residual != nullptr) {
      EXPECT_TRUE(std::holds_alternative<ast::Predicate::And>(spec->residual->kind));
    }
  }
  // The mirrored `5 >= distance(...)` counts as an upper bound too. A lower bound such as `> 5` is
  // refused, and so are coordinates taken from two different variables.
  const std::vector<Case> distances = {
      {"distance(a.lat, a.lon, 1, 2) <= 5", true, false},
      {"a.x = 1 AND 5 >= distance(point(a.lat, a.lon), point(1, 2))", true, true},
      {"distance(a.lat, a.lon, 1, 2) > 5", false, false},
      {"distance(a.lat, b.lon, 1, 2) < 5", false, false},
  };
  for (const Case& c : distances) {
    SCOPED_TRACE(c.text);
    const ast::Predicate predicate = folded(c.text);
    const auto spec = where_clause::try_extract_distance_filter(predicate);
    ASSERT_EQ(spec.has_value(), c.extracted);
    if (spec) {
      EXPECT_EQ(spec->residual != nullptr, c.residual);
    }
  }
  // The score must be the first operand of the AND, unlike the two filters above, which are also
  // found in second place. The query vector has to be a known constant and the metric a known
  // name; otherwise the predicate is left to the general evaluator.
  const std::vector<Case> scores = {
      {"vector_score(a, 'emb', [1, 0, 0]) > 0.8 AND a.x = 1", true, true},
      {"a.x = 1 AND vector_score(a, 'emb', [1, 0, 0]) > 0.8", false, false},
      {"vector_score(a, 'emb', [1, a.x, 0]) > 0.8", false, false},
      {"vector_score(a, 'emb', [1, 0, 0], 'no_such_metric') > 0.8", false, false},
      {"vector_score(a, 'emb', $missing) > 0.8", false, false},
  };
  for (const Case& c : scores) {
    SCOPED_TRACE(c.text);
    const ast::Predicate predicate = folded(c.text);
    const auto spec = where_clause::try_extract_vector_score_filter(executor_, predicate);
    ASSERT_EQ(spec.has_value(), c.extracted);
    if (spec) {
      EXPECT_EQ(spec->residual != nullptr, c.residual);
    }
  }
}

// Pre-filtering only removes rows, and only through an index of the inferred type.
TEST_F(PushdownExtraction, IndexPrefilteringNarrowsTheRowsOfTheInferredType) {
  // The fixture's own graph has no indexes, so this test needs a second graph and an executor over
  // it.
  auto indexed = pushdown_places(true);
  const CypherExecutor executor = CypherExecutor::with_params(indexed.graph(), params_, std::nullopt);
  struct Case {
    std::string text;
    std::vector<std::uint32_t> first_nodes;  // the rows' nodes, in order
    std::vector<std::uint32_t> kept;
  };
  // The type comes from the first row's node. With nodes 0, 6, 1 it is Person, so `a.k = 2` drops
  // node 0 but lets Pet 6 through although its k is 1: rows of another type are not judged here,
  // and the full predicate must still run afterwards. With Pet first nothing is narrowed. An OR, a
  // parameter or a list that reads the row leaves the rows alone as well.
  const std::vector<Case> cases = {
      {"a.code = 'A1'", {0, 1, 2}, {0}},
      {"'B2' = a.code AND a.k = 2", {0, 1, 2}, {1}},
      {"a.code = 'A1' OR a.k = 3", {0, 1, 2}, {0, 1, 2}},
      {"a.code = $code", {0, 1, 2}, {0, 1, 2}},
      {"a.k IN [1, 3]", {0, 1, 2}, {0, 2}},
      {"a.k IN []", {0, 6, 1}, {6}},
      {"a.k IN [1, a.k]", {0, 1, 2}, {0, 1, 2}},
      {"a.k = 1.0", {0, 1, 2}, {0}},
      {"a.k = 1", {6, 0, 1}, {6, 0, 1}},  // Pet has no index: nothing narrows
      {"a.k = 2", {0, 6, 1}, {6, 1}},
      {"a.missing = 2", {0, 1}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<ResultRow> rows;
    for (std::uint32_t node : c.first_nodes) {
      rows.emplace_back();
      rows.back().nodes.insert("a", node);
    }
    rows.emplace_back();  // a row without a: dropped by every narrowing
    // Narrows `rows` in place and keeps the order of those that remain.
    executor.prefilter_rows_by_index(written(c.text), rows);
    std::vector<std::uint32_t> kept;
    for (const ResultRow& row : rows) {
      // The row without `a` has no node to report, so the comparison covers just the rows that
      // bind one.
      if (const std::uint32_t* node = row.nodes.get("a")) kept.push_back(*node);
    }
    EXPECT_EQ(kept, c.kept);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
