#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/expression/forms.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/collection.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/graph.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/numeric.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/spatial.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/string.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/temporal.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/timeseries.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/utility.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/vector.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using Family = FamilyOutcome (CypherExecutor::*)(std::string_view, std::span<const ast::Expression>,
                                                 const ResultRow&) const;

struct FamilyEntry {
  Family family;
  std::vector<std::string_view> (*served_names)();
};

// In the order the families are asked: the first that serves a name answers for it.
constexpr std::array<FamilyEntry, 9> kFamilies = {{
    {&CypherExecutor::eval_string_fn, scalar_functions::string::served_names},
    {&CypherExecutor::eval_numeric_fn, scalar_functions::numeric::served_names},
    {&CypherExecutor::eval_temporal_fn, scalar_functions::temporal::served_names},
    {&CypherExecutor::eval_graph_fn, scalar_functions::graph::served_names},
    {&CypherExecutor::eval_collection_fn, scalar_functions::collection::served_names},
    {&CypherExecutor::eval_spatial_fn, scalar_functions::spatial::served_names},
    {&CypherExecutor::eval_timeseries_fn, scalar_functions::timeseries::served_names},
    {&CypherExecutor::eval_vector_fn, scalar_functions::vector::served_names},
    {&CypherExecutor::eval_utility_fn, scalar_functions::utility::served_names},
}};
constexpr std::size_t kUtilityFamily = 8;

// The family that serves each name, built once from the families' own lists: one hashed probe
// per call instead of asking the families in turn. Open addressing over a power-of-two table
// at most half full; the names are static texts of the families' tables.
class FamilyIndex {
 public:
  FamilyIndex() {
    [[maybe_unused]] std::size_t names = 0;
    for (std::size_t family = 0; family < kFamilies.size(); ++family) {
      for (const std::string_view name : kFamilies[family].served_names()) {
        insert(name, family);
        ++names;
      }
    }
    assert(names <= kSlots / 2);
  }

  // The position in kFamilies of the family serving `name`; nothing when none serves it.
  std::optional<std::size_t> find(std::string_view name) const {
    for (std::size_t slot = start(name);; slot = (slot + 1) & kMask) {
      const Slot& entry = slots_[slot];
      if (entry.name.data() == nullptr) return std::nullopt;
      if (entry.name == name) return entry.family;
    }
  }

 private:
  static constexpr std::size_t kSlots = 512;
  static constexpr std::size_t kMask = kSlots - 1;
  struct Slot {
    std::string_view name;
    std::uint8_t family = 0;
  };

  static std::size_t start(std::string_view name) { return std::hash<std::string_view>{}(name) & kMask; }

  // A name an earlier family serves keeps that family.
  void insert(std::string_view name, std::size_t family) {
    for (std::size_t slot = start(name);; slot = (slot + 1) & kMask) {
      Slot& entry = slots_[slot];
      if (entry.name == name) return;
      if (entry.name.data() == nullptr) {
        entry = Slot{name, static_cast<std::uint8_t>(family)};
        return;
      }
    }
  }

  std::array<Slot, kSlots> slots_{};
};

}  // namespace

Outcome<datatypes::Value> CypherExecutor::evaluate_scalar_function(std::string_view name,
                                                                   std::span<const ast::Expression> args,
                                                                   const ResultRow& row) const {
  static const FamilyIndex index;
  // A name no family serves still goes to the utility family, which refuses aggregate names.
  const std::size_t family = index.find(name).value_or(kUtilityFamily);
  if (auto answer = (this->*kFamilies[family].family)(name, args, row)) return std::move(*answer);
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
