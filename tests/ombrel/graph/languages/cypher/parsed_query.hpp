#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"

namespace ombrel::graph::languages::cypher::testing {

// The parsed query of `text`; a parse failure fails the test and gives an empty query.
inline ast::CypherQuery parsed_query(const std::string& text) {
  auto query = parser::parse_cypher(text);
  EXPECT_TRUE(query.has_value()) << text << ": " << (query ? "" : query.error().message());
  return query ? std::move(*query) : ast::CypherQuery{};
}

}  // namespace ombrel::graph::languages::cypher::testing
