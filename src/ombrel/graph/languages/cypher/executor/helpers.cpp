/*
 * Looks things up inside values and does the bookkeeping on rows, finished results and CALL
 * parameters. The functions keep no state between calls: they read their arguments and either give
 * back a value or write into the row, result set or result passed by reference. Two sequences tie
 * them together: apply_row_cap cuts the rows and yields the stamp that stamp_row_limit records,
 * and extract_call_params builds the map that the parameter readers query by key.
 */
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "common/text/utf8.hpp"
#include "ombrel/datatypes/value_order.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_text_parsing.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using datatypes::Value;

constexpr std::string_view kLongitudeNames[] = {"x", "lon", "lng", "long", "longitude"};
constexpr std::string_view kLatitudeNames[] = {"y", "lat", "latitude"};

bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A negative index is added to the length before one range check covers both ends: with three
// items, -1 becomes 2 and gives the last one, while -4 becomes -1 and gives Null. The length is
// made signed first so that this sum can go below zero instead of wrapping.
Value list_element(std::span<const Value> items, std::int64_t index) {
  const auto length = static_cast<std::int64_t>(items.size());
  const std::int64_t position = index < 0 ? length + index : index;
  if (position < 0 || position >= length) return Value::null();
  return items[static_cast<std::size_t>(position)];
}

// The inside of map-shaped text, trimmed; nothing when the text is not map-shaped.
std::optional<std::string_view> map_body(std::string_view text) {
  // Trimming comes first so that blanks outside the braces do not defeat the brace tests.
  text = common::text::trim_unicode(text);
  if (text.size() < 2 || !text.starts_with('{') || !text.ends_with('}')) return std::nullopt;
  const std::string_view body = common::text::trim_unicode(text.substr(1, text.size() - 2));
  // Braces with nothing but blanks between them also give nothing, so callers need not handle an
  // empty body.
  if (body.empty()) return std::nullopt;
  return body;
}

// The String elements of `items`; absent when there is none.
std::optional<std::vector<std::string>> string_elements(std::span<const Value> items) {
  std::vector<std::string> texts;
  for (const Value& item : items) {
    if (item.is(Kind::String)) texts.emplace_back(item.as_string());
  }
  if (texts.empty()) return std::nullopt;
  return texts;
}

}  // namespace

Value map_subscript(const Value& value, std::string_view key) {
  // A relationship's type is one of its keys, as keys(r) and r.type have it.
  if (value.is(Kind::Relationship) && key == "type") return Value::string(value.as_relationship().rel_type);
  const datatypes::PropMap* map = nullptr;
  if (value.is(Kind::Map)) map = &value.as_map();
  if (value.is(Kind::Node)) map = &value.as_node().properties;
  if (value.is(Kind::Relationship)) map = &value.as_relationship().properties;
  if (map == nullptr) return Value::null();
  const Value* found = map->get(key);
  // A missing key and a key stored with Null look the same to the caller.
  return found != nullptr ? *found : Value::null();
}

Value index_into_value(const Value& value, std::int64_t index) {
  if (value.is(Kind::List)) return list_element(value.as_list(), index);
  // The parsed list is a temporary that lives until the end of this statement; list_element
  // returns its element by value, so the result outlives it.
  if (value.is(Kind::String)) return list_element(parse_list_value(value), index);
  return Value::null();
}

Value point_field(const Value& value, std::string_view name) {
  if (!value.is(Kind::Point)) return Value::null();
  if (is_one_of(name, kLongitudeNames)) return Value::float64(value.as_point().lon);
  if (is_one_of(name, kLatitudeNames)) return Value::float64(value.as_point().lat);
  return Value::null();
}

std::optional<Value> extract_map_field(std::string_view text, std::string_view key) {
  const auto body = map_body(text);
  if (!body) return std::nullopt;
  // Entries are tried left to right, so the first of two equal keys wins. A malformed entry ends
  // the search only when it is reached: for key b, "a, b: 2" gives nothing, while "b: 2, a" gives
  // 2.
  for (const std::string_view entry : split_top_level_commas(*body)) {
    const std::size_t colon = find_top_level(entry, ':');
    if (colon == std::string_view::npos) return std::nullopt;  // an empty entry has no colon either
    const Value name = parse_value_token(entry.substr(0, colon));
    // A key token that parses to another kind, such as a number, does not match even if its text
    // equals the key.
    if (name.is(Kind::String) && name.as_string() == key) return parse_value_token(entry.substr(colon + 1));
  }
  return std::nullopt;
}

