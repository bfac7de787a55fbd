#include "ombrel/graph/languages/cypher/executor/values/value_key_hash.hpp"

namespace ombrel::graph::languages::cypher::executor {

std::size_t ValueKeyHash::add(std::size_t seed, const datatypes::Value& value) const {
  // The order of the values counts: [1, 2] and [2, 1] are different keys.
  return seed ^ (hash_(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t ValueKeyHash::operator()(std::span<const datatypes::Value> key) const {
  std::size_t seed = 0;
  for (const datatypes::Value& value : key) seed = add(seed, value);
  return seed;
}

}  // namespace ombrel::graph::languages::cypher::executor
