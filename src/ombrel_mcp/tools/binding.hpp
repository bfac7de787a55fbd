#pragma once
// Binding the server's own configuration, the text embedder and the manifest ontology, to a
// graph that is about to become active.
#include "ombrel/graph/knowledge_graph.hpp"
#include "ombrel_mcp/tools/state.hpp"

namespace ombrel_mcp::tools {

// Gives `graph` the bound embedder (a graph keeps its own when none is bound), then defines the
// bound ontology on a private copy of its graph and, when asked to, stamps each class's
// ancestors on the class's nodes as managed secondary labels (in memory only). True when the
// ontology was defined, so the graph now carries configuration its file lacks; false when none
// is bound or the graph refused it. Problems are logged, never returned. Takes no slot lock:
// `graph` is held by the caller alone.
bool apply_bound_embedder(const GraphState& state, ombrel::graph::KnowledgeGraph& graph);

}  // namespace ombrel_mcp::tools