void carry_group_bindings(const planner::NameSet& names, const ResultRow& from, ResultRow& to) {
  for (const std::string& name : names) {
    // The three maps are probed independently, and a name that `from` lacks leaves whatever `to`
    // already holds under it.
    if (const auto* node = from.nodes.get(name)) to.nodes.insert(name, *node);
    if (const auto* relationship = from.relationships.get(name)) to.relationships.insert(name, *relationship);
    if (const auto* path = from.paths.get(name)) to.paths.insert(name, *path);
  }
}

void augment_rows_with_aggregate_keys(std::span<ResultRow> rows, std::span<const ast::ReturnItem> items) {
  for (const ast::ReturnItem& item : items) {
    if (!ast::is_aggregate_expression(item.expression)) continue;
    const std::string key = expression_to_string(item.expression);
    const std::string column = item.alias.value_or(key);
    // Without an alias, or with one equal to the text, the value already sits under the key. With
    // an item count(n) AS c whose text is "count(n)", the rows hold c and need the second entry.
    if (column == key) continue;
    for (ResultRow& row : rows) {
      // A value already stored under the text is kept, so running this twice over the same rows
      // changes nothing more.
      if (row.projected.get(key) != nullptr) continue;
      if (const Value* value = row.projected.get(column)) row.projected.insert(key, *value);
    }
  }
}

void splice_subquery_columns(ResultRow& row, std::span<const Value> values, std::span<const std::string> columns) {
  // Stopping at the shorter of the two spans keeps both subscripts in range when their lengths
  // differ.
  const std::size_t shared = std::min(values.size(), columns.size());
  for (std::size_t i = 0; i < shared; ++i) row.projected.insert(columns[i], values[i]);
}

std::vector<std::string> order_by_scope_after(std::span<const ast::Clause> clauses, std::size_t position) {
  if (position + 1 >= clauses.size()) return {};
  const auto* order_by = std::get_if<ast::OrderByClause>(&clauses[position + 1].form);
  if (order_by == nullptr) return {};
  std::vector<std::string> names;
  std::unordered_set<std::string> listed;
  for (const ast::OrderItem& item : order_by->items) {
    planner::NameSet read;
    planner::collect_expression_refs(item.expression, read);
    // The names new to this item are sorted so that the result does not depend on the iteration
    // order of the set. Keys reading b and a, then c and a, give a, b, c.
    std::vector<std::string> fresh;
    for (const std::string& name : read) {
      if (!listed.contains(name)) fresh.push_back(name);
    }
    std::sort(fresh.begin(), fresh.end());
    for (std::string& name : fresh) {
      // The copy into the set must come before the move, which leaves the string without a
      // dependable value.
      listed.insert(name);
      names.push_back(std::move(name));
    }
  }
  return names;
}

ResultSet single_count_result(std::string_view name, std::int64_t count) {
  ResultSet set;
  ResultRow row;
  row.projected.insert(name, Value::int64(count));
  set.rows.push_back(std::move(row));
  set.columns.emplace_back(name);
  return set;
}

std::optional<Value> fold_extremum(std::optional<Value> running, const Value& candidate, std::weak_ordering wanted) {
  // Skipping Null before the comparison keeps it from ever becoming the extremum; input made up of
  // Nulls leaves the optional empty.
  if (candidate.is_null()) return running;
  // With `wanted` as less and 5 running, a candidate 3 replaces it, while 7 or another 5 does not.
  if (!running || datatypes::total_order(candidate, *running) == wanted) return candidate;
  return running;
}

std::optional<RowLimitStamp> apply_row_cap(ResultSet& set, std::optional<std::uint64_t> cap) {
  if (!cap) return std::nullopt;
  RowLimitStamp stamp{.truncated_from = std::nullopt, .limit = *cap};
  // Ten rows under a cap of 3 become three, with 10 recorded before the erase; ten rows under a
  // cap of 10 stay whole and record no former count. A cap of 0 removes every row. The test also
  // guarantees that the cap fits the iterator offset below.
  if (set.rows.size() > *cap) {
    stamp.truncated_from = set.rows.size();
    set.rows.erase(set.rows.begin() + static_cast<std::ptrdiff_t>(*cap), set.rows.end());
  }
  return stamp;
}

std::string row_limit_warning(std::uint64_t limit, std::uint64_t total) {
  return fmt::format(
      "Result truncated by row_limit: showing {} of {} rows. Raise row_limit, or add ORDER BY/LIMIT so the rows you "
      "keep are the ones you meant to keep.",
      limit, total);
}

