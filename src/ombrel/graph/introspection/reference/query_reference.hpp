#pragma once
#include <expected>
#include <span>
#include <string>

#include "ombrel/graph/introspection/describe/describe.hpp"

// The query-language reference the description carries: the Cypher language and the
// method-chaining (fluent) API, each as an overview and as named topics. Every text is stored
// whole; only an overview's closing hint depends on the caller's style. Writers only append.
namespace ombrel::graph::introspection::reference {

using describe::HintStyle;

// Appends the Cypher overview, its <cypher> element whole; never fails.
void write_cypher_overview(std::string& out, HintStyle style);

// Appends the listed Cypher topics inside one <cypher> element, in request order, each name
// upper-cased before the lookup; an empty list appends the overview. Fails with
// "Unknown Cypher topic '{name}'. Available: {topics}" at the first name that is no topic,
// leaving the blocks written before it and no closing tag.
[[nodiscard]] std::expected<void, std::string> write_cypher_topics(std::string& out, std::span<const std::string> topics,
                                                                   HintStyle style);

// Appends the fluent API overview, its <fluent_api> element whole; never fails.
void write_fluent_overview(std::string& out, HintStyle style);

// Appends the listed fluent API topics inside one <fluent_api> element, in request order, each
// name lower-cased before the lookup; an empty list appends the overview. Fails with
// "Unknown fluent API topic '{name}'. Available: {topics}" at the first name that is no topic,
// leaving the blocks written before it and no closing tag.
[[nodiscard]] std::expected<void, std::string> write_fluent_topics(std::string& out, std::span<const std::string> topics,
                                                                   HintStyle style);

}  // namespace ombrel::graph::introspection::reference
