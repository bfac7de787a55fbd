#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "ombrel/datatypes/filtering.hpp"
#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/csv_source.hpp"
#include "ombrel/graph/languages/cypher/executor/values/node_spatial_cache.hpp"
#include "ombrel/graph/languages/cypher/executor/values/once_cell.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"
#include "ombrel/graph/languages/cypher/executor/retrieval/retrieval.hpp"
#include "ombrel/graph/languages/cypher/planner/simplification.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"
#include "ombrel/graph/storage/disk/query_arena.hpp"
#include "ombrel/graph/storage/interned_key.hpp"
#include "ombrel/graph/storage/walk_types.hpp"
#include "ombrel/param/json_conversion.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // borrowed by reference
}  // namespace ombrel::graph::dir_graph
namespace ombrel::graph::features::spatial {
struct Geometry;
}  // namespace ombrel::graph::features::spatial

namespace ombrel::graph::languages::cypher::executor {

// The per-query state of text_score(); its maker defines it.
struct TextBm25Cache;
// A spatial argument as a point or a geometry (expression/spatial_data.hpp).
struct ResolvedSpatial;
// What an UNWIND's input rows give it (rows/unwind.hpp).
struct UnwoundInput;
namespace where_clause {
// The answers of EXISTS patterns' inner candidates (where_clause/exists_candidates.hpp).
class ExistsCandidateMemos;
}  // namespace where_clause

// The value the scalar function family that knows a name gives for a call; nothing when the
// name is not the family's.
using FamilyOutcome = std::optional<std::expected<datatypes::Value, std::string>>;

// The operator of evaluate_binary.
enum class BinaryOperator { kAdd, kSubtract, kMultiply, kDivide, kModulo, kConcat };

// The query parameters by name.
using QueryParams = param::QueryValueMap;
// The interned keys of every property name some node type declares as its id or title alias.
using AliasKeySet = std::unordered_set<storage::InternedKey, storage::InternedKeyHash>;
// An operation of the executor: its result, or the plain message text of its failure.
template <class T>
using Outcome = std::expected<T, std::string>;
// A scan's candidates: borrowed where the type index holds them, or a list of their own.
class ScanCandidates {
 public:
  explicit ScanCandidates(std::span<const std::uint32_t> in_place) : held_(in_place) {}
  explicit ScanCandidates(std::vector<std::uint32_t> owned) : held_(std::move(owned)) {}

  std::span<const std::uint32_t> nodes() const {
    return std::visit([](const auto& held) { return std::span<const std::uint32_t>(held); }, held_);
  }

 private:
  std::variant<std::span<const std::uint32_t>, std::vector<std::uint32_t>> held_;
};
// The rows of one group of an aggregation, in the order the grouping delivered them.
using GroupRows = std::span<const ResultRow* const>;

// How finalize_result converts projected rows.
enum class Conversion {
  kAuto,        // from 4096 rows in parallel, with interrupt checks
  kSequential,  // always on the calling thread, with no checks: cannot fail
};

// The state of one query run (or of one nested run: a CALL subquery, a step of the write
// pipeline): the graph, the parameters, the caller's limits, the per-query caches and the
// warnings and retrieval records collected while clauses run.
//
// Borrows the graph, the parameter map and the cancel flag, which must outlive it; owns the
// rest. The thread that runs the query owns it; during parallel work the query pool's workers
// share it by const reference. Everything they may change is thread-safe: the caches fill at
// most once, the warning and retrieval lists each sit behind their own mutex (never held
// together), the budget counter is atomic. The cancel flag is only read, relaxed.
class CypherExecutor {
 public:
  // A new executor over `graph` with `params` and `deadline`, spending `budget`, which the
  // statement it runs for shares (never null): empty caches and lists, LOAD CSV disabled, no
  // row limit and no cancel flag, lazy results on and parallel work off, and the disk query
  // guard of the graph's storage. Never fails.
  [[nodiscard]] static CypherExecutor with_params(const dir_graph::DirGraph& graph, const QueryParams& params,
                                                  storage::Deadline deadline,
                                                  std::shared_ptr<budget::ExecutionBudget> budget);
  // The same for a run of its own: a budget without a work-unit limit and with the default
  // memory budget, from now.
  [[nodiscard]] static CypherExecutor with_params(const dir_graph::DirGraph& graph, const QueryParams& params,
                                                  storage::Deadline deadline);
  CypherExecutor(const CypherExecutor&) = delete;
  CypherExecutor& operator=(const CypherExecutor&) = delete;
  ~CypherExecutor();

