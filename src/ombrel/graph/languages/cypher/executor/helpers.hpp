#pragma once
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/simplification.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"

// The small routines the executor runs per row or per clause: element access on values, the
// hand-over of bindings and columns between grouped rows, subqueries and the clauses around
// them, and the row-limit stamp of a finished result. None of them fails: what does not apply
// gives Null or nothing. Each works on values its caller owns.
namespace ombrel::graph::languages::cypher::executor {

class CypherExecutor;

// --- Element access ---
// The value under `key` of a Map, or the property `key` of a Node or Relationship value
// ("id", "title" and "type" among a node's, "type" a relationship's type); Null otherwise.
datatypes::Value map_subscript(const datatypes::Value& value, std::string_view key);
// Element `index` of a List, counted from the end when negative; a String is read as a list
// literal first. Null out of range and for every other kind.
datatypes::Value index_into_value(const datatypes::Value& value, std::int64_t index);
// The longitude of a Point for "x", "lon", "lng", "long", "longitude"; its latitude for "y",
// "lat", "latitude"; Null for any other name or value.
datatypes::Value point_field(const datatypes::Value& value, std::string_view name);
// The value of `key` in map-shaped text such as "{name: 'Ann', age: 3}", each side read as a
// scalar token (a quoted or bare key matches alike); nothing when the text is not map-shaped,
// or an entry before the match has no top-level colon.
std::optional<datatypes::Value> extract_map_field(std::string_view text, std::string_view key);

// --- Rows and groups ---
// Copies into `to` the node, relationship and path binding of each of `names` that `from`
// holds; projected values are not carried.
void carry_group_bindings(const planner::NameSet& names, const ResultRow& from, ResultRow& to);
// For each aggregating item whose column name differs from its expression text, gives every
// row that holds the column but not the text a copy of the value under the text, so that a
// later reference to the aggregate by its text finds it.
void augment_rows_with_aggregate_keys(std::span<ResultRow> rows, std::span<const ast::ReturnItem> items);
// Binds the i-th of `columns` to the i-th of `values` in `row`'s projected values, for the
// positions both hold; a name already bound gets the new value.
void splice_subquery_columns(ResultRow& row, std::span<const datatypes::Value> values,
                             std::span<const std::string> columns);
// The variables the sort keys of an ORDER BY right after `position` read, in order of first
// reference (an item's own names in byte order); empty when no ORDER BY follows.
std::vector<std::string> order_by_scope_after(std::span<const ast::Clause> clauses, std::size_t position);
// One row binding `name` to Int64 `count`, with the single column `name`.
ResultSet single_count_result(std::string_view name, std::int64_t count);
// The running minimum or maximum after `candidate`: the candidate when nothing runs yet, and
// when it compares to the running value as `wanted` under the total order (less for min,
// greater for max); ties keep the earlier value and a Null candidate changes nothing.
std::optional<datatypes::Value> fold_extremum(std::optional<datatypes::Value> running,
                                              const datatypes::Value& candidate, std::weak_ordering wanted);

// --- Result stamping ---
// The row cap applied to a result: the cap, and the row count before it when it cut rows.
struct RowLimitStamp {
  std::optional<std::uint64_t> truncated_from;
  std::uint64_t limit = 0;
};
// Cuts `set` to its first `cap` rows; the stamp of the cap (with the former row count when
// rows were cut), none without a cap.
std::optional<RowLimitStamp> apply_row_cap(ResultSet& set, std::optional<std::uint64_t> cap);
// The truncation warning of a result cut to `limit` of `total` rows.
std::string row_limit_warning(std::uint64_t limit, std::uint64_t total);
// Records `stamp` in `result`'s diagnostics (made when missing); when rows were cut, also
// lists the truncation warning and prints it to standard error as "warning: {}". Nothing
// without a stamp.
void stamp_row_limit(CypherResult& result, const std::optional<RowLimitStamp>& stamp);

// --- CALL parameters ---
// The evaluated parameters of a CALL: key to value, keys in the order first written.
using CallParams = Bindings<datatypes::Value>;

// Evaluates each (key, expression) pair in written order against an empty row, so that query
// parameters, literals and functions are available but no variable is bound; a later equal key
// replaces the earlier value in place. Fails with the first evaluation error, unchanged.
[[nodiscard]] std::expected<CallParams, std::string> extract_call_params(
    const CypherExecutor& executor, std::span<const std::pair<std::string, ast::Expression>> parameters);

// The readers of one parameter. A value of a kind a reader does not take counts as absent.
// A copy of a String.
std::optional<std::string> call_param_string(const CallParams& params, std::string_view key);
std::optional<std::string> call_param_opt_string(const CallParams& params, std::string_view key);
// A Float64, or an Int64 converted; `fallback` otherwise.
double call_param_f64(const CallParams& params, std::string_view key, double fallback);
// An Int64 (a negative one as 0), or a Float64 truncated toward zero with negatives and NaN as
// 0 and values from 2^64 up as 2^64 - 1; `fallback` otherwise.
std::uint64_t call_param_usize(const CallParams& params, std::string_view key, std::uint64_t fallback);
// An Int64, a negative one as 0; absent for every other kind.
std::optional<std::uint64_t> call_param_opt_usize(const CallParams& params, std::string_view key);
// The String elements of a List (others skipped; none at all is absent). A non-empty String
// that starts with "[" is read as a list literal: absent when that reads no element, else its
// String elements (possibly none); any other String is a one-element list.
std::optional<std::vector<std::string>> call_param_string_list(const CallParams& params, std::string_view key);
// As call_param_string_list, except that every String is a one-element list as it stands.
std::optional<std::vector<std::string>> string_list_param(const CallParams& params, std::string_view key);

// The output name of `column`: the alias, else the column name, of the first YIELD item that
// names exactly that column; absent when no item does. Borrows from `yield_items`.
std::optional<std::string_view> yield_alias(std::span<const ast::YieldItem> yield_items, std::string_view column);

}  // namespace ombrel::graph::languages::cypher::executor
