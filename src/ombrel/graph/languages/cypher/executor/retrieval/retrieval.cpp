/*
 * Answers a top-k query over vector_score in one of two ways: by searching the store's HNSW index
 * and re-scoring its candidates, or by scoring the store's vectors one after another. Both ways
 * work on a RetrievalPopulation, which is either rows already matched or the node list of one
 * type, and yield winners as pairs of population position and score that project_retrieval_winners
 * turns into rows. An empty optional means the path does not apply, while an unexpected value
 * fails the query. Prepared scoring state is shared through the lock-free slots of
 * VectorScoreCaches, and diagnostics gather in two mutex-guarded lists until they are attached to
 * a result.
 */
#include "ombrel/graph/languages/cypher/executor/retrieval/retrieval.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "ombrel/graph/algorithms/hnsw.hpp"
#include "ombrel/graph/algorithms/vector_kernels.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/executor/detail/append_missing.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/ordering.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/embedding_score.hpp"
#include "ombrel/graph/languages/cypher/executor/retrieval/vector_options.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/where_clause.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using ast::Expression;
using detail::append_missing;

const datatypes::Value* literal_value(const Expression& expression) {
  const auto* literal = std::get_if<Expression::Literal>(&expression.kind);
  return literal != nullptr ? &literal->value : nullptr;
}

// Whether the literal `written` equals the key's `held`. A key is usually a copy of the very
// literal it is matched against on every row: two strings of the same bytes (an inline text,
// zero-padded, or one shared block) hold the same text, which spares the general comparison.
bool same_literal(const datatypes::Value& written, const datatypes::Value& held) {
  // Differing bytes settle nothing, since the same text can sit in two separate blocks, so a
  // failed byte test still goes on to the general comparison. Other kinds go straight to it.
  if (written.is(datatypes::Kind::String) && std::memcmp(&written, &held, sizeof(datatypes::Value)) == 0) return true;
  return written == held;
}

// Empties `list` under `mutex`, giving what it held.
template <class T>
std::vector<T> take_locked(std::mutex& mutex, std::vector<T>& list) {
  const std::lock_guard lock(mutex);
  return std::exchange(list, {});
}

// Whether an option argument of vector_score is the same for every row: a map literal when
// each entry's value is, anything else by the executor's row-independence test.
bool options_row_independent(const Expression& option) {
  if (const auto* map = std::get_if<Expression::MapLiteral>(&option.kind)) {
    return std::ranges::all_of(map->entries, [](const auto& entry) { return options_row_independent(entry.second); });
  }
  return is_row_independent(option);
}

}  // namespace

// Builds a key for an expression whose value cannot change from row to row: a literal, a
// parameter, a list of literals, or a map whose values have keys themselves. Anything else, such
// as a property access, gives none, and constant_vector_args relies on that refusal to tell
// constant arguments from row-dependent ones.
std::optional<ArgKey> ArgKey::of(const Expression& expression) {
  if (const datatypes::Value* value = literal_value(expression)) return ArgKey(Literal{*value});
  // The key holds the parameter's name and not its value, so equal keys mean equal arguments only
  // while the same parameter bindings are in force.
  if (const auto* param = std::get_if<Expression::Parameter>(&expression.kind)) return ArgKey(Param{param->name});
  if (const auto* list = std::get_if<Expression::ListLiteral>(&expression.kind)) {
    LiteralList key;
    for (const Expression& item : list->items) {
      const datatypes::Value* value = literal_value(item);
      // One item that is not a literal rejects the whole list: [1, 2] has a key, [1, $x] has none.
      // Map values are treated more widely, since they recurse through of, so {a: $x} does have a
      // key.
      if (value == nullptr) return std::nullopt;
      key.values.push_back(*value);
    }
    return ArgKey(std::move(key));
  }
  if (const auto* map = std::get_if<Expression::MapLiteral>(&expression.kind)) {
    LiteralMap key;
    for (const auto& [name, value] : map->entries) {
      auto value_key = of(value);
      if (!value_key) return std::nullopt;
      key.entries.emplace_back(name, std::move(*value_key));
    }
    return ArgKey(std::move(key));
  }
  return std::nullopt;
}

// Compares the key with an expression in place, without building a second key, because this runs
// for each lookup in VectorScoreCaches::get. The kinds must agree: a key made from a parameter
// does not match a literal, even if both would evaluate to the same value.
bool ArgKey::matches(const Expression& expression) const {
  if (const auto* literal = std::get_if<Literal>(&kind_)) {
    const datatypes::Value* value = literal_value(expression);
    return value != nullptr && same_literal(*value, literal->value);
  }
  if (const auto* param = std::get_if<Param>(&kind_)) {
    const auto* other = std::get_if<Expression::Parameter>(&expression.kind);
    return other != nullptr && other->name == param->name;
  }
  if (const auto* list = std::get_if<LiteralList>(&kind_)) {
    const auto* other = std::get_if<Expression::ListLiteral>(&expression.kind);
    // The four-iterator form of std::equal also compares lengths, so a key for [1, 2] does not
    // match [1, 2, 3].
    return other != nullptr &&
           std::equal(list->values.begin(), list->values.end(), other->items.begin(), other->items.end(),
                      [](const datatypes::Value& value, const Expression& item) {
                        const datatypes::Value* written = literal_value(item);
                        return written != nullptr && same_literal(*written, value);
                      });
  }
  const auto& map = std::get<LiteralMap>(kind_);
  const auto* other = std::get_if<Expression::MapLiteral>(&expression.kind);
  // Entries are compared in written order, so {a: 1, b: 2} and {b: 2, a: 1} do not match. That
  // costs a second preparation but cannot give a wrong hit.
  return other != nullptr && std::equal(map.entries.begin(), map.entries.end(), other->entries.begin(),
                                        other->entries.end(), [](const auto& entry, const auto& written) {
                                          return entry.first == written.first && entry.second.matches(written.second);
                                        });
}