  // The caller's limits, set before the run.
  std::optional<std::uint64_t> row_limit;  // the cap the entry point hands to execute_with_cap
  load_csv::LoadCsvAccess csv_import = load_csv::Disabled{};
  storage::Deadline deadline;
  const dir_graph::DirGraph& graph;
  const QueryParams& params;
  std::shared_ptr<budget::ExecutionBudget> budget;
  const std::atomic<bool>* cancel = nullptr;  // may be null: no cancel flag; set means stop
  bool lazy_results = true;  // allows streaming aggregation and lazy final RETURNs
  bool parallel = false;     // allows the parallel paths of matching and the clauses
  // The instant the clock functions read as "now"; tests put a fixed one in its place.
  std::chrono::system_clock::time_point (*wall_clock)() = [] { return std::chrono::system_clock::now(); };

  // The per-query caches, filled at most once and then only read.
  mutable VectorScoreCaches vector_caches;
  OnceCell<TextBm25Cache> text_cache;
  OnceCell<where_clause::ExistsCandidateMemos> exists_candidates;
  mutable NodeSpatialCache spatial_cache;
  // The alias key set, collected from the graph's two alias maps on first use.
  const AliasKeySet& alias_keys() const;

  // True when `name` is declared as some node type's id or title alias.
  bool property_might_be_alias(std::string_view name) const;

  // --- Expressions, read-only on the row: what cannot be found is Null; malformed requests
  // (a missing parameter, a wrong index kind, an integer overflow ...) fail with their text.
  // One call per nesting level of the tree, each with a small frame. ---
  [[nodiscard]] Outcome<datatypes::Value> evaluate_expression(const ast::Expression& expr,
                                                              const ResultRow& row) const;
  // The three-valued truth of `predicate` on `row`; fails only with an expression's error.
  [[nodiscard]] Outcome<datatypes::Truth> evaluate_predicate_tristate(const ast::Predicate& predicate,
                                                                      const ResultRow& row) const;
  [[nodiscard]] Outcome<datatypes::Value> evaluate_binary(const ast::Expression& left, const ast::Expression& right,
                                                          const ResultRow& row, BinaryOperator op) const;
  // One bound of a slice of a `length`-element list: `fallback` when absent, else an Int64
  // counted from the end when negative and clamped into 0..length.
  [[nodiscard]] Outcome<std::size_t> evaluate_slice_bound(const ast::Expression* bound, const ResultRow& row,
                                                          std::size_t length, std::size_t fallback,
                                                          std::string_view bound_name) const;
  // labels(v)[0] for a node binding v, from the node's type alone; nothing for any other shape.
  std::optional<datatypes::Value> evaluate_labels_zero_fast_path(const ast::Expression& function,
                                                                 const ast::Expression& index,
                                                                 const ResultRow& row) const;
  // `variable.property` on the row; never fails.
  datatypes::Value resolve_property(std::string_view variable, std::string_view property,
                                    const ResultRow& row) const;
  // `(expr).property`: fails only when `expr` does.
  [[nodiscard]] Outcome<datatypes::Value> evaluate_expression_property(const ast::Expression& expr,
                                                                       std::string_view property,
                                                                       const ResultRow& row) const;
  // A date part of a date written as text, or a field of a map written as text; else Null.
  static datatypes::Value string_property(std::string_view text, std::string_view property);
  // [v IN nodes(p) ...] and [v IN rels(p) ...] walking the path binding itself.
  [[nodiscard]] Outcome<datatypes::Value> list_comp_nodes(std::string_view variable, const PathBinding& path,
                                                          const ast::Predicate* filter,
                                                          const ast::Expression* map_expr,
                                                          const ResultRow& row) const;
  [[nodiscard]] Outcome<datatypes::Value> list_comp_relationships(std::string_view variable,
                                                                  const PathBinding& path,
                                                                  const ast::Predicate* filter,
                                                                  const ast::Expression* map_expr,
                                                                  const ResultRow& row) const;

