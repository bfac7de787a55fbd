#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// A name as the index compares it: its length and its first and last eight bytes (zero-padded
// when shorter), which tell apart any two names of up to 16 bytes without reading them again.
struct NameKey {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  std::size_t size = 0;

  explicit NameKey(std::string_view name) : size(name.size()) {
    if (name.size() >= sizeof head) {
      std::memcpy(&head, name.data(), sizeof head);
      std::memcpy(&tail, name.data() + name.size() - sizeof tail, sizeof tail);
      return;
    }
    for (std::size_t i = 0; i < name.size(); ++i) head |= std::uint64_t{static_cast<unsigned char>(name[i])} << 8 * i;
  }

  bool operator==(const NameKey&) const = default;
  bool is_whole() const { return size <= sizeof head + sizeof tail; }
  // Its bits mixed by two multiplications; the high bits depend on every byte held.
  std::uint64_t hash() const { return head * 0x9E3779B97F4A7C15ULL ^ tail * 0xC2B2AE3D27D4EB4FULL ^ size; }
};

// The handler of every name the families serve, built once from their tables: one probe per
// call instead of asking the families in turn. Open addressing over a power-of-two table at
// most half full; the names are the static texts of the families' tables. The probe hashes
// and compares the names' NameKeys, in line: a call costs no more than the handler's own work.
// A call keeps the number of its name's slot, so that only its first row probes.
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
  families::Handler find(std::string_view name) const { return handler_at(number_of(name)); }

  // The handler of `call`, its name looked up on its first call only; null when no family
  // serves the name.
  families::Handler find(const ast::Expression::FunctionCall& call) const {
    if (const std::uint16_t known = call.callee.number()) return handler_at(known);
    return resolve(call);
  }
  // The handler `call` resolved to on an earlier call; null before its first call.
  families::Handler remembered(const ast::Expression::FunctionCall& call) const {
    return handler_at(call.callee.number());
  }

 private:
  static constexpr std::size_t kSlotBits = 9;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  static constexpr std::size_t kMask = kSlots - 1;
  // A call's number is its name's slot plus one; the empty slot 0 answers the numbers of
  // unserved names.
  static constexpr std::uint16_t kUnserved = 0;

  struct Slot {
    families::NamedHandler entry;
    NameKey key{std::string_view()};
  };

  static std::size_t start(const NameKey& key) { return key.hash() >> (64 - kSlotBits); }

  // The first call's lookup, out of line: the rows after it only read the remembered number.
  [[gnu::noinline]] families::Handler resolve(const ast::Expression::FunctionCall& call) const {
    const std::uint16_t number = number_of(call.name);
    if (number != kUnserved) call.callee.remember(number);
    return handler_at(number);
  }

  std::uint16_t number_of(std::string_view name) const {
    const NameKey key(name);
    for (std::size_t slot = start(key);; slot = (slot + 1) & kMask) {
      const Slot& held = slots_[slot];
      if (held.entry.handler == nullptr) return kUnserved;
      if (held.key == key && (key.is_whole() || held.entry.name == name)) return static_cast<std::uint16_t>(slot + 1);
    }
  }
  families::Handler handler_at(std::uint16_t number) const { return numbered_[number]; }

  // A name an earlier family serves keeps that family's handler.
  void insert(const families::NamedHandler& entry) {
    const NameKey key(entry.name);
    for (std::size_t slot = start(key);; slot = (slot + 1) & kMask) {
      Slot& held = slots_[slot];
      if (held.entry.handler == nullptr) {
        held = Slot{entry, key};
        numbered_[slot + 1] = entry.handler;
      }
      if (held.entry.name == entry.name) return;
    }
  }

  std::array<Slot, kSlots> slots_{};
  std::array<families::Handler, kSlots + 1> numbered_{};  // the handler of each number, null for 0
};

// The index once built, null before. The rows of a call resolved earlier read it here rather
// than through a function's static, whose first-use check puts a call on their path and makes
// them keep the call's inputs in saved registers.
constinit std::atomic<const HandlerIndex*> g_built_index{nullptr};

// Built on first use, from every family's table, and published in g_built_index.
[[gnu::noinline]] const HandlerIndex& build_handler_index() {
  static const HandlerIndex index;
  g_built_index.store(&index, std::memory_order_release);
  return index;
}

const HandlerIndex& handler_index() {
  if (const HandlerIndex* built = g_built_index.load(std::memory_order_acquire)) return *built;
  return build_handler_index();
}

