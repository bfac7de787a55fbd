#pragma once
// The kinds of value each configuration key of a procedure takes.
#include <expected>
#include <string>
#include <string_view>

#include "ombrel/graph/languages/cypher/executor/helpers.hpp"

namespace ombrel::graph::languages::cypher::executor {

// Fails on the first key of `params` whose value is of a kind that key does not take, naming
// the procedure (`name`, as written), the key, the kinds it takes and the kind given:
// "CALL louvain(): config key 'resolution' takes a number (Int64 or Float64), got String".
// Null stands for an absent key; keys this check does not know pass, for the key check to judge.
[[nodiscard]] std::expected<void, std::string> check_config_types(std::string_view name, const CallParams& params);

}  // namespace ombrel::graph::languages::cypher::executor
