#pragma once
#include <expected>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/parser/cypher_parser.hpp"

namespace ombrel::graph::languages::cypher::parser {

// One or more items read by `parse_item`, separated by commas; the first failure is returned.
template <class T>
std::expected<std::vector<T>, std::string> parse_comma_list(CypherParser& p,
                                                            std::expected<T, std::string> (*parse_item)(CypherParser&)) {
  std::vector<T> items;
  do {
    auto item = parse_item(p);
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  } while (p.eat(TokenKind::Comma));
  return items;
}

}  // namespace ombrel::graph::languages::cypher::parser