  // COUNT { } for the row.
  [[nodiscard]] Outcome<datatypes::Value> evaluate_count_subquery(const ast::Expression::CountSubquery& subquery,
                                                                  const ResultRow& row) const;
  // EXISTS { } for the row: whether the patterns match consistently with its bindings.
  [[nodiscard]] Outcome<bool> evaluate_exists_subquery(std::span<const ast::Pattern> patterns,
                                                       std::span<const std::size_t> pattern_groups,
                                                       const ast::Predicate* where_clause,
                                                       const ResultRow& row) const;

  // --- Spatial arguments: a node variable or property through the node's cached spatial
  // data, otherwise the value (a Point, or WKT text) ---
  // `expr` as a point or a geometry; `prefer_geometry` takes a bare node's geometry before its
  // location (else its location, then its geometry's centroid). Fails only when evaluating
  // fails; what cannot be used (text that is not WKT, other kinds, no data) gives nothing.
  [[nodiscard]] Outcome<std::optional<ResolvedSpatial>> resolve_spatial(const ast::Expression& expr,
                                                                        const ResultRow& row,
                                                                        bool prefer_geometry) const;
  // `expr` as a geometry the caller owns (a point as a point geometry); nothing for Null and
  // blank text. Fails with the WKT parse error or "expected a WKT string, Point, or spatial
  // node/property".
  [[nodiscard]] Outcome<std::optional<features::spatial::Geometry>> geom_arg(const ast::Expression& expr,
                                                                            const ResultRow& row) const;
  // Computes and caches the spatial data of `node` unless spatial_cache holds its entry.
  void ensure_node_spatial_cached(std::uint32_t node) const;

  // --- Scalar functions: the families are asked in this order; the first that knows the name
  // answers, and a name none knows fails with "Unknown function: {name}" ---
  [[nodiscard]] Outcome<datatypes::Value> evaluate_scalar_function(std::string_view name,
                                                                   std::span<const ast::Expression> args,
                                                                   const ResultRow& row) const;
  FamilyOutcome eval_string_fn(std::string_view name, std::span<const ast::Expression> args,
                               const ResultRow& row) const;
  FamilyOutcome eval_numeric_fn(std::string_view name, std::span<const ast::Expression> args,
                                const ResultRow& row) const;
  FamilyOutcome eval_temporal_fn(std::string_view name, std::span<const ast::Expression> args,
                                 const ResultRow& row) const;
  FamilyOutcome eval_graph_fn(std::string_view name, std::span<const ast::Expression> args,
                              const ResultRow& row) const;
  FamilyOutcome eval_collection_fn(std::string_view name, std::span<const ast::Expression> args,
                                   const ResultRow& row) const;
  FamilyOutcome eval_spatial_fn(std::string_view name, std::span<const ast::Expression> args,
                                const ResultRow& row) const;
  FamilyOutcome eval_timeseries_fn(std::string_view name, std::span<const ast::Expression> args,
                                   const ResultRow& row) const;
  FamilyOutcome eval_vector_fn(std::string_view name, std::span<const ast::Expression> args,
                               const ResultRow& row) const;
  FamilyOutcome eval_utility_fn(std::string_view name, std::span<const ast::Expression> args,
                                const ResultRow& row) const;

