#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/expression.hpp"

// Records of the reading clauses (MATCH, WHERE, RETURN, WITH, ORDER BY, SKIP, LIMIT, UNWIND),
// of CALL with YIELD, LOAD CSV and the FORMAT tail. Every record owns all its parts; copying
// one copies them. Fields marked as hints are left empty by the parser and filled by the
// planner or the executor.
namespace ombrel::graph::languages::cypher::ast {

// A path variable p = (...) or p = shortestPath((...)).
struct PathAssignment {
  std::string variable;
  std::uint64_t pattern_index = 0;  // into MatchClause::patterns
  bool is_shortest_path = false;
  bool all_shortest = false;
};

// A DISTINCT the planner pushed into a match.
struct DistinctNodeHint {
  std::string var;
  bool aggregate_only = false;
};

struct WhereClause {
  Predicate predicate;
};

struct MatchClause {
  std::vector<Pattern> patterns;
  std::vector<PathAssignment> path_assignments;
  std::optional<std::uint64_t> limit_hint;               // hint: a LIMIT pushed into the match
  std::optional<DistinctNodeHint> distinct_node_hint;    // hint
  std::optional<WhereClause> where_clause;               // only for OPTIONAL MATCH
  std::vector<std::pair<std::string, std::uint32_t>> node_anchors;  // hint: bound node variables
};

// The payload of the OptionalMatch form: a MatchClause of its own type, so that the clause
// variant tells the two forms apart.
struct OptionalMatchClause : MatchClause {};

struct ReturnItem {
  Expression expression;
  std::optional<std::string> alias;
};

struct ReturnClause {
  std::vector<ReturnItem> items;
  bool distinct = false;
  std::optional<Predicate> having;
  bool lazy_eligible = false;                     // hint: projection may wait for the reader
  std::optional<std::uint64_t> group_limit_hint;  // hint: a LIMIT pushed into the grouping
};

struct WithClause {
  std::vector<ReturnItem> items;
  bool distinct = false;
  std::optional<WhereClause> where_clause;        // WHERE or HAVING
  std::optional<std::uint64_t> group_limit_hint;  // hint
};

struct OrderByClause {
  std::vector<OrderItem> items;
};

struct SkipClause {
  Expression count;
};

struct LimitClause {
  Expression count;
};

struct UnwindClause {
  Expression expression;
  std::string alias;
  bool consume_source = false;  // hint
};

enum class UnionKind { Union, Intersect, Except };

// The top-k bound of an aggregating fused form (planner only).
struct AggregateTopK {
  std::uint64_t limit = 0;
  bool descending = false;
};

enum class SpatialProbeKind { Location, Centroid };

struct YieldItem {
  std::string name;                  // the procedure's output column
  std::optional<std::string> alias;  // the name bound in the query
};

struct CallClause {
  std::string procedure_name;  // dotted, as in db.labels
  std::vector<std::pair<std::string, Expression>> parameters;
  std::vector<YieldItem> yield_items;  // empty without YIELD
};

struct LoadCsvClause {
  bool with_headers = false;
  Expression source;
  std::string variable;
  std::optional<std::uint8_t> field_terminator;
};

enum class OutputFormat { Default, Csv };

}  // namespace ombrel::graph::languages::cypher::ast