// A name no family serves: the utility family refuses the aggregate names. Out of line, so
// that the served calls keep a small frame.
[[gnu::noinline]] Outcome<datatypes::Value> call_unserved_function(const CypherExecutor& executor,
                                                                   std::string_view name,
                                                                   std::span<const ast::Expression> args,
                                                                   const ResultRow& row) {
  if (auto answer = executor.eval_utility_fn(name, args, row)) return std::move(*answer);
  return std::unexpected(fmt::format("Unknown function: {}", name));
}

// The body of evaluate_scalar_function, in line in the call of every row: a served name's
// answer goes straight into the caller's result.
[[gnu::always_inline]] inline Outcome<datatypes::Value> call_scalar_function(const CypherExecutor& executor,
                                                                            families::Handler handler,
                                                                            std::string_view name,
                                                                            std::span<const ast::Expression> args,
                                                                            const ResultRow& row,
                                                                            const ast::ResolvedCallee* callee) {
  if (handler != nullptr) return handler({executor, name, args, row, callee});
  return call_unserved_function(executor, name, args, row);
}

// A call of the tree, with the call site's memo.
[[gnu::always_inline]] inline Outcome<datatypes::Value> call_tree_function(const CypherExecutor& executor,
                                                                          const ast::Expression::FunctionCall& call,
                                                                          const ResultRow& row) {
  const families::Handler handler = handler_index().find(call);
  return call_scalar_function(executor, handler, call.name, call.args, row, &call.callee);
}

}  // namespace

Outcome<datatypes::Value> CypherExecutor::evaluate_scalar_function(std::string_view name,
                                                                   std::span<const ast::Expression> args,
                                                                   const ResultRow& row) const {
  return call_scalar_function(*this, handler_index().find(name), name, args, row, nullptr);
}

namespace expression {

namespace {

using Aggregates = ast::ResolvedCallee::Aggregates;

// Whether `call` is or holds an aggregate, worked out on its first row and remembered.
bool holds_aggregate(const ast::Expression::FunctionCall& call) {
  if (const Aggregates known = call.callee.aggregates(); known != Aggregates::kUnasked) {
    return known == Aggregates::kSome;
  }
  const bool found = ast::is_aggregate_function_name(call.name) ||
                     std::any_of(call.args.begin(), call.args.end(),
                                 [](const ast::Expression& arg) { return ast::is_aggregate_expression(arg); });
  call.callee.remember_aggregates(found ? Aggregates::kSome : Aggregates::kNone);
  return found;
}

// A call on a row with projected values: a call over an aggregate is, past the grouping, a
// column of the row named by its text.
ValueOutcome evaluate_call_on_projected_row(const CypherExecutor& executor, const ast::Expression::FunctionCall& call,
                                            const ResultRow& row) {
  if (holds_aggregate(call)) {
    const std::string column = expression_to_string(ast::Expression{call});
    if (const Value* grouped = row.projected.get(column)) return *grouped;
  }
  return call_tree_function(executor, call, row);
}

// A call not yet resolved, or on a row with projected values. Out of line, so that the
// resolved calls on other rows keep a small frame.
[[gnu::noinline]] ValueOutcome evaluate_call_afresh(const CypherExecutor& executor,
                                                    const ast::Expression::FunctionCall& call, const ResultRow& row) {
  if (!row.projected.entries.empty()) return evaluate_call_on_projected_row(executor, call, row);
  return call_tree_function(executor, call, row);
}

}  // namespace

// A row without projected values has no aggregate columns, a call known to hold no aggregate
// reads none, and a call resolved on an earlier row goes straight to its handler: nothing is
// kept across the handler's call but the result.
[[gnu::noinline]] ValueOutcome evaluate_function_call(const CypherExecutor& executor,
                                                      const ast::Expression::FunctionCall& call,
                                                      const ResultRow& row) {
  const HandlerIndex* index = g_built_index.load(std::memory_order_acquire);
  const families::Handler handler = index != nullptr ? index->remembered(call) : nullptr;
  if (handler == nullptr || (!row.projected.entries.empty() && call.callee.aggregates() != Aggregates::kNone)) {
    return evaluate_call_afresh(executor, call, row);
  }
  return handler({executor, call.name, call.args, row, &call.callee});
}

}  // namespace expression
}  // namespace ombrel::graph::languages::cypher::executor
