#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "ombrel/graph/languages/cypher/executor/expression/forms.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/detail/family_table.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

namespace families = scalar_functions::detail;

// In the order the families are asked: the first that serves a name answers for it.
constexpr std::array<const families::FamilyTable& (*)(), 9> kFamilies = {
    families::string_family,     families::numeric_family,    families::temporal_family,
    families::graph_family,      families::collection_family, families::spatial_family,
    families::timeseries_family, families::vector_family,     families::utility_family,
};

// The handler of every name the families serve, built once from their tables: one hashed
// probe per call instead of asking the families in turn. Open addressing over a power-of-two
// table at most half full; the names are the static texts of the families' tables.
class HandlerIndex {
 public:
  HandlerIndex() {
    [[maybe_unused]] std::size_t names = 0;
    for (const auto family : kFamilies) {
      for (const families::NamedHandler& entry : family().entries()) {
        insert(entry);
        ++names;
      }
    }
    assert(names <= kSlots / 2);
  }

  // The handler serving `name`; null when no family serves it.
  families::Handler find(std::string_view name) const {
    for (std::size_t slot = start(name);; slot = (slot + 1) & kMask) {
      const families::NamedHandler& entry = slots_[slot];
      if (entry.handler == nullptr || entry.name == name) return entry.handler;
    }
  }

 private:
  static constexpr std::size_t kSlots = 512;
  static constexpr std::size_t kMask = kSlots - 1;

  static std::size_t start(std::string_view name) { return std::hash<std::string_view>{}(name) & kMask; }

  // A name an earlier family serves keeps that family's handler.
  void insert(const families::NamedHandler& entry) {
    for (std::size_t slot = start(entry.name);; slot = (slot + 1) & kMask) {
      families::NamedHandler& held = slots_[slot];
      if (held.handler == nullptr) held = entry;
      if (held.name == entry.name) return;
    }
  }

  std::array<families::NamedHandler, kSlots> slots_{};
};

}  // namespace

Outcome<datatypes::Value> CypherExecutor::evaluate_scalar_function(std::string_view name,
                                                                   std::span<const ast::Expression> args,
                                                                   const ResultRow& row) const {
  static const HandlerIndex index;
  if (const families::Handler handler = index.find(name)) {
    if (auto answer = handler({*this, name, args, row})) return std::move(*answer);
  }
  // A name no family serves: the utility family refuses the aggregate names.
  if (auto answer = eval_utility_fn(name, args, row)) return std::move(*answer);
  return std::unexpected(fmt::format("Unknown function: {}", name));
}

namespace expression {

// A call over an aggregate is, past the grouping, a column of the row named by its text; a row
// without projected values has no such column, and its calls skip the search.
[[gnu::noinline]] ValueOutcome evaluate_function_call(const CypherExecutor& executor,
                                                      const ast::Expression::FunctionCall& call,
                                                      const ResultRow& row) {
  if (row.projected.entries.empty()) return executor.evaluate_scalar_function(call.name, call.args, row);
  if (ast::is_aggregate_function_name(call.name) ||
      std::any_of(call.args.begin(), call.args.end(),
                  [](const ast::Expression& arg) { return ast::is_aggregate_expression(arg); })) {
    const std::string column = expression_to_string(ast::Expression{call});
    if (const Value* grouped = row.projected.get(column)) return *grouped;
  }
  return executor.evaluate_scalar_function(call.name, call.args, row);
}

}  // namespace expression
}  // namespace ombrel::graph::languages::cypher::executor
