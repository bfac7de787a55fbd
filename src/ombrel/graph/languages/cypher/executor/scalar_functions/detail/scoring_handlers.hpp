#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "ombrel/graph/languages/cypher/executor/scalar_functions/detail/family_table.hpp"

// The embedding and text scores the utility family serves.
namespace ombrel::graph::languages::cypher::executor::scalar_functions::detail {

ValueOutcome vector_score_fn(const Call& call);
ValueOutcome embedding_norm_fn(const Call& call);
ValueOutcome text_bm25_fn(const Call& call);
ValueOutcome text_score_fn(const Call& call);

// The name of the stored node's primary type; none when the node does not exist.
std::optional<std::string_view> node_type_name(const dir_graph::DirGraph& graph, std::uint32_t node);

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::detail
