#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text/short_text.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/core/pattern_matching/pattern.hpp"

namespace ombrel::graph::languages::cypher::executor {

// Name → binding pairs of one row, in the order they were first bound. Names compare as exact
// bytes. The lists are the few variables of one row, so they are searched from the front and
// never indexed: rows are copied per output row, and a copy must stay one vector copy.
template <class T>
struct Bindings {
  std::vector<std::pair<std::string, T>> entries;

  // An empty list with room for `n` bindings.
  static Bindings with_capacity(std::size_t n) {
    Bindings bindings;
    bindings.entries.reserve(n);
    return bindings;
  }
  // Binds `name`, replacing the value of an existing binding of that name in place (the entry
  // keeps its position); otherwise appends the pair.
  void insert(std::string_view name, T value) {
    for (auto& [bound, held] : entries) {
      if (bound == name) {
        held = std::move(value);
        return;
      }
    }
    entries.emplace_back(std::string(name), std::move(value));
  }
  // The binding of `name`, borrowed until the list changes; nullptr when there is none. A
  // short name, as nearly all are, is searched for without a call in the loop, so that where
  // the search is in line it keeps its state in scratch registers.
  const T* get(std::string_view name) const {
    if (name.size() > common::text::kInlineTextBytes) return get_long(name);
    for (const auto& [bound, held] : entries) {
      if (common::text::same_text(bound, name)) return &held;
    }
    return nullptr;
  }

 private:
  [[gnu::noinline]] const T* get_long(std::string_view name) const {
    for (const auto& [bound, held] : entries) {
      if (bound == name) return &held;
    }
    return nullptr;
  }
};

// A bound relationship: its stored endpoints and its edge index. A relationship the statement
// deleted points at no slot, so that a relationship created later in the freed slot is never
// reached through it, and keeps the index it had in `deleted`: id(r) still answers it.
struct EdgeBinding {
  static constexpr std::uint32_t kNoEdge = 0xFFFFFFFFu;
  std::uint32_t source = 0;
  std::uint32_t target = 0;
  std::uint32_t edge = 0;
  std::uint32_t deleted = kNoEdge;
  // The index id(r) gives.
  std::uint32_t identity() const { return edge == kNoEdge ? deleted : edge; }
  friend bool operator==(const EdgeBinding&, const EdgeBinding&) = default;
};

// A bound path: its first node and one step per hop. `hops` is the hop count the pattern
// engine reported; a variable-length match that kept only its endpoints has hops but no steps.
// A named variable-length relationship is bound the same way, marked `relationship_list`: its
// value is the list of the relationships its steps walked, not a path.
struct PathBinding {
  std::uint32_t start = 0;
  std::uint32_t hops = 0;
  std::vector<core::pattern_matching::PathHop> steps;
  bool relationship_list = false;
};

// One row of a query's intermediate result: its node, relationship and path bindings and its
// projected values. A name may sit in more than one list; the reader decides which wins. A new
// row binds nothing (the seed row of clauses without input); copying a row copies every list.
struct ResultRow {
  Bindings<std::uint32_t> nodes;  // node indices
  Bindings<EdgeBinding> relationships;
  Bindings<PathBinding> paths;
  Bindings<datatypes::Value> projected;
};

// The bytes `row` takes with its lists' cells and its paths' steps, for weighing the rows a
// query keeps: the blocks of long names and projected values are not counted.
inline std::uint64_t row_bytes(const ResultRow& row) {
  std::uint64_t bytes = sizeof(ResultRow) + row.nodes.entries.capacity() * sizeof(row.nodes.entries[0]) +
                        row.relationships.entries.capacity() * sizeof(row.relationships.entries[0]) +
                        row.paths.entries.capacity() * sizeof(row.paths.entries[0]) +
                        row.projected.entries.capacity() * sizeof(row.projected.entries[0]);
  for (const auto& [name, path] : row.paths.entries) bytes += path.steps.capacity() * sizeof(path.steps[0]);
  return bytes;
}

}  // namespace ombrel::graph::languages::cypher::executor
