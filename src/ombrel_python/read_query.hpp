#pragma once
// One read-only query over a loaded graph, answered in the JSON text Python decodes.
#include <atomic>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::graph::dir_graph {
class DirGraph;  // read only, for the call
}  // namespace ombrel::graph::dir_graph

namespace ombrel_python {

// The rows of the read `text` against `graph` as result_json_text gives them. `params_json`,
// when present, is the JSON object of the query's parameters. Fails with the text to raise as
// ValueError: the parameter conversion's message, the read-only refusal's own text for a
// writing statement, the memory budget's refusal of the result's text, or the engine's message
// for any other failure, a refusal of the query's size advising how to narrow it. Several calls
// may run on one graph at once; touches no Python object. The query stops with the engine's
// cancellation when `cancel` (may be null: never) is set.
[[nodiscard]] std::expected<std::string, std::string> run_read_query(const ombrel::graph::dir_graph::DirGraph& graph,
                                                                     std::string_view text,
                                                                     const std::optional<std::string>& params_json,
                                                                     const std::atomic<bool>* cancel = nullptr);

}  // namespace ombrel_python
