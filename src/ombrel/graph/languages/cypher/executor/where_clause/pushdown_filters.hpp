#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/graph/algorithms/distance_metric.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

// The fast roads of WHERE: conjuncts a property index narrows the rows by, and the spatial
// containment, geodesic distance and vector-score conditions a dedicated per-row test serves
// with constants prepared once. Recognition is exact and quiet: a shape that does not match
// gives nothing, and the general evaluator judges the condition.
namespace ombrel::graph::languages::cypher::executor::where_clause {

// variable.property = value, and variable.property IN [values].
struct EqualityConjunct {
  std::string variable;
  std::string property;
  datatypes::Value value;
};
struct InConjunct {
  std::string variable;
  std::string property;
  std::vector<datatypes::Value> values;
};

// The leaves of the outermost AND chain of `predicate` (as written, unfolded), left first:
// equalities between a property of a variable and a literal, in either order.
void collect_indexable(const ast::Predicate& predicate, std::vector<EqualityConjunct>& out);
// The same leaves that test a property against a list of literals (or a folded literal set).
void collect_in_indexable(const ast::Predicate& predicate, std::vector<InConjunct>& out);
// The type name of the node the first row binding `variable` to an existing node binds; none
// when no row does.
std::optional<std::string> infer_node_type(const dir_graph::DirGraph& graph, std::string_view variable,
                                           std::span<const ResultRow> rows);
// Keeps, in order, the rows whose `variable` is a node of another type, a vanished node, or a
// node of `type` in `allowed`; drops the rows that do not bind `variable` as a node.
void retain_indexed_rows(const dir_graph::DirGraph& graph, std::vector<ResultRow>& rows, std::string_view variable,
                         std::string_view type, const std::unordered_set<std::uint32_t>& allowed);

// A point as (latitude, longitude).
using ConstantPoint = std::pair<double, double>;

// contains(variable, target): target a point, or a second node variable.
struct ContainsFilterSpec {
  std::string variable;
  std::variant<ConstantPoint, std::string> target;
  bool negated = false;
  const ast::Predicate* residual = nullptr;  // may be null: nothing left; borrowed from the predicate
};
// distance between (variable.latitude, variable.longitude) and the centre, below a threshold.
struct DistanceFilterSpec {
  std::string variable;
  std::string latitude;
  std::string longitude;
  ConstantPoint centre;
  double threshold = 0;  // metres
  bool less_than = true;
  bool inclusive = false;
  const ast::Predicate* residual = nullptr;
};
// vector_score(variable, property, query [, metric] [, options]) against a threshold.
struct VectorScoreFilterSpec {
  std::string variable;
  std::string property;
  std::vector<float> query;
  algorithms::Scorer scorer;
  double threshold = 0;
  bool greater_than = true;
  bool inclusive = false;
  std::optional<algorithms::DistanceMetric> metric;  // none: the store's own
  const ast::Predicate* residual = nullptr;
};

// The specifications found in a folded predicate: the leaf itself, or a leaf that is an
// operand of the outermost AND with the other operand as the residual.
std::optional<ContainsFilterSpec> try_extract_contains_filter(const ast::Predicate& folded);
std::optional<DistanceFilterSpec> try_extract_distance_filter(const ast::Predicate& folded);
std::optional<VectorScoreFilterSpec> try_extract_vector_score_filter(const CypherExecutor& executor,
                                                                     const ast::Predicate& folded);
// vector_score `call` compared with `threshold`, without residual.
std::optional<VectorScoreFilterSpec> extract_vector_score_spec(const CypherExecutor& executor,
                                                               const ast::Expression& call,
                                                               const ast::Expression& threshold, bool greater_than,
                                                               bool inclusive);
// A literal UniqueId, Int64 or Float64 as a 64-bit float.
std::optional<double> number_constant(const ast::Expression& expr);
// A Point literal, or point(a, b) of two number constants.
std::optional<ConstantPoint> extract_point_constants(const ast::Expression& expr);
// (variable, property) of a PropertyAccess.
std::optional<std::pair<std::string, std::string>> extract_prop_access(const ast::Expression& expr);

// The per-row tests, keeping the rows (in order) on which the condition holds. The vector-score
// test puts its first failure in `error` and drops every row from then on.
void retain_contains_rows(const CypherExecutor& executor, std::vector<ResultRow>& rows,
                          const ContainsFilterSpec& spec);
void retain_distance_rows(const CypherExecutor& executor, std::vector<ResultRow>& rows,
                          const DistanceFilterSpec& spec);
void retain_vector_score_rows(const CypherExecutor& executor, std::vector<ResultRow>& rows,
                              const VectorScoreFilterSpec& spec, std::optional<std::string>& error);

}  // namespace ombrel::graph::languages::cypher::executor::where_clause
