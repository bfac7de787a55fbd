// UNION, INTERSECT and EXCEPT. The right-hand query runs on the same executor; rows are then
// compared under the combined column names. Each row's values are hashed with SipHash under a
// key drawn per operation (stored data cannot be chosen to collide), and rows with equal
// hashes are compared by value, so a collision never merges two different rows.
#include "ombrel/graph/languages/cypher/executor/rows/set_operations.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/return_clause.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using RightRow = std::vector<Value>;

std::atomic<bool> constant_row_hash{false};

std::string_view kind_name(ast::UnionKind kind) {
  switch (kind) {
    case ast::UnionKind::Union: return "UNION";
    case ast::UnionKind::Intersect: return "INTERSECT";
    case ast::UnionKind::Except: return "EXCEPT";
  }
  return "UNION";
}

std::uint64_t random_key_word() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator();
}

// Reads a row's value under each combined column: an input row by name among its projected
// values, a right row at the column's position in the right result (else at the column's own
// position). Null where there is none.
class CombinedColumns {
 public:
  CombinedColumns(std::span<const std::string> columns, std::span<const std::string> right_columns)
      : columns_(columns) {
    right_positions_.reserve(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const auto found = std::ranges::find(right_columns, columns[c]);
      right_positions_.push_back(found != right_columns.end()
                                     ? static_cast<std::size_t>(found - right_columns.begin())
                                     : c);
    }
  }

  std::size_t size() const { return columns_.size(); }
  const Value& value(const ResultRow& row, std::size_t c) const {
    const Value* value = column_value(row, columns_, c);
    return value != nullptr ? *value : kNull;
  }
  const Value& value(const RightRow& row, std::size_t c) const {
    const std::size_t at = right_positions_[c];
    return at < row.size() ? row[at] : kNull;
  }

 private:
  static inline const Value kNull;
  std::span<const std::string> columns_;
  std::vector<std::size_t> right_positions_;
};

// A set of rows of one kind (input rows or right rows), each held by reference with its hash:
// open addressing with linear probing over room for twice the rows it may get, so that a probe
// mostly reads one slot and compares rows only when their hashes are equal.
template <class Row>
class RowSet {
 public:
  RowSet(const CombinedColumns& columns, std::uint64_t k0, std::uint64_t k1, std::size_t most_rows)
      : columns_(columns), k0_(k0), k1_(k1), slots_(std::bit_ceil(std::max<std::size_t>(2 * most_rows, 16))) {}

  std::uint64_t hash(const Row& row) const {
    if (constant_row_hash.load(std::memory_order_relaxed)) return 0;
    datatypes::SipHasher13 hasher(k0_, k1_);
    for (std::size_t c = 0; c < columns_.size(); ++c) datatypes::hash_value(hasher, columns_.value(row, c));
    return hasher.finish();
  }

  // Adds `row` unless an equal row is held; true when it was added.
  bool insert(const Row& row) {
    const std::uint64_t row_hash = hash(row);
    Slot& slot = slots_[probe(row, row_hash)];
    if (slot.row != nullptr) return false;
    slot = Slot{&row, row_hash};
    return true;
  }

  // Whether a row equal to `row`, of any kind, is held; `row_hash` is its hash.
  template <class Other>
  bool contains(const Other& row, std::uint64_t row_hash) const {
    return slots_[probe(row, row_hash)].row != nullptr;
  }

 private:
  struct Slot {
    const Row* row = nullptr;  // none: free
    std::uint64_t hash = 0;
  };

  // The slot holding a row equal to `row`, else the free slot where it belongs.
  template <class Other>
  std::size_t probe(const Other& row, std::uint64_t row_hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = row_hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.row == nullptr || (slot.hash == row_hash && same_values(row, *slot.row))) return i;
    }
  }

  template <class Other>
  bool same_values(const Other& row, const Row& held) const {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      if (!(columns_.value(row, c) == columns_.value(held, c))) return false;
    }
    return true;
  }

  const CombinedColumns& columns_;
  std::uint64_t k0_;
  std::uint64_t k1_;
  std::vector<Slot> slots_;  // a power of two of them, never more than half in use
};

std::string column_mismatch(ast::UnionKind kind, std::span<const std::string> left,
                            std::span<const std::string> right) {
  return fmt::format("All sub queries in a {} must have the same return column names (left side {} != right side {}).",
                     kind_name(kind), left, right);
}

class SetOperation {
 public:
  SetOperation(const CypherExecutor& executor, const ast::UnionClause& clause, ResultSet input, CypherResult right)
      : executor_(executor),
        clause_(clause),
        input_(std::move(input)),
        right_(std::move(right)),
        columns_(input_.columns.empty() ? right_.columns : input_.columns),
        combined_(columns_, right_.columns),
        k0_(random_key_word()),
        k1_(random_key_word()) {}