// Starts at index 1 because the first argument is the scored node, which differs per row. For
// vector_score(n, 'emb', $q) the result has two keys, and get compares key[i] with args[i + 1]
// accordingly. One argument without a key makes the whole call uncacheable.
std::optional<std::vector<ArgKey>> VectorScoreCache::key_for(std::span<const Expression> args) {
  std::vector<ArgKey> keys;
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto key = ArgKey::of(args[i]);
    if (!key) return std::nullopt;
    keys.push_back(std::move(*key));
  }
  return keys;
}

// Pointers handed out by get and park end their life here, so no user of them may outlive this
// object. An empty slot loads as null, which the unique_ptr ignores.
VectorScoreCaches::~VectorScoreCaches() {
  for (auto& slot : slots_) {
    // Each filled slot owns the cache it was given (see park).
    std::unique_ptr<const VectorScoreCache> owned(slot.load(std::memory_order_acquire));
  }
}

// Looks for a parked cache of the same node type and matching arguments. The pointer returned
// stays good as long as this object lives, because park fills a slot only when it is null and
// nothing but the destructor frees one.
const VectorScoreCache* VectorScoreCaches::get(std::span<const Expression> args, storage::InternedKey node_type) const {
  for (const auto& slot : slots_) {
    // The acquire load pairs with the exchange in park, so a reader that sees the pointer also
    // sees the finished cache behind it.
    const VectorScoreCache* cache = slot.load(std::memory_order_acquire);
    if (cache == nullptr || cache->node_type_key != node_type || !cache->key) continue;
    const std::vector<ArgKey>& key = *cache->key;
    // The test for empty arguments comes first, since args.size() - 1 would wrap around to a huge
    // number for an empty span.
    if (args.empty() || key.size() != args.size() - 1) continue;
    bool all = true;
    for (std::size_t i = 0; i < key.size() && all; ++i) all = key[i].matches(args[i + 1]);
    if (all) return cache;
  }
  return nullptr;
}

// Takes ownership when a slot is free and returns the shared pointer, else hands the cache itself
// back for the caller to keep alive. A cache without a key is handed back at once, as get could
// not find it. Equal keys are not looked for, so two threads preparing the same call may fill two
// slots, and get then returns the first.
std::variant<const VectorScoreCache*, VectorScoreCache> VectorScoreCaches::park(VectorScoreCache cache) {
  if (!cache.key) return cache;
  auto owned = std::make_unique<VectorScoreCache>(std::move(cache));
  for (auto& slot : slots_) {
    // Reset for each slot, because a failed exchange writes the pointer it found into this
    // variable, and the next exchange must again expect null.
    const VectorScoreCache* expected = nullptr;
    // Ownership is released only after the exchange has succeeded. On failure the unique_ptr still
    // holds the cache, and the next slot is tried.
    if (slot.compare_exchange_strong(expected, owned.get(), std::memory_order_acq_rel)) return owned.release();
  }
  return std::move(*owned);
}

std::size_t RetrievalPopulation::len() const {
  if (const auto* rows = std::get_if<Rows>(&kind_)) return rows->rows.size();
  return std::get<Nodes>(kind_).positions.size();
}

// Gives a pointer to the stored row for a row population, but builds a fresh row with the single
// node binding for a node population. Callers therefore keep the returned Row in a local for as
// long as they use the reference that row_of gives. The index must be below len().
RetrievalPopulation::Row RetrievalPopulation::row(std::size_t i) const {
  if (const auto* rows = std::get_if<Rows>(&kind_)) return &rows->rows[i];
  const Nodes& nodes = std::get<Nodes>(kind_);
  std::uint32_t level = 0;
  std::size_t position = i;
  // Walks the levels to turn a flat index into a level and an offset. With levels of 3 and 4
  // nodes, index 5 passes the first level (5 - 3 = 2) and stops at level 1, offset 2. Nothing
  // stops the walk after the last level, hence the precondition on the index.
  if (const auto* levels = std::get_if<storage::TypeNodesRef::Levels>(&nodes.positions.form())) {
    while (position >= levels->levels[level]->size()) position -= levels->levels[level++]->size();
  }
  ResultRow row;
  row.nodes.insert(nodes.variable,
                   *storage::TypeNodesIter(&nodes.positions, level, static_cast<std::uint32_t>(position)));
  return row;
}