  // --- Filtering and constant folding ---
  // The rows of `input` on which `predicate` is true (false and Null drop a row), in their
  // order, with its columns and deferred items. Fails with the first row's evaluation error,
  // or with the timeout or cancel text of the one interrupt check before the rows are judged.
  [[nodiscard]] Outcome<ResultSet> execute_where(const ast::Predicate& predicate, ResultSet input) const;
  // Keeps the rows on which `predicate` is true, in order. A row whose evaluation fails is
  // dropped; the first user-input error among them fails the call after the whole pass (the
  // kept rows stay). A stop text (is_stop_error) fails it at once, leaving some selection of
  // the rows that is of no further use.
  [[nodiscard]] Outcome<void> retain_rows_matching(std::vector<ResultRow>& rows, const ast::Predicate& predicate) const;
  // A new tree in which every row-independent part is computed once: a literal in its place,
  // and an IN over constants as a membership set. A part whose early evaluation fails stays
  // as written, to fail per row. Never fails; the input is not changed.
  ast::Predicate fold_constants_pred(const ast::Predicate& predicate) const;
  ast::Expression fold_constants_expr(const ast::Expression& expr) const;

  // --- The pushdown steps of WHERE ---
  // Drops the rows that the equality and IN conjuncts of `written` (as written, unfolded) rule
  // out through property indexes; the whole predicate still has to be judged afterwards.
  void prefilter_rows_by_index(const ast::Predicate& written, std::vector<ResultRow>& rows) const;
  // When a dedicated filter serves a condition of `folded`, filters `rows` by it and gives
  // what is left of `folded` to judge (borrowed from it; null when nothing is left); nothing
  // when no condition of `folded` is served.
  [[nodiscard]] Outcome<std::optional<const ast::Predicate*>> apply_pushdown_filter(
      const ast::Predicate& folded, std::vector<ResultRow>& rows) const;

  // --- Projection: the three evaluations behind execute_return_retaining, each taking the
  // clause (RETURN * already expanded) and its input, and giving the projected set ---
  // Items without aggregates or windows, row by row (lazily when the clause allows it), then
  // DISTINCT. Each row keeps the projected values of the `retain` names it held, as values
  // outside the columns.
  [[nodiscard]] Outcome<ResultSet> execute_return_projection(const ast::ReturnClause& clause, ResultSet input,
                                                             std::span<const std::string> retain) const;
  // Items of which at least one is a window function: the other items row by row, then the
  // window values; rows keep their order.
  [[nodiscard]] Outcome<ResultSet> execute_return_with_windows(const ast::ReturnClause& clause, ResultSet input) const;
  // Items of which one holds an aggregate: one row per group.
  [[nodiscard]] Outcome<ResultSet> execute_return_with_aggregation(const ast::ReturnClause& clause,
                                                                   ResultSet input) const;
  // execute_return_with_aggregation over the rows `unwind` makes of `input`, without making
  // them all: the items' keys (one at least, none reading the alias) group the input rows that
  // give a value, and each group's rows are made from its input rows' values as it is folded.
  [[nodiscard]] Outcome<ResultSet> execute_unwound_aggregation(const ast::UnwindClause& unwind,
                                                               const ast::ReturnClause& clause, ResultSet input) const;
  // execute_unwound_aggregation from the input rows that give the UNWIND a value and those
  // values, the UNWIND binding them to `alias`.
  [[nodiscard]] Outcome<ResultSet> execute_unwound_groups(const std::string& alias, const ast::ReturnClause& clause,
                                                          UnwoundInput input) const;
  // RETURN ... ORDER BY ... LIMIT k in one pass: the k best rows under the sort keys, kept in a
  // bounded collector, then the items projected for those rows only.
  [[nodiscard]] Outcome<ResultSet> execute_fused_order_by_top_k(std::span<const ast::ReturnItem> items,
                                                                std::span<const ast::FusedSortKey> sort_keys,
                                                                std::uint64_t limit, ResultSet input) const;

  // --- Aggregates over the rows of one group (in delivery order; it may be empty) ---
  // The value of an aggregating item: an aggregate call, or an expression around aggregates.
  [[nodiscard]] Outcome<datatypes::Value> evaluate_aggregate_with_rows(const ast::Expression& expr,
                                                                       GroupRows rows) const;
  // An expression that holds aggregates below a form other than a call, an operator, an index
  // or a slice: rebuilt around its computed children, then evaluated on the first row.
  [[nodiscard]] Outcome<datatypes::Value> evaluate_nested_aggregate(const ast::Expression& expr,
                                                                    GroupRows rows) const;
  // `child` unchanged when it aggregates nothing; else a variable "__nested_agg_{counter}"
  // bound in `substitution` to its value over the group, the counter then advanced.
  [[nodiscard]] Outcome<ast::Expression> bind_aggregate_child(const ast::Expression& child, GroupRows rows,
                                                              ResultRow& substitution, std::size_t& counter) const;

