#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::languages::cypher::executor::aggregation {

// How a grouping keys a bare node variable. A row that binds a node under the variable is
// grouped by the node's index, which hashes and compares without the node's value being built;
// a row that holds a node value there instead would fall in a group apart from the same node
// bound in another row, so meeting one means grouping every row again, by value.
class IdentityRegrouping {
 public:
  // `variables[k]`: the variable key k groups by its node's index, or nothing for a key that
  // groups by value.
  explicit IdentityRegrouping(std::vector<std::optional<std::string>> variables)
      : variables_(std::move(variables)) {}

  // The node whose index key k groups `row` by: the node the row binds under the key's variable
  // and holds no value of, the one reading the variable gives. Nullptr when the key groups by
  // value, the row binds no node there, or the rows are grouped again by value.
  const std::uint32_t* node(const ResultRow& row, std::size_t k) const {
    const std::optional<std::string>& variable = variables_[k];
    if (!by_identity_ || !variable || row.projected.get(*variable) != nullptr) return nullptr;
    return row.nodes.get(*variable);
  }

  // Whether `value`, key k's value of a row that node() gave nothing for, calls for grouping
  // every row again by value.
  bool meets_node_value(std::size_t k, const datatypes::Value& value) const {
    return by_identity_ && variables_[k].has_value() && value.is(datatypes::Kind::Node);
  }

  // Whether the keys still group by identity: false once the rows are grouped by value.
  bool by_identity() const { return by_identity_; }

  // Runs `group()` by identity and, when it reports a node value met (its Outcome holds false
  // or an empty optional), once more with every key by value; gives the last run's Outcome.
  // `group` starts its grouping afresh on each call and reads the keys through this object.
  template <class Group>
  auto run(Group&& group) {
    auto grouped = group();
    if (!grouped || *grouped) return grouped;
    by_identity_ = false;
    return group();
  }

 private:
  std::vector<std::optional<std::string>> variables_;
  bool by_identity_ = true;
};

}  // namespace ombrel::graph::languages::cypher::executor::aggregation
