#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/algorithms/distance_metric.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"
#include "ombrel/graph/storage/interned_key.hpp"
#include "ombrel/graph/storage/type_index_store.hpp"

namespace ombrel::graph::languages::cypher {
struct ResultSet;
}  // namespace ombrel::graph::languages::cypher
namespace ombrel::graph::languages::cypher::ast {
struct Expression;
struct ReturnItem;
}  // namespace ombrel::graph::languages::cypher::ast

namespace ombrel::graph::languages::cypher::executor {

// The cache key of one constant argument expression: a literal, a parameter by name, a list
// literal of literals, or a map literal of keyed arguments. Keys come from the expressions,
// never from evaluated values, so checking a hit evaluates nothing.
class ArgKey {
 public:
  struct Literal {
    datatypes::Value value;
  };
  struct Param {
    std::string name;
  };
  struct LiteralList {
    std::vector<datatypes::Value> values;
  };
  struct LiteralMap {
    std::vector<std::pair<std::string, ArgKey>> entries;  // in written order
  };
  using Kind = std::variant<Literal, Param, LiteralList, LiteralMap>;

  explicit ArgKey(Kind kind) : kind_(std::move(kind)) {}
  // The key of `expression`; none for a variable, property access, call, or a list or map with
  // a non-constant element.
  static std::optional<ArgKey> of(const ast::Expression& expression);
  // Whether `expression` has this key: the same literal (same kind), the same parameter name,
  // or a list or map literal equal position by position.
  bool matches(const ast::Expression& expression) const;
  const Kind& kind() const { return kind_; }

 private:
  Kind kind_;
};

// One prepared vector_score call: the store it reads, the query vector and its scorer.
struct VectorScoreCache {
  std::string node_type;
  std::string property;
  std::vector<float> query;
  std::optional<std::vector<ArgKey>> key;  // none: some argument is not constant
  algorithms::Scorer scorer;
  // The key of node_type, which a row compares instead of resolving its node's type name.
  storage::InternedKey node_type_key = storage::InternedKey::from_name(node_type);

  // The keys of every argument after the node argument; none as soon as one has no key.
  static std::optional<std::vector<ArgKey>> key_for(std::span<const ast::Expression> args);
};

// The prepared vector_score calls of one query run: four set-once slots, filled first come
// first served and never emptied. Any number of threads may get and park at once; a filled
// slot is read without locking.
class VectorScoreCaches {
 public:
  static constexpr std::size_t kSlots = 4;

  VectorScoreCaches() = default;
  VectorScoreCaches(const VectorScoreCaches&) = delete;
  VectorScoreCaches& operator=(const VectorScoreCaches&) = delete;
  ~VectorScoreCaches();

  // The first filled slot prepared for the node type of key `node_type` whose key matches the
  // arguments after the node argument; nullptr when there is none. Borrowed for the life of
  // the caches.
  const VectorScoreCache* get(std::span<const ast::Expression> args, storage::InternedKey node_type) const;
  // The same, for the node type named `node_type`.
  const VectorScoreCache* get(std::span<const ast::Expression> args, std::string_view node_type) const {
    return get(args, storage::InternedKey::from_name(node_type));
  }
  // The slot now holding `cache`, or the cache itself back when it has no key or every slot
  // is taken (it then serves one row only).
  std::variant<const VectorScoreCache*, VectorScoreCache> park(VectorScoreCache cache);

 private:
  std::array<std::atomic<const VectorScoreCache*>, kSlots> slots_{};  // owned once set
};

// The row-independent arguments of one vector_score call, evaluated once.
struct ConstantVectorArgs {
  std::string variable;  // the node variable of the first argument
  std::string property;  // the embedding property
  std::vector<float> query;
  bool exact = false;  // the options asked for exact scoring
  std::optional<algorithms::DistanceMetric> metric;  // none when the call names none
};

// The candidates of a retrieval top-k: the current rows, or every node of one type bound to
// a variable. Borrows what it reads for its own life.
class RetrievalPopulation {
 public:
  struct Rows {
    std::span<const ResultRow> rows;
  };
  struct Nodes {
    std::string variable;
    storage::TypeNodesRef positions;
  };
  using Kind = std::variant<Rows, Nodes>;
  // A row of the population: borrowed for rows, built for nodes.
  using Row = std::variant<const ResultRow*, ResultRow>;

  explicit RetrievalPopulation(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }
  std::size_t len() const;
  // The row at candidate position `i` (below len()): the row itself, or a new row binding
  // only the variable to the node at `i`.
  Row row(std::size_t i) const;

 private:
  Kind kind_;
};

// The row a population gave.
inline const ResultRow& row_of(const RetrievalPopulation::Row& row) {
  if (const auto* borrowed = std::get_if<const ResultRow*>(&row)) return **borrowed;
  return std::get<ResultRow>(row);
}

class CypherExecutor;

// The chosen candidates of a retrieval top-k: (population position, score), in output order.
using RetrievalWinners = std::vector<std::pair<std::size_t, datatypes::Value>>;

// The rows of the winners: for each, the population row's bindings and every return item's
// value under its column name, the score item taking the winner's score and the others
// evaluated on the row. Fails with the first evaluation error.
[[nodiscard]] std::expected<ResultSet, std::string> project_retrieval_winners(
    const CypherExecutor& executor, const RetrievalWinners& winners, const RetrievalPopulation& population,
    std::span<const ast::ReturnItem> items, std::uint64_t score_item);

}  // namespace ombrel::graph::languages::cypher::executor
