/*
 * Gives a vector sole hold of its floats at first, and compares vectors element by element.
 */
#include "cadentia/curation/project/embedding.hpp"

#include <algorithm>

namespace cadentia::curation::project {

Embedding::Embedding(std::vector<float> values) {
  auto store = std::make_shared<const std::vector<float>>(std::move(values));
  // Taken before the move below, which leaves `store` null.
  values_ = *store;
  store_ = std::move(store);
}

// A NaN makes a vector unequal even to itself.
bool Embedding::operator==(const Embedding& other) const { return std::ranges::equal(values_, other.values_); }

}  // namespace cadentia::curation::project
