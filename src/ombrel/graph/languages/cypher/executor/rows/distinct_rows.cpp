// DISTINCT over projected rows: the first row of each key survives, in order.
#include <unordered_set>
#include <utility>

#include "ombrel/graph/languages/cypher/executor/return_clause/return_clause.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;

// The key of a row, read in place: its value under each column, Null where it has none.
struct RowKey {
  const ResultRow& row;
  std::span<const std::string> columns;
  std::size_t hash = 0;  // DistinctKeys::hash of the row

  const Value& operator[](std::size_t column) const {
    static const Value kMissing;
    const Value* value = column_value(row, columns, column);
    return value != nullptr ? *value : kMissing;
  }
};

// The keys seen so far, one after another in order of first appearance, with their hashes. The
// hash set holds only their numbers: small nodes keep a probe's memory reads few.
struct SeenKeys {
  std::size_t width = 0;
  std::vector<Value> values;
  std::vector<std::size_t> hashes;

  const Value* key(std::size_t number) const { return values.data() + number * width; }
};

// A seen key by its number, or a row's key in place, as the set looks them up.
struct KeyHash {
  using is_transparent = void;
  const SeenKeys* seen;
  std::size_t operator()(std::size_t number) const { return seen->hashes[number]; }
  std::size_t operator()(const RowKey& key) const { return key.hash; }
};
struct KeyEqual {
  using is_transparent = void;
  const SeenKeys* seen;
  bool operator()(std::size_t a, std::size_t b) const { return a == b; }
  bool operator()(const RowKey& row, std::size_t number) const {
    const Value* key = seen->key(number);
    for (std::size_t i = 0; i < seen->width; ++i) {
      if (!(row[i] == key[i])) return false;
    }
    return true;
  }
  bool operator()(std::size_t number, const RowKey& row) const { return (*this)(row, number); }
};

}  // namespace

const Value* column_value(const ResultRow& row, std::span<const std::string> columns, std::size_t column) {
  const auto& entries = row.projected.entries;
  if (column < entries.size() && entries[column].first == columns[column]) return &entries[column].second;
  return row.projected.get(columns[column]);
}

std::size_t DistinctKeys::hash(const ResultRow& row) const {
  const RowKey key{row, columns_};
  std::size_t seed = 0;
  for (std::size_t c = 0; c < columns_.size(); ++c) seed = hash_.add(seed, key[c]);
  return seed;
}

void DistinctKeys::keep_first(std::vector<ResultRow>& rows, std::span<const std::size_t> hashes) const {
  SeenKeys seen{columns_.size(), {}, {}};
  std::unordered_set<std::size_t, KeyHash, KeyEqual> numbers(0, KeyHash{&seen}, KeyEqual{&seen});
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RowKey key{rows[i], columns_, hashes[i]};
    if (numbers.contains(key)) continue;
    for (std::size_t c = 0; c < columns_.size(); ++c) seen.values.push_back(key[c]);
    seen.hashes.push_back(key.hash);
    numbers.insert(seen.hashes.size() - 1);
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
}

void keep_distinct_rows(std::vector<ResultRow>& rows, std::span<const std::string> columns) {
  const DistinctKeys keys(columns);
  std::vector<std::size_t> hashes;
  hashes.reserve(rows.size());
  for (const ResultRow& row : rows) hashes.push_back(keys.hash(row));
  keys.keep_first(rows, hashes);
}

}  // namespace ombrel::graph::languages::cypher::executor
