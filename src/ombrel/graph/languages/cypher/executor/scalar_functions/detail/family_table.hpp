#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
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
// without "ombrel."), the unevaluated arguments, the row they read, and the call site's memo
// when the call came from a tree (null otherwise).
struct Call {
  const CypherExecutor& executor;
  std::string_view name;
  std::span<const ast::Expression> args;
  const ResultRow& row;
  const ast::ResolvedCallee* callee = nullptr;

  std::size_t arity() const { return args.size(); }
  // Argument `i` (below arity()) evaluated on the row.
  [[nodiscard]] ValueOutcome arg(std::size_t i) const { return executor.evaluate_expression(args[i], row); }
};

// One function of a family: its result or its failure text, never "not handled". It answers
// with the call's outcome itself, so that the result is built where the dispatcher returns it.
using Handler = ValueOutcome (*)(const Call& call);

// A name a family serves; an alias is a further entry with the same handler.
struct NamedHandler {
  std::string_view name;
  Handler handler;
};

// The order of a family table: shorter names first, equal lengths by bytes.
constexpr int compare_names(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  }
  return 0;
}

// The names and handlers of one family, grouped by name length: a lookup compares the bytes
// of the few names of the received name's length only, in line (names are a few bytes long,
// shorter than a call of memcmp), and allocates nothing. Built at compile time; a table out of
// order or with a name twice does not compile.
class FamilyTable {
 public:
  static constexpr std::size_t kLongestName = 31;

  consteval explicit FamilyTable(std::span<const NamedHandler> entries) : entries_(entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].name.size() > kLongestName) throw "a family name is at most 31 bytes long";
      if (i > 0 && compare_names(entries[i - 1].name, entries[i].name) >= 0) {
        throw "a family table is ordered by length, then bytes, and holds each name once";
      }
    }
    std::size_t next = 0;
    for (std::size_t length = 0; length < starts_.size(); ++length) {
      while (next < entries.size() && entries[next].name.size() < length) ++next;
      starts_[length] = static_cast<std::uint8_t>(next);
    }
  }

  // The handler of `name`; null when the family lacks the name.
  Handler find(std::string_view name) const {
    if (name.size() > kLongestName) return nullptr;
    for (std::size_t i = starts_[name.size()]; i < starts_[name.size() + 1]; ++i) {
      if (compare_names(entries_[i].name, name) == 0) return entries_[i].handler;
    }
    return nullptr;
  }
  std::span<const NamedHandler> entries() const { return entries_; }

 private:
  std::span<const NamedHandler> entries_;
  std::array<std::uint8_t, kLongestName + 2> starts_{};  // the first entry of each length or longer
};

// The family's outcome for `call`: not handled when `table` lacks the name, else the result of
// the name's handler.
inline FamilyOutcome serve(const FamilyTable& table, const Call& call) {
  const Handler handler = table.find(call.name);
  if (handler == nullptr) return std::nullopt;
  return handler(call);
}

// The names of `table`, in its order.
std::vector<std::string_view> table_names(const FamilyTable& table);

// The table of each family, defined beside its handlers.
const FamilyTable& string_family();
const FamilyTable& numeric_family();
const FamilyTable& temporal_family();
const FamilyTable& graph_family();
const FamilyTable& collection_family();
const FamilyTable& spatial_family();
const FamilyTable& timeseries_family();
const FamilyTable& vector_family();
const FamilyTable& utility_family();

// --- The conventions of the string, numeric and temporal families ---

// "{name}() requires at least one argument".
std::unexpected<std::string> needs_an_argument(std::string_view name);

// The value of a UniqueId, Int64 or Float64 as a double; nothing for every other kind.
std::optional<double> number_of(const Value& value);

// The first `count` (at most three) arguments, evaluated left to right; the first failure.
using Evaluated = std::array<Value, 3>;
[[nodiscard]] Outcome<Evaluated> evaluate_leading(const Call& call, std::size_t count);

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::detail
