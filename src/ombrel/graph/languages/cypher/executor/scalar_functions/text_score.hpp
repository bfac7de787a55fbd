#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/algorithms/text_index/text_index.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/retrieval/retrieval.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::algorithms {
class TextIndexStore;
}  // namespace ombrel::graph::algorithms

namespace ombrel::graph::languages::cypher::executor {

// One prepared text_bm25(node, property, query) call: the index it reads, the query's known
// terms with their idf, and the store and generation of the index they were prepared against.
struct TextBm25Cache {
  std::string node_type;
  std::string property;
  std::vector<algorithms::text_index::QueryTerm> terms;
  std::optional<std::string> query;  // none: the query was Null, and every row scores Null
  std::uint64_t generation = 0;
  std::uint64_t store_serial = 0;
  // The graph's store of (node type, property) when prepared, and the stamp of the graph's
  // text index map then: while the stamp holds, the map still holds this store.
  const algorithms::TextIndexStore* store = nullptr;
  std::uint64_t stores_stamp = 0;
  // The index the terms were prepared on, pinned: rows read it without the store's lock while
  // the store still holds it.
  std::shared_ptr<const algorithms::text_index::TextIndex> index;
  // The property's and the query's keys; none when either argument is not constant.
  std::optional<std::pair<ArgKey, ArgKey>> key;
  // The key of node_type, which a row compares instead of resolving its node's type name.
  storage::InternedKey node_type_key = storage::InternedKey::from_name(node_type);
  // This preparation's number, unique in the process: the call site that matched the keys
  // remembers it, and its later rows compare it instead of the arguments.
  std::uint64_t serial = 0;

  // Whether the terms still fit `store`'s index: it is the store they were prepared against,
  // at the same generation.
  bool terms_fit(const algorithms::TextIndexStore& store) const;
};

}  // namespace ombrel::graph::languages::cypher::executor

// text_bm25(node, property, query): the BM25 relevance of a node's indexed text. The
// preparation is public, for the retrieval path that ranks by text_bm25.
namespace ombrel::graph::languages::cypher::executor::scalar_functions {

// One text_bm25 call of three arguments (the caller has checked the count) prepared for nodes
// of `node_type`. A stale index within its auto-refresh limit is refreshed in place; over it,
// the query gets the staleness warning and the stale index is used. Fails with an argument's
// error or the missing-text-index error.
[[nodiscard]] Outcome<TextBm25Cache> prepare_text_bm25(const CypherExecutor& executor,
                                                       std::span<const ast::Expression> args, const ResultRow& row,
                                                       std::string_view node_type);

// The score of `node` under `cache`: Null without a query or without a document of the
// node, else the BM25 score; the terms are prepared again for this row when the index has
// moved to another generation. Fails with the missing-text-index error once the index is gone.
[[nodiscard]] Outcome<datatypes::Value> score_text_bm25_row(const CypherExecutor& executor,
                                                            const TextBm25Cache& cache, std::uint32_t node);

// How many text_bm25 preparations this process has made: a probe for tests of the cache.
std::uint64_t text_bm25_preparations();

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions
