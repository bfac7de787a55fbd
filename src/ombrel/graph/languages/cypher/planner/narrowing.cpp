/*
 * Rewrites the top-level clause list of a query so that the clauses producing rows learn how few
 * of them are needed. Small shape tests answer with a count, a position, a variable or a slot to
 * fill, and a pass edits the query only when its test succeeds; an unrecognised shape stays as it
 * was. The passes share no state but the query itself. Two of them change the list, one by
 * swapping SKIP and LIMIT and one by erasing a LIMIT, while the other three only set a field.
 * Neighbouring positions decide most matches, so moving a clause can hide a shape from a later
 * pass.
 */
#include "ombrel/graph/languages/cypher/planner/narrowing.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "ombrel/graph/languages/cypher/planner/simplification.hpp"
#include "ombrel/graph/languages/cypher/planner/fusion/fusion_guards.hpp"

namespace ombrel::graph::languages::cypher::planner {

namespace {

using ast::Expression;
using E = ast::Expression;
namespace pm = core::pattern_matching;

using fusion::is_aggregate_item;
// A star reads variables without naming them, so a clause holding one cannot prove that a variable
// is unused.
bool is_star_item(const ast::ReturnItem& item) { return std::holds_alternative<E::Star>(item.expression.kind); }

// The count of a SKIP or LIMIT whose expression is an Int64 literal of at least `least`.
std::optional<std::uint64_t> literal_count(const Expression& count, std::int64_t least) {
  // A parameter or a computed count is not a literal and gives none. The callers pass a `least` of
  // 0 or 1, so the cast to unsigned below never sees a negative number.
  const auto* literal = std::get_if<E::Literal>(&count.kind);
  if (literal == nullptr || !literal->value.is(datatypes::Kind::Int64) || literal->value.as_int64() < least) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(literal->value.as_int64());
}

// The value of a LIMIT clause whose count is an Int64 literal of at least 1.
std::optional<std::uint64_t> literal_limit(const ast::Clause& clause) {
  const auto* limit = std::get_if<ast::LimitClause>(&clause.form);
  // LIMIT 0 gives none, so the passes here leave such a clause alone.
  return limit == nullptr ? std::nullopt : literal_count(limit->count, 1);
}

// The value of a SKIP clause whose count is a non-negative Int64 literal.
std::optional<std::uint64_t> literal_skip(const ast::Clause& clause) {
  const auto* skip = std::get_if<ast::SkipClause>(&clause.form);
  return skip == nullptr ? std::nullopt : literal_count(skip->count, 0);
}

// An index past the end answers false, which lets callers probe i + 1 or i + 2 without a size
// check of their own.
template <class T>
bool holds(std::span<const ast::Clause> clauses, std::size_t i) {
  return i < clauses.size() && std::holds_alternative<T>(clauses[i].form);
}

// ---- LIMIT into the MATCH ----

// A RETURN that yields one row per row it reads.
bool projects_row_by_row(const ast::ReturnClause& ret) {
  // A limit may only cut the input early if no output row depends on the rows cut off. DISTINCT
  // can merge rows, an aggregate folds many into one, and a window function can look at its
  // neighbours.
  return !ret.distinct && std::ranges::none_of(ret.items, is_aggregate_item) &&
         std::ranges::none_of(ret.items, [](const ast::ReturnItem& item) {
           return std::holds_alternative<E::WindowFunction>(item.expression.kind);
         });
}

bool is_single_node(const ast::Pattern& pattern) {
  return pattern.elements.size() == 1 && std::holds_alternative<pm::NodePattern>(pattern.elements.front());
}

// One pattern of any length qualifies. Several comma-separated patterns qualify only if each is a
// lone node and no WHERE clause follows; a clause without patterns is refused.
bool limit_fits_patterns(const ast::MatchClause& match, bool with_where) {
  if (match.patterns.size() == 1) return true;
  return !with_where && match.patterns.size() > 1 && std::ranges::all_of(match.patterns, is_single_node);
}

bool is_any_match(const ast::Clause& clause) {
  return std::holds_alternative<ast::MatchClause>(clause.form) ||
         std::holds_alternative<ast::OptionalMatchClause>(clause.form);
}

// The position of the LIMIT that the query's first-clause MATCH can take over; none when the
// query does not have that shape.
std::optional<std::size_t> match_limit_position(std::span<const ast::Clause> clauses) {
  // Three clauses are the least that can match: MATCH, RETURN, LIMIT. This check also keeps
  // `ret_at + 1` in range below when there is no WHERE.
  if (clauses.size() < 3 || !holds<ast::MatchClause>(clauses, 0)) return std::nullopt;
  if (std::ranges::any_of(clauses.subspan(1), is_any_match)) return std::nullopt;
  // With a WHERE clause the shape is MATCH, WHERE, RETURN, LIMIT, and the LIMIT sits at position 3
  // instead of 2. An ORDER BY or SKIP in between makes the literal_limit test fail, as the first n
  // matches need not be the n rows wanted.
  const bool with_where = clauses.size() >= 4 && holds<ast::WhereClause>(clauses, 1) &&
                          holds<ast::ReturnClause>(clauses, 2) && holds<ast::LimitClause>(clauses, 3);
  const std::size_t ret_at = with_where ? 2 : 1;
  if (!holds<ast::ReturnClause>(clauses, ret_at) || !literal_limit(clauses[ret_at + 1])) return std::nullopt;
  if (!projects_row_by_row(std::get<ast::ReturnClause>(clauses[ret_at].form))) return std::nullopt;
  if (!limit_fits_patterns(std::get<ast::MatchClause>(clauses[0].form), with_where)) return std::nullopt;
  return ret_at + 1;
}

// ---- LIMIT into a grouping ----

bool groups(std::span<const ast::ReturnItem> items) {
  // Needs both a grouping key and an aggregate: `n.city, count(*)` groups, while `count(*)` alone
  // gives a single row and `n.city` alone has nothing to aggregate.
  return std::ranges::any_of(items, is_aggregate_item) && !std::ranges::all_of(items, is_aggregate_item);
}

// Null means that the clause cannot take the hint. DISTINCT, HAVING or the WHERE of a WITH may
// drop groups after they are built, so stopping at n groups could leave fewer than n rows. The
// pointer leads into the clause and is valid only while the clause list is unchanged.
std::optional<std::uint64_t>* group_limit_slot(ast::Clause& clause) {
  if (auto* ret = std::get_if<ast::ReturnClause>(&clause.form)) {
    if (!ret->distinct && !ret->having && groups(ret->items)) return &ret->group_limit_hint;
  } else if (auto* with = std::get_if<ast::WithClause>(&clause.form)) {
    if (!with->distinct && !with->where_clause && groups(with->items)) return &with->group_limit_hint;
  }
  return nullptr;
}

// ---- DISTINCT into the MATCH ----

// The variable of a bare variable or a property access of one.
std::optional<std::string> node_variable_of(const Expression& expr) {
  if (const auto* variable = std::get_if<E::Variable>(&expr.kind)) return variable->name;
  if (const auto* access = std::get_if<E::PropertyAccess>(&expr.kind)) return access->variable;
  return std::nullopt;
}

// The one variable every item names; none when items name none, several or other things.
template <class Of>
std::optional<std::string> single_variable(std::span<const ast::ReturnItem> items, Of variable_of) {
  std::optional<std::string> found;
  for (const ast::ReturnItem& item : items) {
    std::optional<std::string> v = variable_of(item.expression);
    // One item that names no variable, or a second name, spoils the whole list: `n.a, n.b` gives
    // n, `n.a, m.b` gives none. An empty list gives none too.
    if (!v || (found && *found != *v)) return std::nullopt;
    found = std::move(v);
  }
  return found;
}

// The variable of an aggregate that rows repeating one node do not change: count or collect
// with DISTINCT, min or max, of v or v.p.
std::optional<std::string> per_node_aggregate_variable(const Expression& expr) {
  const auto* call = std::get_if<E::FunctionCall>(&expr.kind);
  if (call == nullptr || call->args.size() != 1) return std::nullopt;
  // A plain count or a sum changes when a node comes back on a second row, so it must not be added
  // here. The names are compared exactly, in lower case.
  const bool per_node = ((call->name == "count" || call->name == "collect") && call->distinct) ||
                        call->name == "min" || call->name == "max";
  if (!per_node) return std::nullopt;
  return node_variable_of(call->args.front());
}

// The flag in the hint tells the two cases apart: false for a DISTINCT projection, true for
// aggregates. `DISTINCT n.name` gives (n, false); `count(DISTINCT n), min(n.age)` gives (n, true);
// `n.city, count(DISTINCT n)` gives none, because the first item is not an aggregate call.
std::optional<ast::DistinctNodeHint> distinct_hint_of(const ast::ReturnClause& ret) {
  if (ret.distinct && std::ranges::none_of(ret.items, is_aggregate_item)) {
    if (auto v = single_variable(ret.items, node_variable_of)) return ast::DistinctNodeHint{*v, false};
  }
  if (auto v = single_variable(ret.items, per_node_aggregate_variable)) return ast::DistinctNodeHint{*v, true};
  return std::nullopt;
}

// Looks at node elements only, so a variable bound to a relationship or by an earlier clause gets
// no hint.
bool has_node_variable(const ast::Pattern& pattern, const std::string& name) {
  return std::ranges::any_of(pattern.elements, [&](const pm::PatternElement& element) {
    const auto* node = std::get_if<pm::NodePattern>(&element);
    return node != nullptr && node->variable == name;
  });
}

void push_distinct(ast::MatchClause& match, const ast::ReturnClause& ret) {
  std::optional<ast::DistinctNodeHint> hint = distinct_hint_of(ret);
  if (!hint || match.patterns.size() != 1 || !has_node_variable(match.patterns.front(), hint->var)) return;
  match.distinct_node_hint = std::move(*hint);
}

// ---- UNWIND ----

// The clauses after an UNWIND whose variables the walkers report in full.
bool reports_its_reads(const ast::Clause& clause) {
  if (const auto* ret = std::get_if<ast::ReturnClause>(&clause.form)) return std::ranges::none_of(ret->items, is_star_item);
  if (const auto* with = std::get_if<ast::WithClause>(&clause.form)) return std::ranges::none_of(with->items, is_star_item);
  return std::visit(
      [](const auto& form) {
        using T = std::decay_t<decltype(form)>;
        // This is a list of admitted clauses: a clause type not named here makes
        // source_is_dead_after answer false, which keeps the source. Add a type only if
        // collect_clause_variables reports what it reads.
        return std::is_same_v<T, ast::MatchClause> || std::is_same_v<T, ast::OptionalMatchClause> ||
               std::is_same_v<T, ast::WhereClause> || std::is_same_v<T, ast::OrderByClause> ||
               std::is_same_v<T, ast::SkipClause> || std::is_same_v<T, ast::LimitClause> ||
               std::is_same_v<T, ast::UnwindClause> || std::is_same_v<T, ast::CallSubquery>;
      },
      clause.form);
}

// With no later clauses the source counts as dead, since nothing is left to read it.
bool source_is_dead_after(std::span<const ast::Clause> later, const std::string& source) {
  if (!std::ranges::all_of(later, reports_its_reads)) return false;
  NameSet names;
  for (const ast::Clause& clause : later) collect_clause_variables(clause, names);
  return !names.contains(source);
}

}  // namespace

void pass_narrow_unwind_source(ast::CypherQuery& query, const PlannerContext&) {
  const std::span<const ast::Clause> clauses = query.clauses;
  for (std::size_t i = 0; i < query.clauses.size(); ++i) {
    auto* unwind = std::get_if<ast::UnwindClause>(&query.clauses[i].form);
    if (unwind == nullptr) continue;
    const auto* source = std::get_if<E::Variable>(&unwind->expression.kind);
    // When the alias has the source's own name, later uses of that name mean the element, so the
    // test by name could not tell the two apart.
    if (source == nullptr || source->name == unwind->alias) continue;
    if (source_is_dead_after(clauses.subspan(i + 1), source->name)) unwind->consume_source = true;
  }
}

void pass_widen_limit_over_skip(ast::CypherQuery& query, const PlannerContext&) {
  std::vector<ast::Clause>& clauses = query.clauses;
  // SKIP 10, LIMIT 5 becomes LIMIT 15, SKIP 10, and rows 11 to 15 still come out. A second run
  // changes nothing, because the clause after ORDER BY is then a LIMIT and literal_skip gives
  // none.
  for (std::size_t i = 0; i + 2 < clauses.size(); ++i) {
    if (!holds<ast::OrderByClause>(clauses, i)) continue;
    const std::optional<std::uint64_t> skip = literal_skip(clauses[i + 1]);
    const std::optional<std::uint64_t> limit = literal_limit(clauses[i + 2]);
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Compares by subtraction, so the sum cannot pass the Int64 range that the new literal must
    // fit. `*limit` is itself at most `kLargest`, so the subtraction does not wrap.
    if (!skip || !limit || *skip > kLargest - *limit) continue;
    auto& widened = std::get<ast::LimitClause>(clauses[i + 2].form);
    widened.count = Expression{E::Literal{datatypes::Value::int64(static_cast<std::int64_t>(*skip + *limit))}};
    std::swap(clauses[i + 1], clauses[i + 2]);
  }
}

void pass_push_limit_into_match(ast::CypherQuery& query, const PlannerContext&) {
  std::vector<ast::Clause>& clauses = query.clauses;
  // Each round erases one clause, so the loop ends. It repeats because a second LIMIT moves up
  // into the erased one's place: LIMIT 3, LIMIT 10 leaves a hint of 3.
  while (const std::optional<std::size_t> at = match_limit_position(clauses)) {
    const std::uint64_t n = *literal_limit(clauses[*at]);
    auto& match = std::get<ast::MatchClause>(clauses[0].form);
    // A second LIMIT taken over must not lift the first one's bound.
    match.limit_hint = match.limit_hint ? std::min(*match.limit_hint, n) : n;
    // From here on the hint is the only thing in the query that carries this bound.
    clauses.erase(clauses.begin() + static_cast<std::ptrdiff_t>(*at));
  }
}

void pass_push_limit_into_aggregate(ast::CypherQuery& query, const PlannerContext&) {
  std::vector<ast::Clause>& clauses = query.clauses;
  for (std::size_t i = 1; i < clauses.size(); ++i) {
    const std::optional<std::uint64_t> n = literal_limit(clauses[i]);
    if (!n) continue;
    // The LIMIT must directly follow the grouping; with an ORDER BY in between, the previous
    // clause offers no slot and no group may be left out.
    if (std::optional<std::uint64_t>* slot = group_limit_slot(clauses[i - 1])) *slot = *n;
  }
}

void pass_push_distinct_into_match(ast::CypherQuery& query, const PlannerContext&) {
  std::vector<ast::Clause>& clauses = query.clauses;
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    auto* match = std::get_if<ast::MatchClause>(&clauses[i].form);
    if (match == nullptr) continue;
    // Steps over one WHERE clause to find the RETURN. With other clauses in between, such as a
    // WITH, no hint is set.
    const std::size_t ret_at = holds<ast::WhereClause>(clauses, i + 1) ? i + 2 : i + 1;
    if (const auto* ret = ret_at < clauses.size() ? std::get_if<ast::ReturnClause>(&clauses[ret_at].form) : nullptr) {
      push_distinct(*match, *ret);
    }
  }
}

}  // namespace ombrel::graph::languages::cypher::planner
