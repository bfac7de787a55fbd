/*
 * Feeds YAML texts to the recipe catalog reader and checks either the catalog or the chain of
 * error contexts. Each text passes through the same YAML-to-JSON conversion, and the value under
 * `cypher_recipes` then goes to the reader. Errors are compared level by level, from the recipe
 * through the query to the innermost fault, so a lost or added context fails a test. The later
 * tests cover engine messages, rendering, the preservation of texts and the order in which faults
 * are found.
 */
#include "ombrel_mcp/recipe_queries/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "vireo/server/manifest/yaml_node.hpp"
#include "vireo/server/manifest/yaml_to_json.hpp"

namespace ombrel_mcp::recipe_queries {
namespace {

using common::json::Value;

// The manifest's `extensions` of the YAML text `extensions`, as the manifest loader hands it over.
Value extensions_of(std::string_view extensions) {
  const auto node = vireo::server::manifest::load_yaml(extensions);
  EXPECT_TRUE(node.has_value() && *node) << extensions;
  // Two things can be missing: the load may fail, or it may succeed without giving a node. Both
  // must be ruled out before the double dereference below.
  if (!node || !*node) return Value::object();
  auto json = vireo::server::manifest::yaml_to_json(**node);
  EXPECT_TRUE(json.has_value()) << extensions;
  return json ? *json : Value::object();
}

// The catalog read from the `cypher_recipes` key of `extensions` (absent when the key is).
std::expected<RecipeCatalog, boot::BootError> catalog_of(std::string_view extensions) {
  const Value value = extensions_of(extensions);
  // An absent key gives an empty catalog, while a key that is present but null is an error; the
  // table holds a row for each.
  return RecipeCatalog::from_manifest_value(value.find("cypher_recipes"));
}

// The keys are all spelled out because the reader demands it: rows below show that leaving out
// `properties` or `additionalProperties` is refused.
constexpr std::string_view kNoParameters = "{type: object, properties: {}, required: [], additionalProperties: false}";
constexpr std::string_view kLimitOnly =
    "{type: object, properties: {limit: {type: integer}}, required: [limit], additionalProperties: false}";

// A catalog of the recipe r holding the one query q with `cypher` (YAML double-quoted) and the
// schema `parameters` (YAML flow).
std::string one_query(std::string_view cypher, std::string_view parameters) {
  // Doubled braces are how fmt writes a literal brace. `cypher` lands between double quotes in the
  // YAML, so it may contain single quotes, as in '$limit', but no bare double quote.
  return fmt::format(
      R"(cypher_recipes: {{r: {{description: d, queries: {{q: {{description: d, cypher: "{}", parameters: {}}}}}}}}})",
      cypher, parameters);
}

// Takes the whole query mapping, so that a row can drop or add keys that `one_query` has fixed.
std::string one_query_body(std::string_view body) {
  return fmt::format("cypher_recipes: {{r: {{description: d, queries: {{q: {}}}}}}}", body);
}

const std::vector<std::string> kInRecipe = {R"(recipe "r")"};
const std::vector<std::string> kInQuery = {R"(recipe "r")", R"(query "q")"};
// Faults in the schema get one context more than other faults of the query.
const std::vector<std::string> kInSchema = {R"(recipe "r")", R"(query "q")", "parameters schema is invalid"};

// Works on a copy, so the shared contexts above stay unchanged and calls can be nested to add
// several levels.
std::vector<std::string> within(const std::vector<std::string>& context, std::string innermost) {
  std::vector<std::string> levels = context;
  levels.push_back(std::move(innermost));
  return levels;
}

// Some rows hold two faults and thereby fix the order of checks. A bad identifier is reported
// although its body is empty, a blank description comes before empty `queries`, and "not cypher at
// all" without `parameters` is refused for the missing key, so the text is not parsed first.
// Likewise `PROFILE CREATE` is reported as PROFILE and not as a write.
TEST(Catalog, Table) {
  struct Case {
    std::string extensions;
    std::vector<std::string> error;  // the chain, outermost first; empty: the catalog loads
    std::size_t recipes = 0;         // when it loads
  };
  // Apart from its prefix this is an ordinary read, so the prefix alone is what gets it refused.
  const std::string kExplain = "EXPLAIN MATCH (t:Track) RETURN t.title AS title";
  // Parameters are taken from the parsed query: `$limit` used twice is one parameter, and '$limit'
  // inside a string literal is none, so the declared property is unused. A literal LIMIT of 200 is
  // refused while 199 and `$limit` pass. The rows with CALL and UNION show that the limit, write
  // and LOAD CSV checks also reach nested queries and later branches. Blank means more than ASCII:
  // U+3000 with a tab counts as empty.
  const Case cases[] = {
      {"other: 1", {}},
      {"cypher_recipes: {}", {}},
      {"cypher_recipes: [a]", {"must be a mapping of recipe names"}},
      {"cypher_recipes: null", {"must be a mapping of recipe names"}},
      {"cypher_recipes: {my-recipe: {description: d, queries: {}}}",
       {R"(recipe identifier "my-recipe" must match ^[A-Za-z_][A-Za-z0-9_]*$)"}},
      {"cypher_recipes: {r: {description: d, queries: {1st: {}}}}",
       within(kInRecipe, R"(query identifier "1st" must match ^[A-Za-z_][A-Za-z0-9_]*$)")},
      {"cypher_recipes: {r: {name: x, description: d, queries: {}}}",
       within(kInRecipe, R"(unsupported recipe keys: ["name"])")},
      {"cypher_recipes: {r: [1]}", within(kInRecipe, "recipe must be a mapping")},
      {"cypher_recipes: {r: {description: d, queries: {}}}", within(kInRecipe, "queries must be a non-empty mapping")},
      {"cypher_recipes: {r: {description: d}}", within(kInRecipe, "queries must be a non-empty mapping")},
      {R"(cypher_recipes: {r: {description: "   ", queries: {}}})",
       within(kInRecipe, "description must be a non-empty string")},
      {"cypher_recipes: {r: {description: 5, queries: {}}}", within(kInRecipe, "description must be a non-empty string")},
      {one_query_body(R"({description: d, cypher: "RETURN 1 AS x", parameters: {}, note: n, alias: a})"),
       within(kInQuery, R"(unsupported query keys: ["alias", "note"])")},
      {one_query_body(R"({description: d, cypher: "\u3000\t"})"), within(kInQuery, "cypher must be a non-empty string")},
      {one_query_body(R"({description: d, cypher: "not cypher at all"})"), within(kInQuery, "parameters is required")},
      {one_query("MATCH (t:Track) RETURN t.title AS title", kNoParameters), {}, 1},
      {one_query("MATCH (t:Track) RETURN t LIMIT $limit + $limit", kLimitOnly), {}, 1},
      {one_query("MATCH (t:Track) WHERE t.title = '$limit' RETURN t", kLimitOnly),
       within(kInSchema, R"(parameter properties must exactly match Cypher $parameters; missing=[], unused=["limit"])")},
      {one_query("RETURN 1 AS x", "[]"), within(kInSchema, "must be a mapping")},
      {one_query("RETURN 1 AS x", "{type: object, properties: {}, required: [], additionalProperties: false, $id: x}"),
       within(kInSchema, R"(parameters uses unsupported JSON Schema keywords ["$id"])")},
      {one_query("RETURN 1 AS x", "{type: object, additionalProperties: false}"),
       within(kInSchema, "root properties is required")},
      {one_query("RETURN 1 AS x", "{type: object, properties: {}, required: []}"),
       within(kInSchema, "root additionalProperties is required")},
      {one_query("RETURN 1 AS x", "{type: object, properties: {}, required: [], additionalProperties: true}"),
       within(kInSchema, "root additionalProperties must be explicitly false")},
      {one_query("RETURN 1 AS x", "{type: [object, 'null'], properties: {}, required: [], additionalProperties: false}"),
       within(kInSchema, R"(root type must be exactly "object")")},
      {one_query("RETURN 1 AS x", "{type: [object], properties: {}, required: [], additionalProperties: false}"), {}, 1},
      {one_query("RETURN 1 AS x", "{type: Object, properties: {}, required: [], additionalProperties: false}"),
       {R"(recipe "r")", R"(query "q")", "parameters schema is invalid", "parameters.type",
        R"(unsupported JSON Schema type "Object")"}},
      {one_query("MATCH (t:Track) WHERE t.genre = $genre RETURN t",
                 "{type: object, properties: {genre: {type: string}, year: {type: integer}}, required: [genre, year], "
                 "additionalProperties: false}"),
       within(kInSchema, R"(parameter properties must exactly match Cypher $parameters; missing=[], unused=["year"])")},
      {one_query("MATCH (t:Track) WHERE t.genre = $genre AND t.year = $year RETURN t",
                 "{type: object, properties: {genre: {type: string}}, required: [genre], additionalProperties: false}"),
       within(kInSchema, R"(parameter properties must exactly match Cypher $parameters; missing=["year"], unused=[])")},
      {one_query("MATCH (t:Track) WHERE t.genre = $genre RETURN t LIMIT $limit",
                 "{type: object, properties: {genre: {type: string}, limit: {type: integer}}, required: [genre], "
                 "additionalProperties: false}"),
       within(kInSchema, R"(required must list every parameter property exactly; optional=["limit"], unknown=[])")},
      {one_query("MATCH (t:Track) RETURN t LIMIT 200", kNoParameters),
       within(kInQuery,
              "literal LIMIT 200 is reserved for the recipe result payload cap; stored queries must not hide overflow "
              "from the server")},
      {one_query("MATCH (t:Track) CALL { MATCH (a:Artist) RETURN a LIMIT 200 } RETURN t", kNoParameters),
       within(kInQuery,
              "literal LIMIT 200 is reserved for the recipe result payload cap; stored queries must not hide overflow "
              "from the server")},
      {one_query("MATCH (t:Track) RETURN t LIMIT 199", kNoParameters), {}, 1},
      {one_query("MATCH (t:Track) RETURN t LIMIT $limit", kLimitOnly), {}, 1},
      {one_query(kExplain, kNoParameters), within(kInQuery, "EXPLAIN is not allowed in recipe queries")},
      {one_query("PROFILE CREATE (t:Track) RETURN t", kNoParameters),
       within(kInQuery, "PROFILE is not allowed in recipe queries")},
      {one_query("MATCH (t:Track) RETURN t.title AS title FORMAT CSV", kNoParameters),
       within(kInQuery, "FORMAT CSV is not allowed in recipe queries")},
      {one_query("MATCH (t:Track) CALL { FOREACH (x IN [1] | CREATE (:Note)) RETURN 1 AS y } RETURN t", kNoParameters),
       within(kInQuery, "cypher must be read-only; mutation clauses are not allowed")},
      {one_query("MATCH (t:Track) RETURN t.title AS x UNION CREATE (n:Note) RETURN n.title AS x", kNoParameters),
       within(kInQuery, "cypher must be read-only; mutation clauses are not allowed")},
      {one_query("MATCH (t:Track) SET t.seen = true RETURN t", kNoParameters),
       within(kInQuery, "cypher must be read-only; mutation clauses are not allowed")},
      {one_query("MATCH (t:Track) RETURN t.title AS x UNION LOAD CSV FROM 'file:///x.csv' AS row RETURN row AS x",
                 kNoParameters),
       within(kInQuery, "LOAD CSV is not allowed in recipe queries")},
  };
  for (const auto& c : cases) {
    // Rows have no name, so the YAML text itself identifies a failing one.
    SCOPED_TRACE(c.extensions);
    const auto catalog = catalog_of(c.extensions);
    if (c.error.empty()) {
      ASSERT_TRUE(catalog.has_value()) << catalog.error().render();
      // Tells a catalog that is legitimately empty from one that holds the recipe, since both load
      // without an error.
      EXPECT_EQ(catalog->recipes.size(), c.recipes);
    } else {
      ASSERT_FALSE(catalog.has_value());
      EXPECT_EQ(catalog.error().levels(), c.error);
    }
  }
}

// Texts the engine refuses keep its message, line and column, below the recipe's contexts. The
// engine refuses writes inside CALL { } when parsing, before the read-only check sees them.
TEST(Catalog, EngineRefusalsShowTheirPositionBelowTheContext) {
  // The first text lacks a closing parenthesis; the second is well formed but writes inside a
  // subquery.
  constexpr std::string_view kRefused[] = {"MATCH (t:Track RETURN t", "MATCH (t:Track) CALL { CREATE (:Note) } RETURN t"};
  for (const auto text : kRefused) {
    SCOPED_TRACE(text);
    const auto catalog = catalog_of(one_query(text, kNoParameters));
    ASSERT_FALSE(catalog.has_value());
    // The expected message is taken from the engine itself, so the test does not depend on its
    // full wording.
    const auto engine = ombrel::graph::languages::cypher::parser::parse_cypher(text);
    ASSERT_FALSE(engine.has_value());
    // The nested calls give four levels: recipe, query, the note that the text is invalid, and the
    // engine's message.
    EXPECT_EQ(catalog.error().levels(),
              within(within(kInQuery, "cypher is not a valid Ombrel query"), engine.error().message()));
    EXPECT_TRUE(catalog.error().levels().back().starts_with("Cypher syntax error at line 1, col "))
        << catalog.error().levels().back();
  }
}

TEST(Catalog, WorkedExampleRendersItsChain) {
  // The fault is `minimum: "1"`: the quotes make it a YAML string, and it is not converted to a
  // number on the way.
  const auto catalog = catalog_of(R"(
cypher_recipes:
  top_tracks:
    description: Top tracks.
    queries:
      by_genre:
        description: Tracks of one genre.
        cypher: "MATCH (t:Track)-[:IN_GENRE]->(g:Genre {name: $genre}) RETURN t.title AS title LIMIT $limit"
        parameters:
          type: object
          properties:
            genre: {type: string}
            limit: {type: integer, minimum: "1", maximum: 200}
          required: [genre, limit]
          additionalProperties: false
)");
  ASSERT_FALSE(catalog.has_value());
  // Here the rendered form is checked, in which the levels are joined by a colon and a space. The
  // last level names the path down to the faulty keyword.
  EXPECT_EQ(catalog.error().render(),
            R"(recipe "top_tracks": query "by_genre": parameters schema is invalid: )"
            "parameters.properties.limit.minimum must be a number");
}

TEST(Catalog, KeepsTextsAsWrittenInNameOrder) {
  // Written out of order on purpose of the check: `zeta` stands before `Alpha`, and query `b`
  // before `a`. The blanks around texts are there to show that they survive.
  const auto catalog = catalog_of(R"(
cypher_recipes:
  zeta:
    description: "  Last, with leading blanks."
    queries:
      only:
        description: The one.
        cypher: "  MATCH (t:Track) RETURN t.title AS title LIMIT $limit "
        parameters:
          type: object
          description: Variables.
          properties: {limit: {type: integer, minimum: 1, maximum: 199}}
          required: [limit]
          additionalProperties: false
  Alpha:
    description: First in byte order.
    queries:
      b: {description: B, cypher: "RETURN 2 AS x", parameters: {type: object, properties: {}, required: [], additionalProperties: false}}
      a: {description: A, cypher: "RETURN 1 AS x", parameters: {type: object, properties: {}, required: [], additionalProperties: false}}
)");
  ASSERT_TRUE(catalog.has_value()) << catalog.error().render();
  std::vector<std::string> names;
  for (const auto& [name, recipe] : catalog->recipes) {
    // The name is held twice, as map key and in the recipe, and the two must agree.
    EXPECT_EQ(recipe.name, name);
    for (const auto& [query_name, query] : recipe.queries) names.push_back(name + "." + query_name);
  }
  // Sorted at both levels, whatever the order in the YAML.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha.a", "Alpha.b", "zeta.only"}));
  const RecipeDefinition& zeta = catalog->recipes.at("zeta");
  // Blanks matter only for deciding whether a text is empty; the stored text is not trimmed.
  EXPECT_EQ(zeta.description, "  Last, with leading blanks.");
  const RecipeQueryDefinition& only = zeta.queries.at("only");
  EXPECT_EQ(only.cypher, "  MATCH (t:Track) RETURN t.title AS title LIMIT $limit ");
  // The schema is kept as JSON as well, including its `description`. The keys come out sorted,
  // although `type` was written first.
  EXPECT_EQ(only.parameters.to_text(common::json::Layout::kCompact),
            R"({"additionalProperties":false,"description":"Variables.","properties":{"limit":)"
            R"({"maximum":199,"minimum":1,"type":"integer"}},"required":["limit"],"type":"object"})");
  // Must hold before the next line, because `at` throws for a missing key. From here on the parsed
  // form of the schema is checked, next to its JSON text above.
  ASSERT_TRUE(only.schema.properties().contains("limit"));
  EXPECT_TRUE(only.schema.properties().at("limit").maximum().has_value());
  EXPECT_EQ(only.schema.required().size(), 1u);
}

TEST(Catalog, FirstFaultInByteOrderEndsTheLoad) {
  // Both recipes are faulty; "B" sorts before "a" and is the one reported.
  const auto catalog = catalog_of("cypher_recipes: {a: {description: d}, B: {description: ' '}}");
  // In bytes "B" is 66 and "a" is 97, so "B" is read first although it is written second.
  ASSERT_FALSE(catalog.has_value());
  // The chain names only the fault of "B": loading stops there, and the missing queries of "a" are
  // not added.
  EXPECT_EQ(catalog.error().levels(), (std::vector<std::string>{R"(recipe "B")", "description must be a non-empty string"}));
}

}  // namespace
}  // namespace ombrel_mcp::recipe_queries
