#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/write/identity_fields.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // read only
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor::write {

// A transient equality index over one node type for the properties one MERGE clause writes,
// so that a MERGE of many rows that no stored index serves looks each row up instead of
// scanning the type. Built over the type's nodes on the first lookup and kept up to date by
// the nodes the clause creates; only sound while nothing else changes those nodes'
// properties, so a clause with ON MATCH or ON CREATE items takes none. It keys String, Int64
// and Boolean values only: a lookup or a stored value of another kind makes it decline, and
// the caller scans as before.
class MergeKeyIndex {
 public:
  struct Declined {};
  struct Absent {};
  // A node holds the values: the first of the type (in the type's order), or none for one the
  // clause created without a variable to bind it to.
  struct Found {
    std::optional<std::uint32_t> node;
  };
  // What a lookup found, or that it gives no answer.
  using Answer = std::variant<Declined, Absent, Found>;

  // The answer for `expected` (canonical names; the id lookup has already been tried) among
  // the nodes of `type`. An Absent answer is remembered for created().
  Answer lookup(const dir_graph::DirGraph& graph, std::string_view type, std::span<const ExpectedProperty> expected);
  // The clause created a node for the values of the last Absent lookup: `node` when its
  // pattern binds it to a variable, else none.
  void created(std::optional<std::uint32_t> node);

 private:
  void build(const dir_graph::DirGraph& graph, std::string_view type, std::span<const ExpectedProperty> expected);

  bool built_ = false;
  bool declined_ = false;
  std::vector<std::string> names_;  // the key's property names, sorted
  std::unordered_map<std::string, std::optional<std::uint32_t>> first_;
  std::optional<std::string> pending_;  // the key of the last Absent lookup
};

}  // namespace ombrel::graph::languages::cypher::executor::write