// Evaluates the return items for the winners alone, and the output rows keep the winners' order,
// so the caller must have sorted and cut them. The first item that fails to evaluate fails the
// whole projection.
std::expected<ResultSet, std::string> project_retrieval_winners(const CypherExecutor& executor,
                                                               const RetrievalWinners& winners,
                                                               const RetrievalPopulation& population,
                                                               std::span<const ast::ReturnItem> items,
                                                               std::uint64_t score_item) {
  std::vector<std::string> columns;
  std::vector<Expression> folded;
  for (std::size_t i = 0; i < items.size(); ++i) {
    columns.push_back(return_item_column_name(items[i]));
    // Constants are folded once per item here rather than once per winner in the loop below.
    folded.push_back(executor.fold_constants_expr(items[i].expression));
  }
  ResultSet result{.rows = {}, .columns = columns, .lazy_return = std::nullopt};
  result.rows.reserve(winners.size());
  for (const auto& [position, score] : winners) {
    const RetrievalPopulation::Row held = population.row(position);
    const ResultRow& row = row_of(held);
    // The node, relationship and path bindings are copied along with the projected values, since
    // the source row may be a temporary that ends with this iteration.
    ResultRow out{.nodes = row.nodes, .relationships = row.relationships, .paths = row.paths,
                  .projected = Bindings<datatypes::Value>::with_capacity(items.size())};
    for (std::size_t i = 0; i < items.size(); ++i) {
      // The score was already computed when the winner was chosen, so it is inserted as it is
      // instead of evaluating vector_score again.
      if (i == score_item) {
        out.projected.insert(columns[i], score);
        continue;
      }
      auto value = executor.evaluate_expression(folded[i], row);
      if (!value) return std::unexpected(std::move(value.error()));
      out.projected.insert(columns[i], std::move(*value));
    }
    result.rows.push_back(std::move(out));
  }
  return result;
}

// Reads only the trailing options, which begin at the fourth argument, and tells which policy they
// ask for. The result is empty when the argument count is outside 3 to 5, "per_row" when an option
// may vary between rows, and otherwise "exact" or "auto" as the parsed options say. Options that
// fail to evaluate or parse are an error.
Outcome<std::optional<std::string>> CypherExecutor::requested_retrieval_policy(
    std::span<const Expression> args) const {
  if (args.size() < 3 || args.size() > 5) return std::nullopt;
  const std::span<const Expression> options = args.subspan(3);
  if (!std::ranges::all_of(options, options_row_independent)) return std::string("per_row");
  std::vector<datatypes::Value> values;
  for (const Expression& option : options) {
    // An empty row is enough here, because the test above let through only options that do not
    // depend on a row.
    auto value = evaluate_expression(option, ResultRow{});
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
  }
  const auto parsed = vector_options::parse(values);
  if (!parsed) return std::unexpected(parsed.error());
  return std::string(parsed->exact ? "exact" : "auto");
}

// The diagnostics of a run: each list behind its own mutex, taken for one append or drain and
// never while the other is held.
void CypherExecutor::warn(std::string_view text) const {
  {
    const std::lock_guard lock(warnings_mutex_);
    if (std::find(warnings_.begin(), warnings_.end(), text) != warnings_.end()) return;
    warnings_.emplace_back(text);
  }
  fmt::print(stderr, "\twarning: {}\n", text);
}

void CypherExecutor::record_retrieval(RetrievalDiagnostics record) const {
  const std::lock_guard lock(retrieval_mutex_);
  append_missing(retrieval_, {std::move(record)});
}

// Merges what a nested query reported into this executor's lists. The inner block ends the first
// lock before the second is taken, which keeps to the rule of holding one mutex at a time.
void CypherExecutor::absorb_diagnostics(const CypherResult& nested) const {
  if (!nested.diagnostics) return;
  {
    const std::lock_guard lock(retrieval_mutex_);
    append_missing(retrieval_, nested.diagnostics->retrieval);
  }
  const std::lock_guard lock(warnings_mutex_);
  append_missing(warnings_, nested.diagnostics->warnings);
}

// Moves the other executor's diagnostics here and leaves its lists empty. Each list is drained
// under the other's mutex and appended under this one's, never with both held, so two executors
// absorbing each other cannot deadlock.
void CypherExecutor::absorb_warnings(const CypherExecutor& other) const {
  if (&other == this) return;
  auto records = take_locked(other.retrieval_mutex_, other.retrieval_);
  {
    const std::lock_guard lock(retrieval_mutex_);
    append_missing(retrieval_, std::move(records));
  }
  auto texts = take_locked(other.warnings_mutex_, other.warnings_);
  const std::lock_guard lock(warnings_mutex_);
  append_missing(warnings_, std::move(texts));
}

