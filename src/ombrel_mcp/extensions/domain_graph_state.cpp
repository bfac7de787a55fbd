/*
 * Hands the freshness check to the graph tools' own function, over the held state.
 */
#include "ombrel_mcp/extensions/domain_graph_state.hpp"

#include "ombrel_mcp/tools/freshness.hpp"

namespace ombrel_mcp::extensions {

void DomainGraphState::ensure_fresh() const { tools::ensure_graph_fresh(state_); }

}  // namespace ombrel_mcp::extensions