void stamp_row_limit(CypherResult& result, const std::optional<RowLimitStamp>& stamp) {
  if (!stamp) return;
  // Existing diagnostics are extended, not replaced, so warnings already listed there survive.
  QueryDiagnostics& diagnostics = result.diagnostics ? *result.diagnostics : result.diagnostics.emplace();
  diagnostics.row_limit = stamp->limit;
  // Assigned even when empty, so an uncut result clears an earlier count.
  diagnostics.truncated_from = stamp->truncated_from;
  if (!stamp->truncated_from) return;
  std::string message = row_limit_warning(stamp->limit, *stamp->truncated_from);
  fmt::print(stderr, "warning: {}\n", message);
  diagnostics.warnings.push_back(std::move(message));
}

std::expected<CallParams, std::string> extract_call_params(
    const CypherExecutor& executor, std::span<const std::pair<std::string, ast::Expression>> parameters) {
  const ResultRow empty;
  CallParams params;
  for (const auto& [key, expression] : parameters) {
    auto value = executor.evaluate_expression(expression, empty);
    // The first failure discards the parameters gathered so far and leaves the remaining
    // expressions unevaluated.
    if (!value) return std::unexpected(std::move(value.error()));
    params.insert(key, std::move(*value));
  }
  return params;
}

std::optional<std::string> call_param_string(const CallParams& params, std::string_view key) {
  const Value* value = params.get(key);
  if (value == nullptr || !value->is(Kind::String)) return std::nullopt;
  return std::string(value->as_string());
}

std::optional<std::string> call_param_opt_string(const CallParams& params, std::string_view key) {
  return call_param_string(params, key);
}

double call_param_f64(const CallParams& params, std::string_view key, double fallback) {
  const Value* value = params.get(key);
  if (value == nullptr) return fallback;
  if (value->is(Kind::Float64)) return value->as_float64();
  // Integers beyond 2^53 in magnitude may be rounded here.
  if (value->is(Kind::Int64)) return static_cast<double>(value->as_int64());
  return fallback;
}

std::uint64_t call_param_usize(const CallParams& params, std::string_view key, std::uint64_t fallback) {
  const Value* value = params.get(key);
  if (value == nullptr) return fallback;
  // The clamp has to happen while the number is still signed: casting -1 directly would give 2^64
  // - 1.
  if (value->is(Kind::Int64)) return static_cast<std::uint64_t>(std::max<std::int64_t>(value->as_int64(), 0));
  if (!value->is(Kind::Float64)) return fallback;
  const double number = value->as_float64();
  if (!(number > 0)) return 0;  // NaN too
  // Checked before the cast, because converting a double that does not fit the integer type is
  // undefined behaviour. Past this point 2.9 simply becomes 2.
  if (number >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(number);
}

std::optional<std::uint64_t> call_param_opt_usize(const CallParams& params, std::string_view key) {
  const Value* value = params.get(key);
  if (value == nullptr || !value->is(Kind::Int64)) return std::nullopt;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(value->as_int64(), 0));
}

std::optional<std::vector<std::string>> call_param_string_list(const CallParams& params, std::string_view key) {
  const Value* value = params.get(key);
  // Just the first character decides, so a String with a blank before the bracket is taken as one
  // element.
  if (value == nullptr || !value->is(Kind::String) || !value->as_string().starts_with('[')) {
    return string_list_param(params, key);
  }
  const std::vector<Value> items = parse_list_value(*value);
  if (items.empty()) return std::nullopt;
  // The literal had elements, so finding no String among them gives an empty list, not an absent
  // one: the text "[1, 2]" yields an empty list, whereas a List value holding 1 and 2 is absent
  // through string_list_param.
  return string_elements(items).value_or(std::vector<std::string>{});
}

std::optional<std::vector<std::string>> string_list_param(const CallParams& params, std::string_view key) {
  const Value* value = params.get(key);
  if (value == nullptr) return std::nullopt;
  if (value->is(Kind::String)) return std::vector<std::string>{std::string(value->as_string())};
  if (value->is(Kind::List)) return string_elements(value->as_list());
  return std::nullopt;
}

std::optional<std::string_view> yield_alias(std::span<const ast::YieldItem> yield_items, std::string_view column) {
  for (const ast::YieldItem& item : yield_items) {
    // Both branches are made views of the item's own strings, so no temporary string is created
    // that the result would outlive.
    if (item.name == column) return item.alias ? std::string_view(*item.alias) : std::string_view(item.name);
  }
  return std::nullopt;
}

}  // namespace ombrel::graph::languages::cypher::executor
