#include "ombrel/graph/dir_graph/node_data.hpp"

#include <algorithm>

namespace ombrel::graph::dir_graph {

EdgeProperties::EdgeProperties(std::vector<KeyValue> pairs) {
  if (!pairs.empty()) pairs_ = std::make_unique<std::vector<KeyValue>>(std::move(pairs));
}

EdgeProperties::EdgeProperties(const EdgeProperties& other) {
  if (!other.empty()) pairs_ = std::make_unique<std::vector<KeyValue>>(*other.pairs_);
}

EdgeProperties& EdgeProperties::operator=(const EdgeProperties& other) {
  if (this != &other) *this = EdgeProperties(other);
  return *this;
}

std::span<const KeyValue> EdgeProperties::pairs() const {
  if (pairs_ == nullptr) return {};
  return *pairs_;
}

std::vector<KeyValue>& EdgeProperties::mut() {
  if (pairs_ == nullptr) pairs_ = std::make_unique<std::vector<KeyValue>>();
  return *pairs_;
}

bool operator==(const EdgeProperties& a, const EdgeProperties& b) {
  const auto pa = a.pairs();
  const auto pb = b.pairs();
  return std::equal(pa.begin(), pa.end(), pb.begin(), pb.end());
}

}  // namespace ombrel::graph::dir_graph
