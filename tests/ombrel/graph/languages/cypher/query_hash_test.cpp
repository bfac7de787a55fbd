#include "ombrel/graph/languages/cypher/query_hash.hpp"

#include <string>

#include <gtest/gtest.h>

namespace ombrel::graph::languages::cypher {
namespace {

// Expected values from CPython 3.11: hash(text.encode() + b"\xff") under PYTHONHASHSEED=0,
// which is SipHash-1-3 with both keys zero.
TEST(CypherQueryHash, MatchesTheOracle) {
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"", 0x30406ea523c53defULL},
      {"a", 0x719b50b9a4f0e9f3ULL},
      {"MATCH (n) RETURN n", 0x4b61ba2856eccdd3ULL},
      {"RETURN 1234", 0x6fd877fbfc361015ULL},
      {"match (n) return n", 0x3f96e26cb8fabe4bULL},
      {"MATCH (n:Café) RETURN n.名前", 0xf4e05fc8dbb746fbULL},
      {"xxxxxxx", 0xc92d713e518f1df2ULL},
      {"yyyyyyyy", 0x21a912045389f9dbULL},
      {std::string(64, 'z'), 0x3157654fc6b125e5ULL},
  };
  for (const auto& [text, hash] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(hash_query(text), hash);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher
