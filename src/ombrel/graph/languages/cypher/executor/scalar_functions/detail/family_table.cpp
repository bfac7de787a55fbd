#include "ombrel/graph/languages/cypher/executor/scalar_functions/detail/family_table.hpp"

#include <fmt/format.h>

#include <cassert>

namespace ombrel::graph::languages::cypher::executor::scalar_functions::detail {

FamilyOutcome serve(std::span<const NamedHandler> table, const Call& call) {
  const auto found = std::lower_bound(table.begin(), table.end(), call.name,
                                      [](const NamedHandler& entry, std::string_view name) {
                                        return shorter_then_smaller(entry.name, name);
                                      });
  if (found == table.end() || found->name != call.name) return std::nullopt;
  return found->handler(call);
}

std::vector<std::string_view> table_names(std::span<const NamedHandler> table) {
  std::vector<std::string_view> names;
  names.reserve(table.size());
  for (const NamedHandler& entry : table) names.push_back(entry.name);
  return names;
}

std::unexpected<std::string> needs_an_argument(std::string_view name) {
  return std::unexpected(fmt::format("{}() requires at least one argument", name));
}

std::optional<double> number_of(const Value& value) {
  switch (value.kind()) {
    case datatypes::Kind::UniqueId: return static_cast<double>(value.as_unique_id());
    case datatypes::Kind::Int64: return static_cast<double>(value.as_int64());
    case datatypes::Kind::Float64: return value.as_float64();
    default: return std::nullopt;
  }
}

Outcome<Evaluated> evaluate_leading(const Call& call, std::size_t count) {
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
