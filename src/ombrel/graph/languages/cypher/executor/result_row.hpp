#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::languages::cypher::executor {

// Name → binding pairs of one row, in the order they were bound.
template <class T>
struct Bindings {
  std::vector<std::pair<std::string, T>> entries;

  // Binds `name`, replacing the value of an existing binding of that name in place.
  void insert(std::string_view name, T value) {
    for (auto& [bound, held] : entries) {
      if (bound == name) {
        held = std::move(value);
        return;
      }
    }
    entries.emplace_back(std::string(name), std::move(value));
  }
  // The binding of `name`; nullptr when there is none.
  const T* get(std::string_view name) const {
    for (const auto& [bound, held] : entries) {
      if (bound == name) return &held;
    }
    return nullptr;
  }
};

// One row of a query's intermediate result: its node, relationship and path bindings and its
// projected values. A new row binds nothing.
struct ResultRow {
  Bindings<std::uint32_t> nodes;          // node indices
  Bindings<std::uint32_t> relationships;  // edge indices
  Bindings<datatypes::Value> paths;
  Bindings<datatypes::Value> projected;
};

}  // namespace ombrel::graph::languages::cypher::executor
