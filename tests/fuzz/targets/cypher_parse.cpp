// libFuzzer target: the Cypher tokenizer and parser, through the parse cache twice so that the
// cached copy is handed out as well; both answers agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ombrel/graph/languages/cypher/parse_cache.hpp"

namespace cypher = ombrel::graph::languages::cypher;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto first = cypher::parse_cypher_cached(text);
  const auto second = cypher::parse_cypher_cached(text);
  if (first.has_value() != second.has_value()) std::abort();
  return 0;
}
