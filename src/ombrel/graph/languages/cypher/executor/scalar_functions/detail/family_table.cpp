/*
 * Gives the function families their common helpers: listing a table's names, wording the
 * missing-argument failure, widening numbers and evaluating leading arguments.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/detail/family_table.hpp"

#include <fmt/format.h>

#include <cassert>

namespace ombrel::graph::languages::cypher::executor::scalar_functions::detail {

std::vector<std::string_view> table_names(const FamilyTable& table) {
  std::vector<std::string_view> names;
  names.reserve(table.entries().size());
  for (const NamedHandler& entry : table.entries()) names.push_back(entry.name);
  return names;
}

std::unexpected<std::string> needs_an_argument(std::string_view name) {
  return std::unexpected(fmt::format("{}() requires at least one argument", name));
}

// Integers beyond 2^53 are rounded: 9007199254740993 becomes 9007199254740992.
std::optional<double> number_of(const Value& value) {
  switch (value.kind()) {
    case datatypes::Kind::UniqueId: return static_cast<double>(value.as_unique_id());
    case datatypes::Kind::Int64: return static_cast<double>(value.as_int64());
    case datatypes::Kind::Float64: return value.as_float64();
    default: return std::nullopt;
  }
}

Outcome<Evaluated> evaluate_leading(const Call& call, std::size_t count) {
  // Both bounds matter: values has three slots, and arg() indexes the arguments unchecked. With a
  // count of 2, values[2] keeps its default and stands for no argument.
  assert(count <= Evaluated{}.size() && count <= call.arity());
  Evaluated values;
  for (std::size_t i = 0; i < count; ++i) {
    auto value = call.arg(i);
    if (!value) return std::unexpected(std::move(value.error()));
    values[i] = std::move(*value);
  }
  return values;
}

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::detail
