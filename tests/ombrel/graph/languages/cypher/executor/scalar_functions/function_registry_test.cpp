/*
 * Checks the function catalogue as data and then against the code that serves it. The first tests
 * walk the rows for grouping, unique names, exact texts and the nullability mark in the signature.
 * The last one lower-cases each category's names and aliases and compares them with what the
 * matching family says it serves. Adding, renaming or moving a function therefore means changing
 * the catalogue, the family and the counts here together.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/function_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/scalar_functions/collection.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/graph.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/numeric.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/spatial.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/string.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/temporal.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/timeseries.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/utility.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/vector.hpp"

namespace ombrel::graph::languages::cypher::executor::scalar_functions::function_registry {
namespace {

// Folds just the 26 ASCII capitals and leaves other bytes alone, so the result does not depend on
// the locale. For 'T' the sum is 84 - 65 + 97 = 116, which is 't'.
std::string catalogue_lower_ascii(std::string_view name) {
  std::string lowered(name);
  for (char& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lowered;
}

// The names a query may call the rows of `category` by, lower-cased as the parser leaves them.
std::set<std::string> catalogue_call_names(std::string_view category) {
  // A set, so a name and an alias that differ in case alone would merge into one entry. The
  // toInteger row with its alias toInt adds tointeger and toint.
  std::set<std::string> names;
  for (const FunctionSpec& row : function_catalogue()) {
    if (row.category != category) continue;
    names.insert(catalogue_lower_ascii(row.name));
    for (const std::string_view alias : row.aliases) names.insert(catalogue_lower_ascii(alias));
  }
  return names;
}

TEST(FunctionCatalogue, RowsStandTogetherByCategoryInTheirOrder) {
  const auto catalogue = function_catalogue();
  // Must equal the sum of the per-category counts below: 18 + 24 + 12 + 14 + 7 + 16 + 10 + 3 + 10
  // + 12 = 126. A new row changes this total and one of those counts.
  ASSERT_EQ(catalogue.size(), 126u);
  const std::vector<std::pair<std::string_view, std::size_t>> expected = {
      {"string", 18}, {"numeric", 24}, {"temporal", 12}, {"graph", 14},  {"collection", 7},
      {"spatial", 16}, {"timeseries", 10}, {"vector", 3}, {"utility", 10}, {"aggregate", 12},
  };
  std::vector<std::pair<std::string_view, std::size_t>> runs;
  for (const FunctionSpec& row : catalogue) {
    // Opens a new run whenever the category differs from the previous row's. A row placed away
    // from its group would split that group into two runs, and the comparison would fail even
    // though the totals still add up.
    if (runs.empty() || runs.back().first != row.category) runs.emplace_back(row.category, 0);
    ++runs.back().second;
  }
  EXPECT_EQ(runs, expected);

  std::set<std::string_view> names;
  std::size_t rows_with_aliases = 0;
  std::size_t alias_count = 0;
  for (const FunctionSpec& row : catalogue) {
    SCOPED_TRACE(row.name);
    // insert() reports false in .second when the name is already there, so a repeated row name
    // fails here.
    EXPECT_TRUE(names.insert(row.name).second);
    EXPECT_TRUE(row.signature.starts_with(std::string(row.name) + "("));
    EXPECT_FALSE(row.description.empty());
    if (!row.aliases.empty()) ++rows_with_aliases;
    alias_count += row.aliases.size();
    // avg is the one row allowed two or more aliases. With 16 aliased rows that gives 15 single
    // aliases plus avg's two, the 17 expected below.
    EXPECT_TRUE(row.aliases.size() < 2 || row.name == "avg");
  }
  // Needs its own pass, since an alias may clash with a row further down and names is complete
  // only after the loop above. The comparison is case-sensitive: names holds the spellings as
  // stored, not lower-cased.
  for (const FunctionSpec& row : catalogue) {
    for (const std::string_view alias : row.aliases) EXPECT_FALSE(names.contains(alias)) << alias;
  }
  EXPECT_EQ(rows_with_aliases, 16u);
  EXPECT_EQ(alias_count, 17u);
}

TEST(FunctionCatalogue, TellingRowsAsStored) {
  struct Row {
    std::string_view name;
    std::vector<std::string_view> aliases;
    std::string_view category, description, signature;
  };
  // A sample of rows with their full text, covering rows without aliases, with one and with two,
  // optional and variadic parameters, union types and a dotted name. Rewording a description or
  // signature in the catalogue means editing it here too.
  const Row rows[] = {
      {"toUpper", {"toUpperCase"}, "string", "Uppercase a string; null for any non-string input",
       "toUpper(input :: STRING) :: STRING?"},
      {"coalesce", {}, "collection", "The first non-null argument", "coalesce(values :: ANY?...) :: ANY?"},
      {"vector_score", {}, "utility", "Similarity of a node's stored embedding to a query vector",
       "vector_score(node :: NODE, property :: STRING, queryVector :: LIST<FLOAT> [, metric :: STRING] [, options "
       ":: MAP]) :: FLOAT?"},
      {"score_fuse", {}, "utility",
       "Weighted mean of several retrieval scores; absent lanes (null/NaN/inf) drop out, all absent is null",
       "score_fuse(score1 :: FLOAT?, score2 :: FLOAT?, \u2026 [, weights :: LIST<FLOAT>]) :: FLOAT?"},
      {"avg", {"mean", "average"}, "aggregate", "Arithmetic mean of numeric values", "avg(value :: NUMBER) :: FLOAT?"},
      {"count", {}, "aggregate", "Count rows, or non-null values of an expression", "count(value :: ANY?) :: INTEGER"},
      {"elementId", {}, "graph", "Opaque id of a node or relationship, keyed off its graph slot",
       "elementId(entity :: NODE | RELATIONSHIP) :: STRING?"},
      {"range", {}, "collection", "Inclusive integer range with an optional step",
       "range(start :: INTEGER, end :: INTEGER, step :: INTEGER?) :: LIST<INTEGER>"},
      {"pi", {}, "numeric", "The constant pi", "pi() :: FLOAT"},
      {"toString", {}, "string", "Render any value in its compact string form", "toString(input :: ANY) :: STRING"},
      {"text_jaccard", {}, "string", "Jaccard similarity of two token sets (default separator: whitespace)",
       "text_jaccard(a :: STRING, b :: STRING, separator :: STRING?) :: FLOAT?"},
      {"text_contains_any", {}, "string", "True when the text contains any of the given needles",
       "text_contains_any(text :: STRING, needles :: LIST<STRING> | STRING...) :: BOOLEAN?"},
      {"trim", {"btrim"}, "string", "Strip leading and trailing whitespace", "trim(input :: STRING) :: STRING?"},
      {"toInteger", {"toInt"}, "numeric", "Coerce to an integer (strings parsed, booleans 1/0); null when impossible",
       "toInteger(input :: ANY) :: INTEGER?"},
      {"round", {}, "numeric", "Round to the given number of decimal places (default 0)",
       "round(value :: NUMBER, precision :: INTEGER?) :: FLOAT?"},
      {"date_diff", {"datediff"}, "temporal", "Whole days between two dates or datetimes (a - b)",
       "date_diff(a :: DATE | DATETIME, b :: DATE | DATETIME) :: INTEGER?"},
      {"duration.between", {}, "temporal", "The duration from one date/datetime to another",
       "duration.between(start :: DATE | DATETIME, end :: DATE | DATETIME) :: DURATION?"},
      {"nodes", {}, "graph", "The nodes of a bound path, in traversal order", "nodes(path :: PATH) :: LIST<NODE>?"},
      {"distance", {}, "spatial", "Geodesic distance in metres, from two spatial values or four coordinates",
       "distance(a :: POINT | GEOMETRY, b :: POINT | GEOMETRY) :: FLOAT?"},
      {"geom_convex_hull", {}, "spatial", "Convex hull of a list of geometries, as WKT",
       "geom_convex_hull(geometries :: LIST<STRING> | GEOMETRY...) :: STRING?"},
      {"ts_series", {}, "timeseries", "Channel as a list of {time, value} maps over an optional date range",
       "ts_series(channel :: PROPERTY, start :: STRING?, end :: STRING?) :: LIST<MAP>"},
      {"percentile_disc", {}, "aggregate", "Nearest-observed percentile of numeric values",
       "percentile_disc(value :: NUMBER, percentile :: FLOAT) :: ANY?"},
  };
  for (const Row& expected : rows) {
    SCOPED_TRACE(expected.name);
    const auto catalogue = function_catalogue();
    const auto found = std::find_if(catalogue.begin(), catalogue.end(),
                                    [&](const FunctionSpec& row) { return row.name == expected.name; });
    // Has to be an ASSERT: found is dereferenced right after, and that is undefined for the end
    // iterator.
    ASSERT_NE(found, catalogue.end());
    // Both sides are compared as vectors, so alias order counts: avg must list mean before
    // average.
    EXPECT_EQ(std::vector<std::string_view>(found->aliases.begin(), found->aliases.end()), expected.aliases);
    EXPECT_EQ(found->category, expected.category);
    EXPECT_EQ(found->description, expected.description);
    EXPECT_EQ(found->signature, expected.signature);
  }
}

// The result type follows the last ") :: " of a signature; only the functions that never give
// null have a result without "?".
TEST(FunctionCatalogue, OnlyTheNeverNullResultsLackTheQuestionMark) {
  // Hand-kept list of the functions whose declared result is not nullable. It is checked in both
  // directions below, so a name here must exist in the catalogue and its signature must lack the
  // mark.
  const std::set<std::string_view> never_null = {
      "toString", "pi",         "datetime", "duration", "localdatetime", "localtime",  "time",       "range",
      "point",    "contains",   "intersects", "latitude", "longitude",   "ts_sum",     "ts_count",   "ts_series",
      "randomUUID", "rand",     "valid_at", "valid_during", "count",     "sum",        "collect"};
  std::set<std::string_view> seen;
  for (const FunctionSpec& row : function_catalogue()) {
    SCOPED_TRACE(row.name);
    // Searching from the back skips parameter types, which also use " :: ". In "pi() :: FLOAT" the
    // match is at 3, and adding the five matched characters gives 8, where FLOAT starts. The last
    // character of the result decides, so LIST<NODE>? counts as nullable.
    const std::size_t arrow = row.signature.rfind(") :: ");
    ASSERT_NE(arrow, std::string_view::npos);
    const std::string_view result = row.signature.substr(arrow + 5);
    ASSERT_FALSE(result.empty());
    // Compares two booleans, so it fails both for a listed function that has the mark and for an
    // unlisted one that lacks it.
    EXPECT_EQ(result.ends_with('?'), !never_null.contains(row.name)) << result;
    if (never_null.contains(row.name)) seen.insert(row.name);
  }
  // The loop visits catalogue rows, so a stale or misspelt name in never_null would go unnoticed
  // without this comparison.
  EXPECT_EQ(seen, never_null) << "every never-null function is in the catalogue";
}

// Each family serves exactly the names of its catalogue rows and their aliases.
TEST(FunctionCatalogue, FamiliesServeTheirRowsAndNothingElse) {
  // Pairs each category with the family that answers for it. The aggregate category has no entry,
  // so its rows take no part in this comparison.
  const std::map<std::string_view, std::vector<std::string_view>> served = {
      {"string", string::served_names()},
      {"numeric", numeric::served_names()},
      {"temporal", temporal::served_names()},
      {"collection", collection::served_names()},
      {"graph", graph::served_names()},
      {"vector", vector::served_names()},
      {"utility", utility::served_names()},
      {"timeseries", timeseries::served_names()},
      {"spatial", spatial::served_names()},
  };
  for (const auto& [category, names] : served) {
    SCOPED_TRACE(category);
    // Set equality works both ways: a catalogue name the family does not serve fails, and so does
    // a served name without a row. The right side is lower-cased, so the families must list their
    // names in lower case.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), catalogue_call_names(category));
    // The sets above hide repeats, so this compares sizes: a list holding one name twice would
    // give a set one shorter than the vector.
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::function_registry