  // --- Counting pattern matches without building rows ---
  // The matches of a node-relationship-node pattern from its end that `bindings` binds (with
  // `distinct`, the distinct nodes at the other end): from the storage's relationship counts
  // when only types and a label constrain the peer, else by a walk of the anchor's
  // relationships. Nothing when the shape is not served: not three elements, a hop range or a
  // relationship property map, both ends bound or neither. Fails with the storage's or the
  // walk's interrupt text.
  [[nodiscard]] Outcome<std::optional<std::uint64_t>> count_simple_pattern_from_bound(
      std::span<const std::pair<std::string, std::uint32_t>> bindings,
      std::span<const core::pattern_matching::PatternElement> elements, bool distinct) const;
  // The two-hop paths of a five-element pattern from `anchor` standing for its first node (its
  // last when `anchor_last`), never using one relationship for both hops; an either-way hop
  // walks both directions, a self-loop once; labels and relationship filters are tested.
  // Fails with the interrupt texts, and with "FusedMatchReturnAggregate: unsupported two-hop
  // pattern" for what the walk does not test (a hop range, a relationship property map, a
  // property map past the anchor, a repeated variable).
  [[nodiscard]] Outcome<std::int64_t> count_two_hop_from_anchor(
      std::span<const core::pattern_matching::PatternElement> elements, std::uint32_t anchor,
      bool anchor_last) const;
  // One of the planner's eight count clauses, from graph-wide counters and cached counts, after
  // charging its figure to the budget; the budget's refusal, or the storage's error, fails it.
  [[nodiscard]] Outcome<ResultSet> execute_fused_count_clause(const ast::Clause& clause) const;
  // MATCH p RETURN g..., count(*) counted per group node or property group straight from the
  // graph, with the ORDER BY count LIMIT k the planner folded in; the input rows are discarded.
  [[nodiscard]] Outcome<ResultSet> execute_fused_match_return_aggregate(const ast::FusedMatchReturnAggregate& clause,
                                                                        ResultSet input) const;

  // MATCH of a path of fixed hops [WHERE a <> b ...] RETURN g.p ..., count(*), count(DISTINCT v)
  // counted path by path from each group node (match_clause/path_aggregate.cpp), in parallel
  // chunks of group nodes where the executor may; rows of groups with a path only, the input
  // rows discarded. Fails with the interrupt texts and the work budget's refusal.
  [[nodiscard]] Outcome<ResultSet> execute_fused_path_aggregate(const ast::FusedPathAggregate& clause) const;

  // MATCH p WITH g, count(...) counted per candidate group node without building the matched
  // rows (from the storage's peer counts or one walk of a relationship type where the shape
  // allows), then the WITH's WHERE; the input rows are not read. Rows of nonzero counts only.
  [[nodiscard]] Outcome<ResultSet> execute_fused_match_with_aggregate(const ast::FusedMatchWithAggregate& clause,
                                                                      ResultSet input) const;
  // The candidates of a scanned node pattern: the pattern engine's nodes for it (labels,
  // inline properties and indexes applied), under a storage query scope of its own; a lone
  // plain label's list borrowed where the type index holds it in one piece.
  [[nodiscard]] Outcome<ScanCandidates> fused_scan_candidates(const core::pattern_matching::NodePattern& node) const;
  // MATCH (n ...) [WHERE ...] RETURN keys, aggregates grouped straight from the candidates'
  // columns, in parallel chunks for large candidate sets; groups in first-seen order, each
  // bound to its first node; then HAVING and DISTINCT. The first pattern's first element is
  // the scanned node; `where_predicate` may be null.
  [[nodiscard]] Outcome<ResultSet> execute_fused_node_scan_aggregate(std::span<const ast::Pattern> patterns,
                                                                     const ast::Predicate* where_predicate,
                                                                     const ast::ReturnClause& return_clause) const;
  // MATCH (n ...) [WHERE ...] RETURN ... ORDER BY ... LIMIT k over the candidates in a heap of
  // at most k entries (the clause's `limit`); equal keys keep candidate order.
  [[nodiscard]] Outcome<ResultSet> execute_fused_node_scan_top_k(const ast::FusedNodeScanTopK& clause) const;

