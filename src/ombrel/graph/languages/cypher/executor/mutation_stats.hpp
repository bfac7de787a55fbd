#pragma once
#include <cstdint>

namespace ombrel::graph::languages::cypher::executor {

// What one writing statement changed, summed over every clause and LOAD CSV batch. Only
// schema statements move the last four counters.
struct MutationStats {
  std::uint64_t nodes_created = 0;
  std::uint64_t relationships_created = 0;
  std::uint64_t properties_set = 0;
  std::uint64_t nodes_deleted = 0;
  std::uint64_t relationships_deleted = 0;
  std::uint64_t properties_removed = 0;
  std::uint64_t indexes_added = 0;
  std::uint64_t indexes_removed = 0;
  std::uint64_t constraints_added = 0;
  std::uint64_t constraints_removed = 0;

  friend bool operator==(const MutationStats&, const MutationStats&) = default;
};

}  // namespace ombrel::graph::languages::cypher::executor
