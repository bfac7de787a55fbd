#pragma once
#include <cstddef>
#include <span>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_hash.hpp"

namespace ombrel::graph::languages::cypher::executor {

// The hash of keys made of several values (a DISTINCT row, a window partition). The values
// come from stored or query data, so each is hashed by a KeyedValueHash, whose key is drawn
// when the hasher is made: every map gets its own. Equal lists (value equality, element by
// element) hash alike. Copies share the key.
class ValueKeyHash {
 public:
  // `seed` with `value` folded in, for a key read one value at a time from 0 as the seed.
  std::size_t add(std::size_t seed, const datatypes::Value& value) const;
  std::size_t operator()(std::span<const datatypes::Value> key) const;

 private:
  datatypes::KeyedValueHash hash_;
};

}  // namespace ombrel::graph::languages::cypher::executor
