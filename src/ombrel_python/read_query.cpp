#include "ombrel_python/read_query.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <variant>

#include <nlohmann/json.hpp>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/core/budget/caller_advice.hpp"
#include "ombrel/graph/core/budget/memory_budget.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/param/json_conversion.hpp"
#include "ombrel_python/result_json.hpp"

namespace ombrel_python {
namespace {

namespace session = ombrel::graph::session;
using ombrel::datatypes::OmError;

constexpr std::string_view kParamsLabel = "the query's parameters";
// What decoding costs beyond the text for each value it holds: a parsed JSON node and a value.
constexpr std::uint64_t kBytesPerDecodedValue = sizeof(nlohmann::json) + sizeof(ombrel::datatypes::Value);

// The most the parameters decoded from `text` can hold: their text twice over (the parsed
// strings and the values' copies) and a parsed node and a value for each value the text can
// separate, counted by its separators without telling strings apart.
std::uint64_t decoded_bytes(std::string_view text) {
  const auto separators = std::ranges::count_if(text, [](char c) { return c == ',' || c == ':' || c == '[' || c == '{'; });
  return 2 * std::uint64_t{text.size()} + (static_cast<std::uint64_t>(separators) + 1) * kBytesPerDecodedValue;
}

// The parameters, weighed against a budget such as the query gets before any is built, so a
// parameter too large for the memory the process may use is refused rather than the process
// ended; an allocation that fails while they are built is refused as the budget refuses one.
std::expected<session::QueryParams, std::string> parse_params(const std::optional<std::string>& params_json) {
  if (!params_json) return session::QueryParams{};
  const ombrel::graph::core::budget::MemoryBudget budget;
  if (auto room = budget.reserve_bytes(decoded_bytes(*params_json), kParamsLabel); !room) {
    return std::unexpected(std::move(room.error()));
  }
  try {
    const auto parsed = nlohmann::json::parse(*params_json, nullptr, false);
    if (!parsed.is_object()) return std::unexpected(std::string("params must be a JSON object"));
    auto params = ombrel::param::json_object_to_query_value_map(parsed);
    if (!params) return std::unexpected(params.error().message());
    return std::move(*params);
  } catch (const std::bad_alloc&) {
    return std::unexpected(budget.allocation_failed(kParamsLabel));
  }
}

constexpr std::string_view kTextCopyLabel = "the result's JSON text";

// The refusal of a writing statement reads as its own sentence; every other failure as the
// engine displays it, a refusal of the query's size with the advice a Python caller can follow.
std::string failure_text(const OmError& error) {
  const auto* argument = std::get_if<OmError::Argument>(&error.kind());
  if (argument != nullptr && argument->text == session::kReadRefusesMutation) return argument->text;
  return ombrel::graph::core::budget::with_caller_advice(error.message(), ombrel::graph::core::budget::kNarrowAdvice);
}

}  // namespace

std::expected<std::string, std::string> run_read_query(const ombrel::graph::dir_graph::DirGraph& graph,
                                                       std::string_view text,
                                                       const std::optional<std::string>& params_json,
                                                       const std::atomic<bool>* cancel) {
  const auto params = parse_params(params_json);
  if (!params) return std::unexpected(params.error());
  session::ExecuteOptions options;
  options.params = *params;
  options.cancel = cancel;
  // A large read uses the machine's cores, as a Python caller expects of an embedded database.
  options.parallel = true;
  const auto outcome = session::execute_read(graph, text, options);
  if (!outcome) return std::unexpected(failure_text(outcome.error()));
  const ombrel::graph::core::budget::MemoryBudget* budget = outcome->memory.get();  // null for an EXPLAIN
  auto answer = result_json_text(outcome->result, budget);
  if (!answer || budget == nullptr) return answer;
  // Python builds its own objects from the text, held beside it until the call returns.
  if (auto copied = budget->reserve_bytes(answer->size(), kTextCopyLabel); !copied) {
    return std::unexpected(std::move(copied.error()));
  }
  return answer;
}

}  // namespace ombrel_python
