#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/executor.hpp"

// What the scalar function families share: the inputs of one call, a family's table of names
// and handlers, and the argument conventions of the built-in functions.
namespace ombrel::graph::languages::cypher::executor::scalar_functions::detail {

using datatypes::Value;
using ValueOutcome = Outcome<Value>;

// One call of a built-in function, borrowed for the call: the name as received (lower-case,
// without "ombrel."), the unevaluated arguments and the row they read.
struct Call {
  const CypherExecutor& executor;
  std::string_view name;
  std::span<const ast::Expression> args;
  const ResultRow& row;

  std::size_t arity() const { return args.size(); }
  // Argument `i` (below arity()) evaluated on the row.
  [[nodiscard]] ValueOutcome arg(std::size_t i) const { return executor.evaluate_expression(args[i], row); }
};

// One function of a family; its result or its failure text.
using Handler = ValueOutcome (*)(const Call& call);

// A name a family serves; an alias is a further entry with the same handler.
struct NamedHandler {
  std::string_view name;
  Handler handler;
};

// The order of a family table: shorter names first, equal lengths by bytes.
constexpr bool shorter_then_smaller(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Whether `table` is in that order without a name twice: what a family table must be, checked
// by a static_assert beside each table.
constexpr bool is_family_table(std::span<const NamedHandler> table) {
  return std::adjacent_find(table.begin(), table.end(), [](const NamedHandler& a, const NamedHandler& b) {
           return !shorter_then_smaller(a.name, b.name);
         }) == table.end();
}

// The family's outcome for `call`: not handled when `table` lacks the name, else the result of
// the name's handler. Looking a name up allocates nothing.
FamilyOutcome serve(std::span<const NamedHandler> table, const Call& call);

// The names of `table`, in its order.
std::vector<std::string_view> table_names(std::span<const NamedHandler> table);

// --- The conventions of the string, numeric and temporal families ---

// "{name}() requires at least one argument".
std::unexpected<std::string> needs_an_argument(std::string_view name);

// The value of a UniqueId, Int64 or Float64 as a double; nothing for every other kind.
std::optional<double> number_of(const Value& value);

// The first `count` (at most three) arguments, evaluated left to right; the first failure.
using Evaluated = std::array<Value, 3>;
[[nodiscard]] Outcome<Evaluated> evaluate_leading(const Call& call, std::size_t count);

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::detail
