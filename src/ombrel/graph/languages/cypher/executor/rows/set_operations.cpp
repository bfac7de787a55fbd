// UNION, INTERSECT and EXCEPT. The right-hand query runs on the same executor; rows are then
// compared under the combined column names. Each row's values are hashed with SipHash under a
// key drawn per operation (stored data cannot be chosen to collide), and rows whose hashes
// agree in the bits a table keeps are compared by value, so a collision never merges two
// different rows.
#include "ombrel/graph/languages/cypher/executor/rows/set_operations.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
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
std::atomic<std::uint64_t> constant_row_hash_value{0};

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

// A row's hash: SipHash of its values under each combined column, under the operation's key.
class RowHasher {
 public:
  RowHasher(const CombinedColumns& columns, std::uint64_t k0, std::uint64_t k1) : columns_(columns), k0_(k0), k1_(k1) {}

  template <class Row>
  std::uint64_t operator()(const Row& row) const {
    if (constant_row_hash.load(std::memory_order_relaxed)) return constant_row_hash_value.load(std::memory_order_relaxed);
    datatypes::SipHasher13 hasher(k0_, k1_);
    for (std::size_t c = 0; c < columns_.size(); ++c) datatypes::hash_value(hasher, columns_.value(row, c));
    return hasher.finish();
  }

 private:
  const CombinedColumns& columns_;
  std::uint64_t k0_;
  std::uint64_t k1_;
};

// A set of the rows of one list (input rows or right rows), each held by its position in the
// list: open addressing with linear probing over room for twice the list's rows. A cell is eight
// bytes, the high half of the row's hash as a tag beside its position, so that the table of a
// million rows is 16 MB and a probe compares rows only when their tags agree.
template <class Row>
class RowSet {
 public:
  RowSet(const CombinedColumns& columns, std::span<const Row> rows)
      : columns_(columns), rows_(rows), cells_(std::bit_ceil(std::max<std::size_t>(2 * rows.size(), 16)), kFree) {
    assert(rows.size() < kNoPosition);
  }

  // Asks the cache for the cell where a probe for `row_hash` starts; a hint.
  void prefetch(std::uint64_t row_hash) const { __builtin_prefetch(&cells_[row_hash & (cells_.size() - 1)]); }

  // Adds the row at `position` of the list, whose hash is `row_hash`, unless an equal row is
  // held; true when it was added.
  bool insert(std::size_t position, std::uint64_t row_hash) {
    const auto [at, found] = probe(rows_[position], row_hash);
    if (found) return false;
    cells_[at] = (row_hash & kTagMask) | position;
    return true;
  }

  // Whether a row equal to `row`, of any kind, is held; `row_hash` is its hash.
  template <class Other>
  bool contains(const Other& row, std::uint64_t row_hash) const {
    return probe(row, row_hash).second;
  }

 private:
  static constexpr std::uint64_t kTagMask = 0xFFFFFFFF00000000ULL;
  // A free cell; no held cell equals it, since no position reaches kNoPosition.
  static constexpr std::uint64_t kFree = ~std::uint64_t{0};
  static constexpr std::size_t kNoPosition = 0xFFFFFFFFu;

  // The cell holding a row equal to `row` (true), else the free cell where it belongs (false).
  template <class Other>
  std::pair<std::size_t, bool> probe(const Other& row, std::uint64_t row_hash) const {
    const std::size_t mask = cells_.size() - 1;
    const std::uint64_t tag = row_hash & kTagMask;
    for (std::size_t i = row_hash & mask;; i = (i + 1) & mask) {
      const std::uint64_t cell = cells_[i];
      if (cell == kFree) return {i, false};
      if ((cell & kTagMask) == tag && same_values(row, rows_[cell & ~kTagMask])) return {i, true};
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
  std::span<const Row> rows_;
  std::vector<std::uint64_t> cells_;  // a power of two of them, never more than half in use
};

// How far ahead of the row it inserts a pass asks for the cell of a later row: far enough for
// the cell to arrive from memory, near enough for it to stay in the cache until used.
constexpr std::size_t kPrefetchRows = 16;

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
    auto hashes = hashes_of(std::span<const ResultRow>(rows));
    if (!hashes) return std::unexpected(std::move(hashes.error()));
    RowSet<ResultRow> seen(combined_, rows);
    std::vector<bool> kept(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i + kPrefetchRows < rows.size()) seen.prefetch((*hashes)[i + kPrefetchRows]);
      kept[i] = seen.insert(i, (*hashes)[i]);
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
  // Each row is hashed once: an input row's hash serves both sets.
  Outcome<std::vector<ResultRow>> filtered_rows() {
    const bool intersect = clause_.kind == ast::UnionKind::Intersect;
    const std::string label = fmt::format("{} right-side hash set", kind_name(clause_.kind));
    if (auto room = executor_.budget->consume_collection(right_.rows.size(), label); !room) {
      return std::unexpected(std::move(room.error()));
    }
    const std::span<const RightRow> right_rows(right_.rows);
    auto right_hashes = hashes_of(right_rows);
    if (!right_hashes) return std::unexpected(std::move(right_hashes.error()));
    RowSet<RightRow> right(combined_, right_rows);
    for (std::size_t i = 0; i < right_rows.size(); ++i) {
      if (i + kPrefetchRows < right_rows.size()) right.prefetch((*right_hashes)[i + kPrefetchRows]);
      right.insert(i, (*right_hashes)[i]);
    }
    const std::span<const ResultRow> input_rows(input_.rows);
    auto hashes = hashes_of(input_rows);
    if (!hashes) return std::unexpected(std::move(hashes.error()));
    RowSet<ResultRow> kept(combined_, input_rows);
    std::vector<bool> keep(input_rows.size());
    for (std::size_t i = 0; i < input_rows.size(); ++i) {
      if (i + kPrefetchRows < input_rows.size()) {
        right.prefetch((*hashes)[i + kPrefetchRows]);
        kept.prefetch((*hashes)[i + kPrefetchRows]);
      }
      const std::uint64_t row_hash = (*hashes)[i];
      keep[i] = right.contains(input_rows[i], row_hash) == intersect && kept.insert(i, row_hash);
    }
    std::vector<ResultRow> rows;
    for (std::size_t i = 0; i < input_.rows.size(); ++i) {
      if (keep[i]) rows.push_back(std::move(input_.rows[i]));
    }
    return rows;
  }

  // The hash of every row, in order; fails when the statement is interrupted meanwhile.
  template <class Row>
  Outcome<std::vector<std::uint64_t>> hashes_of(std::span<const Row> rows) const {
    const RowHasher hash(combined_, k0_, k1_);
    std::vector<std::uint64_t> hashes(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (auto passed = executor_.check_interrupt_periodic(i); !passed) return std::unexpected(passed.error());
      hashes[i] = hash(rows[i]);
    }
    return hashes;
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

ConstantRowHashForTesting::ConstantRowHashForTesting(std::uint64_t hash) {
  constant_row_hash_value.store(hash);
  constant_row_hash.store(true);
}
ConstantRowHashForTesting::~ConstantRowHashForTesting() { constant_row_hash.store(false); }

Outcome<ResultSet> CypherExecutor::execute_set_operation(const ast::UnionClause& clause, ResultSet input) const {
  auto right = execute_with_cap(*clause.query, std::nullopt);
  if (!right) return std::unexpected(std::move(right.error()));
  absorb_diagnostics(*right);
  return combine_set_operation(*this, clause, std::move(input), std::move(*right));
}

}  // namespace ombrel::graph::languages::cypher::executor
