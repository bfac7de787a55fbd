/*
 * Pins down how vectors are scored and how metric names and element pairs are read. The metric
 * tests take each name through both parsers, then score vector pairs with a Scorer that is given
 * the query both when built and when scoring, and the candidate's norm from outside. Higher means
 * more similar under each metric, so Euclidean and Poincare distances come back negated. The
 * pair_sums tests cover the same kind of sums over dynamically typed values, where an element that
 * is not a number gives an error text instead.
 */
#include "ombrel/graph/algorithms/distance_metric.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/algorithms/pair_sums.hpp"

namespace ombrel::graph::algorithms {
namespace {

using datatypes::Value;
using Floats = std::vector<float>;

// Measures the candidate's norm afresh, so the tests that use this helper see a norm that fits the
// vector. Tests of a stored norm that does not fit call the Scorer directly.
float score(DistanceMetric metric, const Floats& query, const Floats& candidate) {
  return Scorer(metric, query).score(query, candidate, l2_norm(candidate));
}

TEST(DistanceMetric, NamesMatchByteForByte) {
  for (auto metric : {DistanceMetric::Cosine, DistanceMetric::DotProduct, DistanceMetric::Euclidean,
                      DistanceMetric::Poincare}) {
    // A refused name holds no metric and compares unequal, so this line catches a failed parse as
    // well as a wrong one.
    EXPECT_EQ(from_name(metric_name(metric)), metric);
    EXPECT_EQ(parse_stored_metric(metric_name(metric)), metric);
  }
  EXPECT_EQ(metric_name(DistanceMetric::DotProduct), "dot_product");
  // Matching neither folds case nor trims spaces nor accepts aliases, and an empty name is refused
  // like an unknown one.
  for (const char* name : {"Cosine", " cosine", "l2", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(from_name(name));
  }
  const auto refused = parse_stored_metric("l2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Embedding store uses unknown metric 'l2'. Expected cosine, dot_product, euclidean, or poincare.");
}

TEST(Scorer, ScoresEveryMetricHigherForMoreSimilar) {
  struct Case {
    const char* name;
    DistanceMetric metric;
    Floats query, candidate;
    float expected;
  };
  // The last row follows from arcosh(1 + 2d²/((1-|u|²)(1-|v|²))): with d = 1 and both squared
  // norms 0.25 that is arcosh(1 + 2/0.5625) = arcosh(4.5556) = ln 9 = 2.1972, negated. A zero
  // vector on either side has no direction, and its cosine is 0 rather than the NaN of 0/0.
  const Case cases[] = {
      {"cosine with itself", DistanceMetric::Cosine, {1, 2, 3}, {1, 2, 3}, 1.0f},
      {"cosine opposite", DistanceMetric::Cosine, {1, 2, 3}, {-1, -2, -3}, -1.0f},
      {"cosine zero candidate", DistanceMetric::Cosine, {1, 2}, {0, 0}, 0.0f},
      {"cosine zero query", DistanceMetric::Cosine, {0, 0}, {1, 2}, 0.0f},
      {"dot product", DistanceMetric::DotProduct, {1, 2, 3}, {4, 5, 6}, 32.0f},
      {"euclidean identical", DistanceMetric::Euclidean, {1, 2}, {1, 2}, 0.0f},
      {"euclidean", DistanceMetric::Euclidean, {0, 0}, {3, 4}, -5.0f},
      {"poincare identical", DistanceMetric::Poincare, {0.3f, 0.1f}, {0.3f, 0.1f}, 0.0f},
      {"poincare opposite halves", DistanceMetric::Poincare, {0.5f, 0}, {-0.5f, 0}, -2.1972246f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const float s = score(c.metric, c.query, c.candidate);
    EXPECT_FALSE(std::isnan(s));
    EXPECT_NEAR(s, c.expected, 1e-5f);
  }
  EXPECT_GT(score(DistanceMetric::Euclidean, {0, 0}, {1, 0}), score(DistanceMetric::Euclidean, {0, 0}, {2, 0}));
}

TEST(Scorer, CosineReadsTheStoredNormAndZeroOrNanDenominatorsScoreZero) {
  const Floats query{3, 4};
  const Scorer cosine(DistanceMetric::Cosine, query);
  // The dot product is 25 and the query's norm 5, so a stored norm of 10 gives 25 / (5 * 10) =
  // 0.5, where the true norm of 5 would give 1.
  EXPECT_FLOAT_EQ(cosine.score(query, Floats{3, 4}, 10.0f), 0.5f);  // the stored norm, not recomputed
  EXPECT_EQ(cosine.score(query, Floats{3, 4}, 0.0f), 0.0f);
  EXPECT_EQ(cosine.score(query, Floats{3, 4}, -1.0f), 0.0f);
  // NaN equals nothing, itself included, so this equality also shows that the NaN does not reach
  // the score.
  EXPECT_EQ(cosine.score(query, Floats{3, 4}, NAN), 0.0f);
}

TEST(Scorer, PoincareStaysFiniteAtAndBeyondTheRim) {
  // Two points with norm 1, up to rounding, and one with norm 5. There 1 - |v|² is about zero or
  // negative, and the plain formula would divide by zero or leave arcosh's domain.
  for (const Floats& rim : {Floats{1, 0}, Floats{0.6f, 0.8f}, Floats{3, 4}}) {
    const float s = score(DistanceMetric::Poincare, {0.1f, 0.2f}, rim);
    EXPECT_TRUE(std::isfinite(s));
    EXPECT_LT(s, 0.0f);
  }
  // Identical points on the rim would make the plain formula 0/0.
  EXPECT_TRUE(std::isfinite(score(DistanceMetric::Poincare, {1, 0}, {1, 0})));
}

TEST(Scorer, LongVectorsSumEveryComponent) {
  // The integers 0 to 20 sum to 20 * 21 / 2 = 210, which a float holds exactly, so a dropped or
  // doubled component shows under exact equality.
  Floats a(21), b(21);
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<float>(i);
    b[i] = 1.0f;
  }
  EXPECT_EQ(dot_product(a, b), 210.0f);  // two blocks of eight and a tail of five
  EXPECT_EQ(l2_norm(Floats(17, 2.0f)), std::sqrt(68.0f));
  EXPECT_EQ(neg_euclidean_distance(a, a), 0.0f);
}

TEST(PairSums, SumsNumbersAndNamesTheFirstNonNumber) {
  const std::vector<Value> ints_floats{Value::int64(1), Value::float64(2.5)};
  const std::vector<Value> twos_fours{Value::int64(2), Value::int64(4)};
  const auto sums = pair_sums("dot", ints_floats, twos_fours);
  ASSERT_TRUE(sums);
  // 1 * 2 + 2.5 * 4 = 12 for the dot product, 1 + 6.25 and 4 + 16 for the squares. Integers and
  // floats may mix within one vector.
  EXPECT_EQ(sums->dot, 12.0);
  EXPECT_EQ(sums->first_squares, 7.25);
  EXPECT_EQ(sums->second_squares, 20.0);

  // Vectors of unequal length are summed over the shorter one: 1 * 3 = 3, with the 2.5 left out.
  const auto shorter = pair_sums("dot", ints_floats, std::vector<Value>{Value::int64(3)});
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->dot, 3.0);

  struct Case {
    const char* name;
    std::vector<Value> first, second;
    std::string error;
  };
  // The index in the message counts from 0. Where both vectors fail at the same index, the first
  // vector is the one named, as the Boolean against Null row shows. Booleans and unique ids do not
  // count as numbers.
  const Case cases[] = {
      {"string in the first", {Value::int64(1), Value::string("x")}, {Value::int64(1), Value::int64(2)},
       "cosine(): first vector element 1 must be a number, got String"},
      {"null in the second", {Value::int64(1)}, {Value::null()},
       "cosine(): second vector element 0 must be a number, got Null"},
      {"first checked first", {Value::boolean(true)}, {Value::null()},
       "cosine(): first vector element 0 must be a number, got Boolean"},
      {"unique id", {Value::unique_id(3)}, {Value::int64(1)},
       "cosine(): first vector element 0 must be a number, got UniqueId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = pair_sums("cosine", c.first, c.second);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
  }
}

}  // namespace
}  // namespace ombrel::graph::algorithms