  // --- Interrupts ---
  InterruptContext interrupt_context() const { return {deadline, cancel}; }
  // At a position that is a multiple of 4096 (0 included): the timeout text past the deadline,
  // else "Query cancelled" when the cancel flag is set. Any other position succeeds without
  // reading the clock. Takes no lock.
  [[nodiscard]] Outcome<void> check_interrupt_periodic(std::uint64_t position) const {
    if (position % kInterruptCheckStride != 0) return {};
    return check_interrupt(interrupt_context());
  }

  // --- The query run ---
  // Runs the query from an empty set, cuts the rows to `cap`, finalises them and attaches the
  // cap, the profile (under PROFILE) and the collected warnings and retrieval records. A
  // failure gives only its text; the warnings collected so far stay in the executor.
  [[nodiscard]] Outcome<CypherResult> execute_with_cap(const ast::CypherQuery& query,
                                                       std::optional<std::uint64_t> cap) const;
  // Runs the query's clauses in order over `start`, appending one entry per clause to
  // `profile` (may be null) under PROFILE; the last set, or the first failure's text.
  [[nodiscard]] Outcome<ResultSet> execute_clauses_profiled(const ast::CypherQuery& query, ResultSet start,
                                                            std::vector<ClauseStats>* profile) const;
  // The final result of `set`: its columns and one value per column in every row, moved out
  // of the rows. Only the parallel conversion of kAuto (4096 rows or more) can fail, with an
  // interrupt text. Diagnostics, profile and mutation counters are left absent.
  [[nodiscard]] Outcome<CypherResult> finalize_result(ResultSet set, Conversion conversion = Conversion::kAuto) const;

