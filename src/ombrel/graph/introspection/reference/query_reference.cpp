/*
 * Defines two fluent API functions that leave the output string untouched: an empty topic list
 * succeeds, and any other list yields an error naming its first entry.
 */
#include "ombrel/graph/introspection/reference/query_reference.hpp"

#include <fmt/format.h>

namespace ombrel::graph::introspection::reference {

void write_fluent_overview(std::string& /*out*/, HintStyle /*style*/) {}

std::expected<void, std::string> write_fluent_topics(std::string& /*out*/, std::span<const std::string> topics,
                                                     HintStyle /*style*/) {
  if (topics.empty()) return {};
  return std::unexpected(fmt::format("Unknown fluent API topic '{}'. Available: ", topics.front()));
}

}  // namespace ombrel::graph::introspection::reference
