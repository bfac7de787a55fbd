#include "ombrel/graph/dir_graph/node_data.hpp"

#include <algorithm>

#include "ombrel/graph/storage/string_interner.hpp"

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

std::expected<EdgeData, datatypes::InternerCollision> EdgeData::create(std::string_view conn_type,
                                                                       datatypes::PropMap properties,
                                                                       storage::StringInterner& interner) {
  // The connection type name first, then the property names; checking them all before
  // registering any keeps a refused edge from leaving names behind in the interner.
  std::vector<std::string_view> names;
  names.reserve(properties.size() + 1);
  names.push_back(conn_type);
  for (const auto& pair : properties) names.push_back(pair.first);
  auto keys = interner.validate_names(names);
  if (!keys) return std::unexpected(std::move(keys.error()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto registered = interner.try_register((*keys)[i], names[i]); !registered) {
      return std::unexpected(std::move(registered.error()));
    }
  }

  // The names borrow from the map: take its pairs only once they are registered.
  std::vector<datatypes::PropPair> named = std::move(properties).into_pairs();
  std::vector<KeyValue> pairs;
  pairs.reserve(named.size());
  for (std::size_t i = 0; i < named.size(); ++i) pairs.emplace_back((*keys)[i + 1], std::move(named[i].second));
  return EdgeData{(*keys)[0], EdgeProperties(std::move(pairs))};
}

}  // namespace ombrel::graph::dir_graph