  // --- The operations the clause loop hands clauses to ---
  // Runs one clause over `input` by its kind: the clause loop's and the write pipeline's one
  // entry for every clause they do not run themselves. Refuses the writing clauses and a LOAD
  // CSV, which have drivers of their own.
  [[nodiscard]] Outcome<ResultSet> execute_single_clause(const ast::Clause& clause, ResultSet input) const;
  // ORDER BY: every row's keys computed once (a failing key reads as Null; a stop text fails
  // the clause), then a stable sort; columns and deferred items unchanged.
  [[nodiscard]] Outcome<ResultSet> execute_order_by(const ast::OrderByClause& clause, ResultSet input) const;
  // SKIP and LIMIT: `count`, evaluated against an empty row, must be an Int64 of at least 0.
  [[nodiscard]] Outcome<ResultSet> execute_skip(const ast::SkipClause& clause, ResultSet input) const;
  [[nodiscard]] Outcome<ResultSet> execute_limit(const ast::LimitClause& clause, ResultSet input) const;
  // UNWIND: each row once per element of its list (or of a list written as text), in order;
  // a Null or an empty list gives no row, any other value one row.
  [[nodiscard]] Outcome<ResultSet> execute_unwind(const ast::UnwindClause& clause, ResultSet input) const;
  // UNION, INTERSECT or EXCEPT of `input` with the clause's query, run on this executor.
  [[nodiscard]] Outcome<ResultSet> execute_set_operation(const ast::UnionClause& clause, ResultSet input) const;
  // CALL of a procedure (call_clause.hpp): it runs once, whatever `input` holds (no rows
  // included), and its rows, under the YIELD names (alias, else column) in YIELD order, replace
  // `input`; only cluster reads it. Fails with the first failing step's text: the stop texts,
  // the unknown-procedure and does-not-yield texts (the name as written), a parameter's
  // evaluation error, a parameter or scope refusal, the whole-graph guard, the runner's own
  // error, or a result over budget.
  [[nodiscard]] Outcome<ResultSet> execute_call(const ast::CallClause& clause, ResultSet input) const;
  // OPTIONAL MATCH ... WITH keys, count(...) without a row per match: each input row's
  // matches counted, the rows grouped by the WITH's keys in order of first appearance, one row
  // per group, then the WITH's WHERE. A row without a match counts once for count(*) and zero
  // for a count of a pattern variable.
  [[nodiscard]] Outcome<ResultSet> execute_fused_optional_match_aggregate(
      const ast::FusedOptionalMatchAggregate& clause, ResultSet input) const;
  // The containers of one type that spatially hold the probes of another, through an R-tree of
  // the containers' geometries: one row per (container, probe) pair the exact test accepts and
  // the remainder keeps, in probe order; no columns. The input rows are not read.
  [[nodiscard]] Outcome<ResultSet> execute_spatial_join(const ast::SpatialJoin& join) const;
  // A RETURN or WITH (given as a RETURN) over `input`: RETURN * expanded from the first row,
  // then window projection, grouped aggregation or plain projection, then HAVING. Plain
  // projection keeps the projected values of the `retain` names (those a following ORDER BY
  // reads) beside the columns. Fails with the first evaluation error of any row.
  [[nodiscard]] Outcome<ResultSet> execute_return_retaining(const ast::ReturnClause& clause, ResultSet input,
                                                            std::span<const std::string> retain) const;
  // A MATCH, filtering its matches by `pushed_filter` (may be null) while matching.
  [[nodiscard]] Outcome<ResultSet> execute_match(const ast::MatchClause& clause, ResultSet input,
                                                 const ast::Predicate* pushed_filter) const;
  // An OPTIONAL MATCH: every input row extended by each match that agrees with it and passes
  // the clause's WHERE, or kept once with the clause's new variables Null.
  [[nodiscard]] Outcome<ResultSet> execute_optional_match(const ast::MatchClause& clause, ResultSet input) const;
  // CALL { } importing `import` from each input row, with `scope` the names introduced
  // before it; `starts_query` when the input is the start of its query.
  [[nodiscard]] Outcome<ResultSet> execute_call_subquery(std::span<const std::string> import,
                                                         const ast::CypherQuery& body, ResultSet input,
                                                         const planner::NameSet& scope, bool starts_query) const;

  // --- The clause loop's shortcuts: each declines (nothing) when the query's shape is not
  // its own, leaving everything as it was ---
  // A leading MATCH and its top-k retrieval clause over no input, served through the vector or
  // text stores.
  [[nodiscard]] Outcome<std::optional<ResultSet>> try_retrieval_entry(const ast::MatchClause& match,
                                                                      const ast::Clause& top_k) const;
  // The filter a leading one-pattern MATCH takes over from the WHERE right after it.
  std::optional<ast::Predicate> fused_where_filter(const ast::WhereClause& where) const;
  // The aggregating RETURN or WITH at `position` over `input` without keeping groups' rows.
  // When it serves, `input` is consumed, and a following ORDER BY and LIMIT it folded in are
  // marked in `done`.
  [[nodiscard]] Outcome<std::optional<ResultSet>> try_streaming_aggregation(const ast::CypherQuery& query,
                                                                            std::size_t position, ResultSet& input,
                                                                            std::vector<bool>& done) const;
  // A query whose first clause is LOAD CSV: the rest run once per batch of the file's rows.
  [[nodiscard]] Outcome<ResultSet> execute_load_csv_batches(const ast::CypherQuery& query,
                                                            std::vector<ClauseStats>* profile) const;

