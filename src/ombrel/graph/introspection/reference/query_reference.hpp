#pragma once
#include <expected>
#include <span>
#include <string>

#include "ombrel/graph/introspection/describe/describe.hpp"

// The query-language reference the description carries: the Cypher language and the
// method-chaining (fluent) API, each as an overview and as named topics. No topic is written
// yet: the overviews append nothing and every topic name is unknown.
namespace ombrel::graph::introspection::reference {

using describe::HintStyle;

// Appends the Cypher overview; never fails.
void write_cypher_overview(std::string& out, HintStyle style);

// Appends the listed Cypher topics; fails with "Unknown Cypher topic '{name}'. Available: {topics}"
// at the first name that is no topic.
[[nodiscard]] std::expected<void, std::string> write_cypher_topics(std::string& out, std::span<const std::string> topics,
                                                                   HintStyle style);

// Appends the fluent API overview; never fails.
void write_fluent_overview(std::string& out, HintStyle style);

// Appends the listed fluent API topics; fails with
// "Unknown fluent API topic '{name}'. Available: {topics}" at the first name that is no topic.
[[nodiscard]] std::expected<void, std::string> write_fluent_topics(std::string& out, std::span<const std::string> topics,
                                                                   HintStyle style);

}  // namespace ombrel::graph::introspection::reference
