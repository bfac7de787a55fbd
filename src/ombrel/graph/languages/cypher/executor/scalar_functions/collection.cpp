/*
 * Evaluates the Cypher functions that measure, read, reverse or build collections, along with
 * coalesce. The executor packs a name, unevaluated arguments and the row into a Call, and the
 * table at the end leads from the name to its handler. Handlers evaluate arguments themselves
 * through call.arg, which lets length and coalesce skip some, and pass a failed evaluation on as
 * their own result. Building a range goes through three stages: counting the elements, refusing
 * counts past the limits, then charging the budget and filling the list.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/collection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "common/text/utf8.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/detail/family_table.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/gathered_list.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/string_support.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_text_parsing.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/call_failure.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using scalar_functions::detail::Call;
using scalar_functions::detail::NamedHandler;
using scalar_functions::detail::needs_an_argument;
using scalar_functions::detail::Value;
using scalar_functions::detail::ValueOutcome;

using scalar_functions::shared::fail;

Value count_of(std::size_t count) { return Value::int64(static_cast<std::int64_t>(count)); }

// Characters of a String, elements of a List, entries of a Map; Null for the rest.
std::optional<Value> container_size(const Value& value) {
  switch (value.kind()) {
    case Kind::String: return count_of(scalar_functions::shared::string_scalar_length(value.as_string()));
    case Kind::List: return count_of(value.as_list().size());
    case Kind::Map: return count_of(value.as_map().size());
    default: return std::nullopt;
  }
}

// A text that looks like a list literal counts as text here.
ValueOutcome size_fn(const Call& call) {
  if (call.arity() == 0) return needs_an_argument(call.name);
  auto value = call.arg(0);
  if (!value) return value;
  // Numbers, booleans and other kinds without a size give Null, not an error. The text "[1,2]" has
  // size 5, its characters, whereas head() would read it as a list.
  return container_size(*value).value_or(Value::null());
}

// A path variable of the row gives its hop count without evaluating anything.
ValueOutcome length_fn(const Call& call) {
  if (call.arity() == 0) return needs_an_argument(call.name);
  if (const auto* variable = std::get_if<ast::Expression::Variable>(&call.args.front().kind)) {
    // Only a variable found among the row's paths takes this way; any other is evaluated below.
    if (const PathBinding* path = call.row.paths.get(variable->name)) return count_of(path->hops);
  }
  auto value = call.arg(0);
  if (!value) return value;
  // A path's length is its relationships, not its nodes: three nodes in a line give 2.
  if (value->is(Kind::Path)) return count_of(value->as_path().rels.size());
  return container_size(*value).value_or(Value::null());
}

// head() and last() read list-like text as a list.
ValueOutcome end_element(const Call& call, bool first) {
  if (call.arity() != 1) return fail(first ? "head() requires 1 argument" : "last() requires 1 argument");
  auto value = call.arg(0);
  if (!value) return value;
  if (value->is(Kind::List)) {
    const std::span<const Value> list = value->as_list();
    // The front or back of an empty list does not exist, so this test has to come first.
    if (list.empty()) return Value::null();
    return first ? list.front() : list.back();
  }
  std::vector<Value> elements = parse_list_value(*value);
  if (elements.empty()) return Value::null();
  // These elements are a local list, so the chosen one can be moved out; the List case above has
  // only a read-only view and copies.
  return std::move(first ? elements.front() : elements.back());
}

ValueOutcome head_fn(const Call& call) { return end_element(call, true); }
ValueOutcome last_fn(const Call& call) { return end_element(call, false); }

// Reverses whole code points and encodes them again. Reversing the bytes would break any character
// of more than one byte: "aé" is three bytes and must become "éa".
std::string reversed_characters(std::string_view text) {
  std::u32string points = common::text::to_code_points(text);
  std::reverse(points.begin(), points.end());
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : points) common::text::append_utf8(out, c);
  return out;
}

// Any value but a List or Null is read as text; bracketed text is a list literal.
ValueOutcome reverse_fn(const Call& call) {
  if (call.arity() != 1) return fail("reverse() requires 1 argument");
  auto value = call.arg(0);
  // One return serves both a failed evaluation and a Null argument, which stays Null.
  if (!value || value->is_null()) return value;
  std::vector<Value> elements;
  if (value->is(Kind::List)) {
    // Reversing works in place, so it needs its own copy of the elements; the list read from the
    // argument is only viewed.
    elements.assign(value->as_list().begin(), value->as_list().end());
  } else {
    const Value text = coerce_to_string(*value);
    const std::string_view trimmed = common::text::trim_unicode(text.as_string());
    // Trimming serves only to recognise a list literal. Plain text is reversed with its outer
    // spaces, so " ab" becomes "ba ".
    if (!trimmed.starts_with('[') || !trimmed.ends_with(']')) {
      return Value::string(reversed_characters(text.as_string()));
    }
    elements = parse_list_value(text);
  }
  std::reverse(elements.begin(), elements.end());
  return Value::list(std::move(elements));
}

// The first non-Null argument; the rest stay unevaluated.
ValueOutcome coalesce_fn(const Call& call) {
  for (std::size_t i = 0; i < call.arity(); ++i) {
    auto value = call.arg(i);
    // A failure stops the search just as a value does: an argument that fails is not passed over
    // in favour of a later one.
    if (!value || !value->is_null()) return value;
  }
  return Value::null();
}

using scalar_functions::collection::kRangeElementLimit;
// Used only to state a size in the refusal message; the budget is charged by
// gathered_list_cell_bytes instead.
constexpr std::uint64_t kRangeElementBytes = 32;
// Counts below 2^59 times the 32 bytes above stay below 2^64, so the byte figure in the message
// cannot wrap around. That is why this limit is tested before the element limit.
constexpr std::uint64_t kRangeAllocationLimit = std::uint64_t{1} << 59;
constexpr std::string_view kRangeLabel = "range()";

Outcome<std::int64_t> integer_arg(const Call& call, std::size_t i) {
  auto value = call.arg(i);
  if (!value) return std::unexpected(std::move(value.error()));
  return as_i64(*value);
}

// The element count from `start` to `end` by `step` (not 0), refused past the size limits;
// 0 when the step points away from the end.
Outcome<std::uint64_t> range_count(std::int64_t start, std::int64_t end, std::int64_t step) {
  const auto length = scalar_functions::collection::range_length(start, end, step);
  // No length means that the count does not fit 64 unsigned bits, as for the whole Int64 range by
  // 1, which has 2^64 elements.
  if (!length) return fail("range() cardinality exceeds this platform's limits");
  const std::uint64_t items = *length;
  if (items >= kRangeAllocationLimit) return fail("range() allocation size overflow");
  if (items > kRangeElementLimit) {
    return fail(fmt::format(
        "range() would materialize {} items ({} bytes), exceeding the 256 MiB collection safety limit", items,
        items * kRangeElementBytes));
  }
  return items;
}

// The budget and the interrupt check come before the one reservation; the deadline and the
// cancel flag are looked at again while the list fills.
ValueOutcome range_values(const CypherExecutor& executor, std::int64_t start, std::int64_t step, std::uint64_t items) {
  if (auto allowed = executor.budget->check_work(items, kRangeLabel); !allowed) return fail(allowed.error());
  if (auto allowed = executor.budget->consume_collection(items, kRangeLabel); !allowed) return fail(allowed.error());
  const std::uint64_t cell_bytes = scalar_functions::shared::gathered_list_cell_bytes(items);
  if (auto room = executor.budget->reserve_bytes(cell_bytes, kRangeLabel); !room) return fail(room.error());
  if (auto running = check_interrupt(executor.interrupt_context()); !running) return fail(running.error());
  std::vector<Value> elements;
  try {
    // `items` has already passed the element limit, and the single reservation spares the loop any
    // reallocation. A refused allocation becomes an ordinary query error instead of an exception.
    elements.reserve(items);
  } catch (const std::bad_alloc&) {
    return fail(fmt::format("range() cannot allocate {} items", items));
  }
  std::int64_t next = start;
  for (std::uint64_t i = 0; i < items; ++i) {
    if (auto running = executor.check_interrupt_periodic(i); !running) return fail(running.error());
    elements.push_back(Value::int64(next));
    // The step is added only when another element follows. A range ending at the largest Int64
    // would otherwise overflow after its last element and fail although every value fits.
    if (i + 1 < items && __builtin_add_overflow(next, step, &next)) return fail("range() value overflow");
  }
  return Value::list(std::move(elements));
}

ValueOutcome range_fn(const Call& call) {
  if (call.arity() < 2 || call.arity() > 3) return fail("range() requires 2 or 3 arguments: range(start, end[, step])");
  // Arguments are evaluated from left to right and the first failure is the one reported, before
  // the step is looked at.
  const auto start = integer_arg(call, 0);
  if (!start) return fail(start.error());
  const auto end = integer_arg(call, 1);
  if (!end) return fail(end.error());
  std::int64_t step = 1;
  if (call.arity() == 3) {
    const auto given = integer_arg(call, 2);
    if (!given) return fail(given.error());
    step = *given;
  }
  // range_length gives 0 for a zero step, so without this test the call would quietly return an
  // empty list.
  if (step == 0) return fail("range() step must not be zero");
  const auto items = range_count(*start, *end, step);
  if (!items) return fail(items.error());
  return range_values(call.executor, *start, step, *items);
}

// Ordered by length, then bytes.
constexpr NamedHandler kCollectionEntries[] = {
    {"head", head_fn},   {"last", last_fn},       {"size", size_fn},          {"range", range_fn},
    {"length", length_fn}, {"reverse", reverse_fn}, {"coalesce", coalesce_fn},
};
// A new function goes into the entries at its place in that order, for instance a five-letter name
// beside "range". Dispatch and the list of served names both read this one table.
constexpr scalar_functions::detail::FamilyTable kCollectionFunctions{kCollectionEntries};

}  // namespace

FamilyOutcome CypherExecutor::eval_collection_fn(std::string_view name, std::span<const ast::Expression> args,
                                                 const ResultRow& row) const {
  // The arguments go in as expressions, and the Call is built for this one dispatch.
  return scalar_functions::detail::serve(kCollectionFunctions, {*this, name, args, row});
}

std::optional<std::uint64_t> scalar_functions::collection::range_length(std::int64_t start, std::int64_t end,
                                                                         std::int64_t step) {
  using Wide = __int128;
  // The count stays 0 when neither case below applies. From 1 to 10 by 3 it is 9 / 3 + 1 = 4, for
  // 1, 4, 7 and 10; from 5 to 1 by -2 it is 4 / 2 + 1 = 3, for 5, 3 and 1.
  Wide count = 0;
  if (step > 0 && end >= start) count = (Wide{end} - start) / step + 1;
  // The step is widened before it is negated, since the smallest Int64 has no positive counterpart
  // in 64 bits. The distance between the ends can also need more than an Int64 holds.
  if (step < 0 && end <= start) count = (Wide{start} - end) / -Wide{step} + 1;
  if (count > Wide{std::numeric_limits<std::uint64_t>::max()}) return std::nullopt;
  return static_cast<std::uint64_t>(count);
}

std::vector<std::string_view> scalar_functions::collection::served_names() {
  // Read from the dispatch table itself, so the names cannot drift from the handlers.
  return detail::table_names(kCollectionFunctions);
}

// The reference stays valid for the whole program, as the table is a namespace-level constant.
const scalar_functions::detail::FamilyTable& scalar_functions::detail::collection_family() { return kCollectionFunctions; }

}  // namespace ombrel::graph::languages::cypher::executor
