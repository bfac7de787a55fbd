#pragma once
#include <cstdint>

// The fused text top-k served from a text index (CypherExecutor::try_text_index_fused_top_k).
namespace ombrel::graph::languages::cypher::executor {

// How many fused text top-k clauses this process has served from a text index: a probe for
// tests that tell the index path from the general top-k.
std::uint64_t text_index_top_k_served();

}  // namespace ombrel::graph::languages::cypher::executor