// Drains both lists into the result, so a second call adds only what was recorded in between. With
// nothing to report, the result's diagnostics stay unset, and diagnostics that already exist are
// extended rather than replaced.
void CypherExecutor::attach_runtime_diagnostics(CypherResult& result) const {
  auto records = take_locked(retrieval_mutex_, retrieval_);
  auto texts = take_locked(warnings_mutex_, warnings_);
  if (records.empty() && texts.empty()) return;
  QueryDiagnostics& diagnostics = result.diagnostics ? *result.diagnostics : result.diagnostics.emplace();
  append_missing(diagnostics.retrieval, std::move(records));
  std::move(texts.begin(), texts.end(), std::back_inserter(diagnostics.warnings));
}

// Returns a copy made under the lock, as retrieval() does for its list, so the caller can read it
// while other threads go on recording.
std::vector<std::string> CypherExecutor::warnings() const {
  const std::lock_guard lock(warnings_mutex_);
  return warnings_;
}

std::vector<RetrievalDiagnostics> CypherExecutor::retrieval() const {
  const std::lock_guard lock(retrieval_mutex_);
  return retrieval_;
}

// ---- The fused vector top-k: through the store's index, or by an exact scan of the store ----

namespace {

using Winner = RetrievalWinners::value_type;

// How the index path went: rows served, a decline the clause answers the ordinary way, or a
// failure of the query. Each carries the record the path made so far.
struct Served {
  ResultSet rows;
  RetrievalDiagnostics record;
};
struct Declined {
  RetrievalDiagnostics record;
};
struct Failed {
  std::string message;
};
using HnswOutcome = std::variant<Served, Declined, Failed>;

// Which row holds each node of the candidate rows; `ordered` when row i holds the node of
// store slot i for every slot.
struct HnswRowCoverage {
  std::unordered_map<std::uint32_t, std::size_t> positions;
  bool ordered = false;
};

// Descending by score, NaN above every number, so the higher score sorts first.
constexpr SortKeySpec kScoreDescending{.ascending = false, .nulls_last = false};

// The spacing of the interrupt checks of the long loops below.
constexpr std::uint64_t kInterruptStride = 4096;

// Whether position i of the type's nodes holds the node of store slot i, for every slot. The
// lists are compared part by part, between interrupt checks at every 4096th position.
Outcome<bool> ordered_store_coverage(const CypherExecutor& executor, const storage::TypeNodesRef& nodes,
                                     const schema::EmbeddingStore& store) {
  // The size test comes first and also keeps slots[position] in range below, since the parts
  // together hold exactly as many nodes as there are slots.
  if (nodes.size() != store.len()) return false;
  const std::span<const std::uint64_t> slots = store.slot_to_node();
  // Runs on across all parts, while i starts again at 0 in each part, because slots are numbered
  // over the whole store.
  std::uint64_t position = 0;
  const auto holds_slots = [&](std::span<const std::uint32_t> part) -> Outcome<bool> {
    for (std::size_t i = 0; i < part.size();) {
      if (auto go_on = executor.check_interrupt_periodic(position); !go_on) return std::unexpected(go_on.error());
      // Ends the run at the next multiple of 4096 of the overall position, not of the part. If a
      // second part starts at position 5000, then 5000 % 4096 is 904, so the first run covers 3192
      // nodes and ends at position 8192.
      const std::size_t stop = std::min<std::size_t>(part.size(), i + kInterruptStride - position % kInterruptStride);
      for (; i < stop; ++i, ++position) {
        if (slots[position] != part[i]) return false;
      }
    }
    return true;
  };
  if (const auto* slice = std::get_if<storage::TypeNodesRef::Slice>(&nodes.form())) return holds_slots(slice->nodes);
  if (const auto* levels = std::get_if<storage::TypeNodesRef::Levels>(&nodes.form())) {
    for (const storage::TypeLevel& level : levels->levels) {
      auto held = holds_slots(*level);
      // Stops at the first level that fails or does not match, passing on the interrupt error or
      // the false as it is.
      if (!held || !*held) return held;
    }
    return true;
  }
  return holds_slots(nodes.to_vec());
}

// The row position of each candidate row's node; none when a row lacks the variable, a node
// is not a stored vector of the type, or a node fills two rows.
std::optional<HnswRowCoverage> hnsw_row_coverage(const CypherExecutor& executor, std::string_view variable,
                                                 storage::InternedKey node_type, const schema::EmbeddingStore& store,
                                                 std::uint32_t first, std::span<const ResultRow> rows) {
  const std::span<const std::uint64_t> slots = store.slot_to_node();
  const auto& stored = store.node_to_slot();
  HnswRowCoverage coverage;
  // A first guess that the rows follow slot order, made from the sizes and the first node. The
  // loop withdraws it at the first row that differs. For slots 7, 9, 12 and rows 7, 12, 9 it falls
  // at row 1, and the positions become 7 to 0, 12 to 1 and 9 to 2.
  coverage.ordered = store.len() > 0 && rows.size() == store.len() && slots[0] == first;
  if (!coverage.ordered && !stored.contains(first)) return std::nullopt;
  coverage.positions.reserve(rows.size());
  coverage.positions.emplace(first, 0);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::uint32_t* node = rows[i].nodes.get(variable);
    if (node == nullptr) return std::nullopt;
    // While the order holds, a node equal to its slot's node is known to be stored, so the type
    // and store lookups are skipped. After the first mismatch each later row goes through them.
    if (!coverage.ordered || slots[i] != *node) {
      if (executor.graph.backend.node_type_of(*node) != node_type || !stored.contains(*node)) return std::nullopt;
      coverage.ordered = false;
    }
    // A failed emplace means the node already fills another row. One vector would then stand for
    // two rows, which a single position per node cannot express.
    if (!coverage.positions.emplace(*node, i).second) return std::nullopt;
  }
  return coverage;
}

