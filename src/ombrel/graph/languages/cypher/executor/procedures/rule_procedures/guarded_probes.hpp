#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

// Edge probes of the rule runners that count every edge they meet in the runner's guard.
namespace ombrel::graph::languages::cypher::executor::rule_procedures {

// Whether `from` has an outgoing `edge`-typed edge to `to`; stops at the first. Fails with the
// guard's stop texts.
[[nodiscard]] std::expected<bool, std::string> leads_to(const dir_graph::DirGraph& graph, std::uint32_t from,
                                                        std::uint32_t to, storage::InternedKey edge, RuleGuard& guard);

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
