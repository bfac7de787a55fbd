#pragma once
// A track's similarity vector, in a store that copies share.
#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace cadentia::curation::project {

// The values of one similarity vector. They live in a store that every copy shares and that
// lives as long as its last vector: a projection's vectors share the graph's own embedding
// store instead of a vector per track. Immutable, so copies may be read from many threads.
class Embedding {
 public:
  // A vector with a store of its own.
  explicit Embedding(std::vector<float> values);
  // `values`, held in `store`, which must not change them while it lives.
  Embedding(std::shared_ptr<const void> store, std::span<const float> values)
      : store_(std::move(store)), values_(values) {}

  // Valid while this vector or a copy of it lives.
  std::span<const float> values() const { return values_; }
  std::size_t size() const { return values_.size(); }

  // Equal when the values are, wherever they are stored.
  bool operator==(const Embedding& other) const;

 private:
  std::shared_ptr<const void> store_;
  std::span<const float> values_;
};

}  // namespace cadentia::curation::project
