#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/write/identity_fields.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // read only
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor::write {

// A transient equality index over one node type's list for the properties one MERGE clause
// matches on, so that a clause of many rows that no stored index serves looks each row up
// instead of scanning the type. It gives candidates, never answers: every node of the list that
// could hold the expected values, in list order, for the caller to check as the scan would, so
// the matches (all of them, in order) are the scan's. A key is a hash of the classes of values
// that MERGE's equality may join (integers with integral floats, a text with its ["text"] form),
// so no match is missed and two classes that hash alike only add candidates; a node holding a
// value it cannot key (a list, a map, a date, NaN) or that cannot be read is a candidate for
// every lookup.
//
// Built on the first lookup and brought up to date with the nodes appended to the type's list
// since (the ones the clause creates) before each lookup. Sound while nothing else changes the
// keyed properties of the type's nodes or takes nodes out of its list, which the caller ensures.
class MergeNodeIndex {
 public:
  // The nodes of `type` that may hold every expected property (canonical names, compared as
  // MERGE compares them), in the type list's order; none when the index cannot answer: another
  // type or other names than its first lookup's, or an expected value it cannot key.
  std::optional<std::vector<std::uint32_t>> candidates(const dir_graph::DirGraph& graph, std::string_view type,
                                                       std::span<const ExpectedProperty> expected);

 private:
  // The first and last positions in nodes_ of one key, the others chained between them.
  struct Chain {
    std::uint32_t first;
    std::uint32_t last;
  };

  void sync(const dir_graph::DirGraph& graph);
  void add(const dir_graph::DirGraph& graph, std::uint32_t node);
  // The positions of `key`'s chain merged with unkeyed_, ascending, as nodes.
  std::vector<std::uint32_t> nodes_of(std::uint64_t key) const;

  std::optional<std::string> type_;           // set by the first lookup
  std::vector<std::string> names_;            // the expected names of the first lookup, in order
  std::vector<storage::InternedKey> keys_;    // the interned key of each name
  std::vector<std::uint32_t> nodes_;          // the type's list as far as it is indexed
  std::unordered_map<std::uint64_t, Chain> chains_;  // key → its chain of positions
  std::vector<std::uint32_t> next_;           // per position, the next of its key's chain
  std::vector<std::uint32_t> unkeyed_;        // positions of the nodes every lookup must check
};

}  // namespace ombrel::graph::languages::cypher::executor::write