  Outcome<ResultSet> run() {
    if (!input_.columns.empty() && input_.columns != right_.columns) {
      return std::unexpected(column_mismatch(clause_.kind, input_.columns, right_.columns));
    }
    auto rows = clause_.kind == ast::UnionKind::Union ? union_rows() : filtered_rows();
    if (!rows) return std::unexpected(std::move(rows.error()));
    return ResultSet{.rows = std::move(*rows), .columns = std::move(columns_), .lazy_return = std::nullopt};
  }

 private:
  Outcome<std::vector<ResultRow>> union_rows() {
    std::vector<ResultRow> rows = std::move(input_.rows);
    if (auto room = executor_.budget->reserve_rows(rows.size(), right_.rows.size(), "UNION"); !room) {
      return std::unexpected(std::move(room.error()));
    }
    rows.reserve(rows.size() + right_.rows.size());
    for (std::size_t i = 0; i < right_.rows.size(); ++i) {
      if (auto passed = executor_.check_interrupt_periodic(i); !passed) return std::unexpected(passed.error());
      rows.push_back(as_result_row(std::move(right_.rows[i])));
    }
    if (clause_.all) return rows;
    RowSet<ResultRow> seen(combined_, k0_, k1_, rows.size());
    std::vector<bool> kept(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (auto passed = executor_.check_interrupt_periodic(i); !passed) return std::unexpected(passed.error());
      kept[i] = seen.insert(rows[i]);
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!kept[i]) continue;
      if (out != i) rows[out] = std::move(rows[i]);
      ++out;
    }
    rows.resize(out);
    return rows;
  }

  // INTERSECT or EXCEPT: the distinct input rows that the right result holds, or does not.
  Outcome<std::vector<ResultRow>> filtered_rows() {
    const bool intersect = clause_.kind == ast::UnionKind::Intersect;
    const std::string label = fmt::format("{} right-side hash set", kind_name(clause_.kind));
    if (auto room = executor_.budget->consume_collection(right_.rows.size(), label); !room) {
      return std::unexpected(std::move(room.error()));
    }
    RowSet<RightRow> right(combined_, k0_, k1_, right_.rows.size());
    for (std::size_t i = 0; i < right_.rows.size(); ++i) {
      if (auto passed = executor_.check_interrupt_periodic(i); !passed) return std::unexpected(passed.error());
      right.insert(right_.rows[i]);
    }
    RowSet<ResultRow> kept(combined_, k0_, k1_, input_.rows.size());
    std::vector<bool> keep(input_.rows.size());
    for (std::size_t i = 0; i < input_.rows.size(); ++i) {
      if (auto passed = executor_.check_interrupt_periodic(i); !passed) return std::unexpected(passed.error());
      const ResultRow& row = input_.rows[i];
      keep[i] = right.contains(row, kept.hash(row)) == intersect && kept.insert(row);
    }
    std::vector<ResultRow> rows;
    for (std::size_t i = 0; i < input_.rows.size(); ++i) {
      if (keep[i]) rows.push_back(std::move(input_.rows[i]));
    }
    return rows;
  }

  // A right row as a row of projected values under the right result's column names.
  ResultRow as_result_row(RightRow values) const {
    ResultRow row;
    const std::size_t width = std::min(values.size(), right_.columns.size());
    row.projected = Bindings<Value>::with_capacity(width);
    for (std::size_t c = 0; c < width; ++c) row.projected.insert(right_.columns[c], std::move(values[c]));
    return row;
  }

  const CypherExecutor& executor_;
  const ast::UnionClause& clause_;
  ResultSet input_;
  CypherResult right_;
  std::vector<std::string> columns_;
  CombinedColumns combined_;
  std::uint64_t k0_;
  std::uint64_t k1_;
};

}  // namespace

std::expected<ResultSet, std::string> combine_set_operation(const CypherExecutor& executor,
                                                            const ast::UnionClause& clause, ResultSet input,
                                                            CypherResult right) {
  return SetOperation(executor, clause, std::move(input), std::move(right)).run();
}

ConstantRowHashForTesting::ConstantRowHashForTesting() { constant_row_hash.store(true); }
ConstantRowHashForTesting::~ConstantRowHashForTesting() { constant_row_hash.store(false); }

Outcome<ResultSet> CypherExecutor::execute_set_operation(const ast::UnionClause& clause, ResultSet input) const {
  auto right = execute_with_cap(*clause.query, std::nullopt);
  if (!right) return std::unexpected(std::move(right.error()));
  absorb_diagnostics(*right);
  return combine_set_operation(*this, clause, std::move(input), std::move(*right));
}

}  // namespace ombrel::graph::languages::cypher::executor