// Whether the candidates hold every vector of the store.
bool covers_store(const std::optional<HnswRowCoverage>& coverage, const schema::EmbeddingStore& store) {
  // An absent coverage stands for a node population, whose match with the slots hnsw_outcome has
  // already checked before the search, so the store is covered.
  if (!coverage || coverage->ordered) return true;
  if (coverage->positions.size() < store.len()) return false;
  return std::ranges::all_of(store.slot_to_node(), [&](std::uint64_t node) {
    return coverage->positions.contains(static_cast<std::uint32_t>(node));
  });
}

// The metric a call scores with: its own, else the store's (cosine when the store names
// none); none for a stored name that names no metric.
std::optional<algorithms::DistanceMetric> effective_metric(const ConstantVectorArgs& args,
                                                           const schema::EmbeddingStore& store) {
  if (args.metric) return args.metric;
  return algorithms::from_name(store.metric().value_or("cosine"));
}

// The Euclidean length: a query of 3 and 4 gives the square root of 25, which is 5.
float query_norm(std::span<const float> query) { return std::sqrt(algorithms::kernels::dot(query, query)); }

// Sorts the winners by score, descending, equal scores by ascending position, and keeps k.
void order_and_cut(RetrievalWinners& winners, std::uint64_t k) {
  std::ranges::sort(winners, [](const Winner& a, const Winner& b) {
    const auto by_score = compare_sort_keys(std::span(&a.second, 1), std::span(&b.second, 1),
                                            std::span(&kScoreDescending, 1));
    return by_score != 0 ? by_score < 0 : a.first < b.first;
  });
  if (winners.size() > k) winners.resize(static_cast<std::size_t>(k));
}

// The index's candidates, re-scored exactly: (population position, score), unordered. A slot
// whose node is not among the rows is skipped.
RetrievalWinners rescored_candidates(const ConstantVectorArgs& args, algorithms::DistanceMetric metric,
                                     const schema::EmbeddingStore& store, const algorithms::HnswIndex& index,
                                     const std::optional<HnswRowCoverage>& coverage, std::uint64_t k) {
  // Asks for four times k, so that enough candidates remain after rows are filtered out and scores
  // are recomputed, but for no more than the store holds. For k = 10 and 1000 vectors this is 40,
  // and for 25 vectors it is 25. The comparison with UINT64_MAX / 4 keeps 4 * k from overflowing.
  const std::uint64_t wanted = std::min<std::uint64_t>(store.len(), k > UINT64_MAX / 4 ? UINT64_MAX : 4 * k);
  // The search width is never below the number of candidates wanted, even if the index is
  // configured with a smaller one.
  const std::size_t ef = static_cast<std::size_t>(std::max<std::uint64_t>(index.ef_search, wanted));
  const float norm = query_norm(args.query);
  const algorithms::Scorer scorer(metric, args.query);
  const std::size_t dimension = store.dimension();
  RetrievalWinners winners;
  for (const algorithms::Cand& hit :
       index.search(args.query, static_cast<std::size_t>(wanted), ef, store.data(), store.norms(), norm)) {
    // Without coverage the slot id itself is the population position, because position i was shown
    // to hold the node of slot i. With coverage the id is first mapped to its node and then to
    // that node's row.
    std::size_t position = hit.id;
    if (coverage) {
      const auto row = coverage->positions.find(static_cast<std::uint32_t>(store.slot_to_node()[hit.id]));
      if (row == coverage->positions.end()) continue;
      position = row->second;
    }
    const float score = scorer.score(args.query, store.data().subspan(hit.id * dimension, dimension),
                                     store.norms()[hit.id]);
    winners.emplace_back(position, datatypes::Value::float64(score));
  }
  return winners;
}

std::string store_text(std::string_view node_type, std::string_view property) {
  return fmt::format("{}.{}", node_type, property);
}

// The index path once the store and the candidates' coverage are known: the index as handed
// out for this query (its read lock held to the end), its search, and the exact re-scoring of
// its candidates.
HnswOutcome search_index(const CypherExecutor& executor, RetrievalDiagnostics record, const ConstantVectorArgs& args,
                         std::string_view node_type, const schema::EmbeddingStore& store,
                         const std::optional<HnswRowCoverage>& coverage, std::uint64_t k,
                         const RetrievalPopulation& population, std::span<const ast::ReturnItem> items,
                         std::uint64_t score_item) {
  const auto decline = [&record](std::string_view reason) {
    return Declined{RetrievalDiagnostics::fallback(std::move(record), reason)};
  };
  // Stays in scope until the rows are projected, which keeps the index locked for reading while it
  // is searched and its candidates are re-scored.
  const std::optional<schema::HnswRead> read = store.index_for_query();
  if (!read) {
    // Tells apart a store that has no index from one whose index was not handed out for this
    // query. The warning is given only in the second case, and only when the backlog exceeds the
    // limit; a smaller backlog declines silently.
    if (!store.has_index()) return decline("no_index");
    const std::uint64_t pending = store.freshness().backlog(store.len());
    const std::uint64_t limit = store.freshness().change_threshold();
    if (pending > limit) {
      executor.warn(fmt::format("vector index '{}.{}' is behind its store by {} vectors, over its auto_refresh_limit "
                                "of {} \u2014 this query was served by exact scan. Rebuild with build_vector_index() "
                                "to restore the index path.",
                                node_type, args.property, pending, limit));
    }
    return decline("stale_index");
  }
  if (args.query.size() != store.dimension()) return decline("unsupported_shape");
  const std::optional<algorithms::DistanceMetric> metric = effective_metric(args, store);
  if (!metric) return decline("unsupported_shape");
  // The index's graph follows the distances of its own metric, so a call that scores by another
  // one cannot use it. Poincare is declined even when the index has the same metric.
  if (*metric == algorithms::DistanceMetric::Poincare || *metric != read->index->metric) {
    return decline("metric_mismatch");
  }
  RetrievalWinners winners = rescored_candidates(args, *metric, store, *read->index, coverage, k);
  order_and_cut(winners, k);
  // Too few winners are acceptable only when the rows cover the whole store: a store of 5 vectors
  // rightly gives 5 for k = 10. If the rows are a subset and just 3 of 40 candidates are among
  // them, other rows may still qualify, so the exact path must answer.
  if (winners.size() < k && !covers_store(coverage, store)) return decline("filtered_underfill");
  auto rows = project_retrieval_winners(executor, winners, population, items, score_item);
  if (!rows) return Failed{std::move(rows.error())};
  record.actual_mode = "hnsw";
  record.fallback_reason.reset();
  return Served{std::move(*rows), std::move(record)};
}

// Runs the checks that need no index and declines at the first that fails, with the reason in the
// record. Evaluation errors and interrupts become Failed instead, so they end the query rather
// than lead to a second attempt on another path.
HnswOutcome hnsw_outcome(const CypherExecutor& executor, const Expression& score, bool descending, std::uint64_t k,
                         const RetrievalPopulation& population, std::span<const ast::ReturnItem> items,
                         std::uint64_t score_item) {
  RetrievalDiagnostics record = RetrievalDiagnostics::exact("unsupported_shape");
  const auto decline = [&record](std::string_view reason) {
    return Declined{RetrievalDiagnostics::fallback(std::move(record), reason)};
  };
  const auto* call = std::get_if<Expression::FunctionCall>(&score.kind);
  if (call != nullptr && call->args.size() >= 3 && call->args.size() <= 5) {
    // The policy is read ahead of the other checks, so that a decline for shape or for
    // row-dependent arguments still reports what the call asked for.
    auto policy = executor.requested_retrieval_policy(call->args);
    if (!policy) return Failed{std::move(policy.error())};
    if (*policy) record.requested_policy = std::move(**policy);
  }
  // The search finds the highest scores, so an ascending order cannot use it. An empty population
  // has no first row to take the node type and the sample values from.
  if (!descending || population.len() == 0) return decline("unsupported_shape");
  const RetrievalPopulation::Row held = population.row(0);
  const ResultRow& first = row_of(held);
  auto args = executor.constant_vector_args(score, first);
  if (!args) return Failed{std::move(args.error())};
  if (!*args) return decline("row_dependent_selectors");
  record.requested_policy = (*args)->exact ? "exact" : "auto";
  if ((*args)->exact) return decline("forced_exact");
  const std::uint32_t* node = first.nodes.get((*args)->variable);
  const auto type_key = node != nullptr ? executor.graph.backend.node_type_of(*node) : std::nullopt;
  const auto node_type = type_key ? executor.graph.interner.try_resolve(*type_key) : std::nullopt;
  if (!node_type || !executor.graph.backend.node_view(*node)) return decline("unsupported_shape");
  const schema::EmbeddingStore* store = executor.graph.embedding_store(*node_type, (*args)->property);
  if (store == nullptr) return decline("unsupported_shape");
  // Filled only for a row population. A node population either matches the slot order exactly or
  // is declined, so it needs no map.
  std::optional<HnswRowCoverage> coverage;
  if (const auto* rows = std::get_if<RetrievalPopulation::Rows>(&population.kind())) {
    coverage = hnsw_row_coverage(executor, (*args)->variable, *type_key, *store, *node, rows->rows);
    if (!coverage) return decline("row_coverage");
  } else {
    const auto covered =
        ordered_store_coverage(executor, std::get<RetrievalPopulation::Nodes>(population.kind()).positions, *store);
    if (!covered) return Failed{covered.error()};
    if (!*covered) return decline("row_coverage");
  }
  record.store = store_text(*node_type, (*args)->property);
  return search_index(executor, std::move(record), **args, *node_type, *store, coverage, k, population, items,
                      score_item);
}

// Every vector of the store scored in slot order into a collector of the k best.
Outcome<RetrievalWinners> scan_store(const CypherExecutor& executor, const VectorScoreCache& prepared,
                                     algorithms::DistanceMetric metric, const schema::EmbeddingStore& store,
                                     std::uint64_t k) {
  TopKCollector<std::uint32_t> best({kScoreDescending}, static_cast<std::size_t>(std::min<std::uint64_t>(k, SIZE_MAX)));
  const std::span<const float> query = prepared.query;
  const std::span<const float> data = store.data();
  const std::span<const float> norms = store.norms();
  const std::size_t dimension = store.dimension();
  const float norm = query_norm(query);
  const bool cosine = metric == algorithms::DistanceMetric::Cosine;
  // Works in blocks of 4096 slots with an interrupt check before each. 10000 vectors give blocks
  // starting at 0, 4096 and 8192, the last one cut short at 10000.
  for (std::uint32_t start = 0; start < store.len(); start += kInterruptStride) {
    if (auto go_on = executor.check_interrupt_periodic(start); !go_on) return std::unexpected(go_on.error());
    const std::uint32_t stop = std::min<std::uint32_t>(store.len(), start + kInterruptStride);
    for (std::uint32_t slot = start; slot < stop; ++slot) {
      const std::span<const float> vector = data.subspan(static_cast<std::size_t>(slot) * dimension, dimension);
      float score = 0;
      if (cosine) {
        const float denominator = norms[slot] * norm;
        // A zero vector on either side makes the denominator 0, and the score is then set to 0
        // instead of dividing by zero into NaN, which would sort above every number.
        score = denominator > 0.0f ? algorithms::kernels::dot(query, vector) / denominator : 0.0f;
      } else {
        score = prepared.scorer.score(query, vector, norms[slot]);
      }
      const datatypes::Value key = datatypes::Value::float64(score);
      best.push(std::span(&key, 1), slot, slot);
    }
  }
  RetrievalWinners winners;
  for (auto& [keys, slot] : std::move(best).into_sorted()) winners.emplace_back(slot, std::move(keys.front()));
  return winners;
}

}  // namespace

// Translates the outcome for the caller: rows when served, an empty optional when another path
// should answer, an error when the query failed. The diagnostics are set in the first two cases
// and left untouched on failure.
Outcome<std::optional<ResultSet>> CypherExecutor::try_hnsw_fused_top_k(
    const Expression& score, bool descending, std::uint64_t limit, std::optional<RetrievalDiagnostics>& diagnostics,
    const RetrievalPopulation& population, std::span<const ast::ReturnItem> items, std::uint64_t score_item) const {
  HnswOutcome outcome = hnsw_outcome(*this, score, descending, limit, population, items, score_item);
  if (auto* served = std::get_if<Served>(&outcome)) {
    diagnostics = std::move(served->record);
    return std::move(served->rows);
  }
  if (auto* declined = std::get_if<Declined>(&outcome)) {
    diagnostics = std::move(declined->record);
    return std::nullopt;
  }
  return std::unexpected(std::move(std::get<Failed>(outcome).message));
}