  // --- The vector and text retrieval paths of the fused top-k clauses: each declines
  // (nothing) when it cannot serve the shape, and the clause runs the generic top-k ---
  // The candidates of a MATCH of one pattern of one typed node: that type's nodes.
  [[nodiscard]] Outcome<std::optional<RetrievalPopulation>> plain_retrieval_population(
      const ast::MatchClause& match) const;
  // The row-independent arguments of the vector_score call `score`, evaluated against `sample`.
  [[nodiscard]] Outcome<std::optional<ConstantVectorArgs>> constant_vector_args(const ast::Expression& score,
                                                                                const ResultRow& sample) const;
  // The `limit` best candidates scored exactly over the embedding store.
  [[nodiscard]] Outcome<std::optional<ResultSet>> try_exact_vector_entry(const ConstantVectorArgs& args,
                                                                         const ast::Expression& score,
                                                                         std::uint64_t limit,
                                                                         const RetrievalPopulation& population,
                                                                         std::span<const ast::ReturnItem> items,
                                                                         std::uint64_t score_item) const;
  // The `limit` best candidates through the vector index; `diagnostics` receives how the
  // attempt went, served or declined.
  [[nodiscard]] Outcome<std::optional<ResultSet>> try_hnsw_fused_top_k(
      const ast::Expression& score, bool descending, std::uint64_t limit,
      std::optional<RetrievalDiagnostics>& diagnostics, const RetrievalPopulation& population,
      std::span<const ast::ReturnItem> items, std::uint64_t score_item) const;
  // The `limit` best candidates through a text index; records its own diagnostics.
  [[nodiscard]] Outcome<std::optional<ResultSet>> try_text_index_fused_top_k(
      const ast::Expression& score, bool descending, std::uint64_t limit,
      std::optional<RetrievalDiagnostics>& diagnostics, const RetrievalPopulation& population,
      std::span<const ast::ReturnItem> items, std::uint64_t score_item) const;
  // The retrieval policy a vector_score call with arguments `args` (at least three) asks for;
  // nothing when none can be told, which ends the recording for that clause.
  [[nodiscard]] Outcome<std::optional<std::string>> requested_retrieval_policy(
      std::span<const ast::Expression> args) const;

  // --- Warnings and retrieval records of the run ---
  // Lists `text` once; its first occurrence is printed to standard error as "\twarning: {}".
  void warn(std::string_view text) const;
  // Lists `record` unless an equal one is listed.
  void record_retrieval(RetrievalDiagnostics record) const;
  // Lists the retrieval records and warnings of a nested run's result that are not listed yet.
  void absorb_diagnostics(const CypherResult& nested) const;
  // Takes `other`'s records and warnings out of its lists and lists those not listed here.
  void absorb_warnings(const CypherExecutor& other) const;
  // Moves the lists (leaving them empty) into `result`'s diagnostics, made when missing and
  // something is to be added; retrieval records already there are skipped.
  void attach_runtime_diagnostics(CypherResult& result) const;
  // Copies of the lists, in order of first occurrence.
  std::vector<std::string> warnings() const;
  std::vector<RetrievalDiagnostics> retrieval() const;

 private:
  CypherExecutor(const dir_graph::DirGraph& graph, const QueryParams& params, storage::Deadline deadline,
                 std::shared_ptr<budget::ExecutionBudget> budget);

  OnceCell<AliasKeySet> alias_keys_;
  // guarded by warnings_mutex_
  mutable std::mutex warnings_mutex_;
  mutable std::vector<std::string> warnings_;
  // guarded by retrieval_mutex_
  mutable std::mutex retrieval_mutex_;
  mutable std::vector<RetrievalDiagnostics> retrieval_;

  std::optional<storage::disk::DiskQueryGuard> disk_guard_;  // none for other storages
};

// How many alias key sets this process has built: a probe for tests of the once-only build.
std::uint64_t alias_key_set_builds();
// How many times this process took the clause loop's streaming aggregation, and ran the
// clauses after a LOAD CSV on one batch: probes for tests of the loop's shortcuts.
std::uint64_t streaming_aggregations_served();
std::uint64_t load_csv_batch_runs();
// How many times this process answered a fused path aggregate: a probe for tests of its road.
std::uint64_t fused_path_aggregates_served();

// Adds each entry of `batch` into the entry of `accumulated` at the same position (rows in,
// rows out and time; the accumulated name stays) and appends the entries past its end.
void merge_profile(std::vector<ClauseStats>& accumulated, std::span<const ClauseStats> batch);

}  // namespace ombrel::graph::languages::cypher::executor