// Scores the whole store without the index, but only for a node population that matches the store
// slot by slot. Other cases return empty before anything is prepared or recorded.
Outcome<std::optional<ResultSet>> CypherExecutor::try_exact_vector_entry(const ConstantVectorArgs& args,
                                                                         const Expression& score, std::uint64_t limit,
                                                                         const RetrievalPopulation& population,
                                                                         std::span<const ast::ReturnItem> items,
                                                                         std::uint64_t score_item) const {
  const auto* nodes = std::get_if<RetrievalPopulation::Nodes>(&population.kind());
  const auto* call = std::get_if<Expression::FunctionCall>(&score.kind);
  if (nodes == nullptr || call == nullptr || population.len() == 0) return std::nullopt;
  const RetrievalPopulation::Row held = population.row(0);
  const ResultRow& first = row_of(held);
  const std::uint32_t* node = first.nodes.get(args.variable);
  const auto type_key = node != nullptr ? graph.backend.node_type_of(*node) : std::nullopt;
  const auto node_type = type_key ? graph.interner.try_resolve(*type_key) : std::nullopt;
  if (!node_type) return std::nullopt;
  const schema::EmbeddingStore* store = graph.embedding_store(*node_type, args.property);
  if (store == nullptr) return std::nullopt;
  auto covered = ordered_store_coverage(*this, nodes->positions, *store);
  if (!covered) return std::unexpected(std::move(covered.error()));
  if (!*covered) return std::nullopt;
  // Holds the prepared state when no slot could take it. It is declared outside the branch because
  // the prepared pointer may refer to it until the projection is done.
  std::optional<VectorScoreCache> own;
  const VectorScoreCache* prepared = vector_caches.get(call->args, *type_key);
  if (prepared == nullptr) {
    auto made = scalar_functions::prepare_vector_score(*this, call->args, first, *node_type);
    if (!made) return std::unexpected(std::move(made.error()));
    auto parked = vector_caches.park(std::move(*made));
    if (auto* slot = std::get_if<const VectorScoreCache*>(&parked)) {
      prepared = *slot;
    } else {
      prepared = &own.emplace(std::move(std::get<VectorScoreCache>(parked)));
    }
  }
  // Checked on cached and fresh preparations alike, before the scan pairs the query with vectors
  // of the store's dimension.
  if (auto fits = scalar_functions::check_vector_score_dimension(prepared->query.size(), store->dimension()); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  // The preparation succeeded, so the store's metric name is a known one.
  const algorithms::DistanceMetric metric = effective_metric(args, *store).value_or(algorithms::DistanceMetric::Cosine);
  auto winners = scan_store(*this, *prepared, metric, *store, limit);
  if (!winners) return std::unexpected(std::move(winners.error()));
  auto rows = project_retrieval_winners(*this, *winners, population, items, score_item);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // Recorded only once the rows exist, so a decline or a failure above adds no record here.
  record_retrieval(args.exact ? RetrievalDiagnostics{"exact", "exact", "forced_exact", std::nullopt}
                              : RetrievalDiagnostics{"auto", "exact", "no_index", store_text(*node_type, args.property)});
  return std::move(*rows);
}

// Recognises a MATCH of a single node with a variable and a type and nothing else, whose answer is
// simply the type's node list, so no rows need to be built. Any further label, property, path,
// anchor, WHERE clause or hint could narrow or change that list, and the result is then empty.
Outcome<std::optional<RetrievalPopulation>> CypherExecutor::plain_retrieval_population(
    const ast::MatchClause& match) const {
  if (match.patterns.size() != 1 || match.patterns.front().elements.size() != 1) return std::nullopt;
  const auto* node = std::get_if<core::pattern_matching::NodePattern>(&match.patterns.front().elements.front());
  if (node == nullptr || !node->variable || !node->node_type || !node->extra_labels.empty() || node->alt_labels ||
      node->properties || !node->label_params.empty()) {
    return std::nullopt;
  }
  if (!match.path_assignments.empty() || !match.node_anchors.empty() || match.where_clause || match.limit_hint ||
      match.distinct_node_hint) {
    return std::nullopt;
  }
  const auto secondary = graph.secondary_labels.find(storage::InternedKey::from_name(*node->node_type));
  // Nodes can also carry the name as a secondary label, and the list kept per type would not
  // account for them, so the shortcut is given up if there are any.
  if (secondary != graph.secondary_labels.end() && !secondary->second.empty()) return std::nullopt;
  const std::optional<storage::TypeNodesRef> positions = graph.type_indices.get(*node->node_type);
  if (!positions || positions->empty()) return std::nullopt;
  // The budget is charged for the full list here, as no ordinary match runs that would count these
  // nodes.
  if (auto fits = budget->check_work(positions->size(), "MATCH"); !fits) return std::unexpected(std::move(fits.error()));
  if (auto go_on = check_interrupt_periodic(0); !go_on) return std::unexpected(std::move(go_on.error()));
  return RetrievalPopulation(RetrievalPopulation::Nodes{*node->variable, *positions});
}

// Evaluates the arguments of a vector_score call once, against a sample row, for use with all
// rows. A call of another shape gives an empty result, while an argument that fails to evaluate or
// options that do not parse give an error.
Outcome<std::optional<ConstantVectorArgs>> CypherExecutor::constant_vector_args(const Expression& score,
                                                                                const ResultRow& sample) const {
  const auto* call = std::get_if<Expression::FunctionCall>(&score.kind);
  if (call == nullptr || call->name != "vector_score" || call->args.size() < 3 || call->args.size() > 5) {
    return std::nullopt;
  }
  const auto* variable = std::get_if<Expression::Variable>(&call->args.front().kind);
  // Having a key proves that the arguments after the first are built from literals and parameters
  // alone, which is what allows one sample row to stand for all the others.
  if (variable == nullptr || !VectorScoreCache::key_for(call->args)) return std::nullopt;
  auto property = evaluate_expression(call->args[1], sample);
  if (!property) return std::unexpected(std::move(property.error()));
  if (!property->is(datatypes::Kind::String)) return std::nullopt;
  auto query = scalar_functions::extract_float_list(*this, call->args[2], sample);
  if (!query) return std::unexpected(std::move(query.error()));
  std::vector<datatypes::Value> trailing;
  for (std::size_t i = 3; i < call->args.size(); ++i) {
    auto value = evaluate_expression(call->args[i], sample);
    if (!value) return std::unexpected(std::move(value.error()));
    trailing.push_back(std::move(*value));
  }
  const auto options = vector_options::parse(trailing);
  if (!options) return std::unexpected(options.error());
  return ConstantVectorArgs{variable->name, std::string(property->as_string()), std::move(*query), options->exact,
                            options->metric};
}

}  // namespace ombrel::graph::languages::cypher::executor
