// The fused text top-k from a text index: served only when the index's documents are exactly
// the candidates, in increasing node order, so that the index's best k are the clause's.
#include "ombrel/graph/languages/cypher/executor/retrieval/retrieval_text.hpp"

#include <algorithm>
#include <atomic>

#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/text_score.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using ast::Expression;

std::atomic<std::uint64_t> g_text_index_top_k_served{0};

// The candidates' nodes in population order, strictly increasing, so that a node's position
// is found by binary search.
struct TextPopulationCoverage {
  std::vector<std::uint32_t> nodes;
};

// Collects the candidates' nodes while each is a document of the index of the retrieval's
// type, above the node before it.
class CoverageBuilder {
 public:
  CoverageBuilder(const CypherExecutor& executor, storage::InternedKey node_type, const algorithms::TextIndexRead& read,
                  std::size_t size)
      : executor_(executor), node_type_(node_type), read_(read) {
    coverage_.nodes.reserve(size);
  }

  // False once `node` breaks the coverage; fails with the interrupt texts.
  Outcome<bool> add(std::uint32_t node) {
    if (auto go_on = executor_.check_interrupt_periodic(coverage_.nodes.size()); !go_on) {
      return std::unexpected(std::move(go_on.error()));
    }
    if (!coverage_.nodes.empty() && node <= coverage_.nodes.back()) return false;
    if (executor_.graph.backend.node_type_of(node) != node_type_) return false;
    if (read_.index->docs.find(node) == nullptr) return false;
    coverage_.nodes.push_back(node);
    return true;
  }
  TextPopulationCoverage take() && { return std::move(coverage_); }

 private:
  const CypherExecutor& executor_;
  storage::InternedKey node_type_;
  const algorithms::TextIndexRead& read_;
  TextPopulationCoverage coverage_;
};

// The coverage of the candidates, or none when they are not exactly documents of the index
// in increasing node order.
Outcome<std::optional<TextPopulationCoverage>> text_population_coverage(const CypherExecutor& executor,
                                                                        std::string_view variable,
                                                                        storage::InternedKey node_type,
                                                                        const RetrievalPopulation& population,
                                                                        const algorithms::TextIndexRead& read) {
  CoverageBuilder builder(executor, node_type, read, population.len());
  const auto add_all = [&builder](const auto& nodes) -> Outcome<bool> {
    for (const auto node : nodes) {
      auto added = builder.add(node);
      if (!added || !*added) return added;
    }
    return true;
  };
  Outcome<bool> covered = true;
  if (const auto* typed = std::get_if<RetrievalPopulation::Nodes>(&population.kind())) {
    covered = add_all(typed->positions);
  } else {
    std::vector<std::uint32_t> bound;
    for (const ResultRow& row : std::get<RetrievalPopulation::Rows>(population.kind()).rows) {
      const std::uint32_t* node = row.nodes.get(variable);
      if (node == nullptr) return std::nullopt;
      bound.push_back(*node);
    }
    covered = add_all(bound);
  }
  if (!covered) return std::unexpected(std::move(covered.error()));
  if (!*covered) return std::nullopt;
  return std::move(builder).take();
}

// Before any preparation, for the type's nodes: whether the index of the call's property is
// fresh and holds exactly the population, with at least k documents.
Outcome<bool> clean_text_entry_store(const CypherExecutor& executor, std::span<const Expression> args,
                                     const ResultRow& first, std::string_view node_type, std::size_t population,
                                     std::uint64_t k) {
  auto property = executor.evaluate_expression(args[1], first);
  if (!property) return std::unexpected(std::move(property.error()));
  if (!property->is(datatypes::Kind::String)) return false;
  const algorithms::TextIndexStore* store =
      algorithms::text_index_store(executor.graph, node_type, property->as_string());
  if (store == nullptr || store->is_stale(executor.graph)) return false;
  const algorithms::TextIndexRead read = store->read();
  const std::size_t documents = read.index->doc_count();
  return documents >= k && documents == population;
}

// The text_bm25 call of the score, when its property and query are the same for every row.
const Expression::FunctionCall* constant_bm25_call(const Expression& score) {
  const auto* call = std::get_if<Expression::FunctionCall>(&score.kind);
  if (call == nullptr || call->name != "text_bm25" || call->args.size() != 3) return nullptr;
  if (!std::holds_alternative<Expression::Variable>(call->args[0].kind)) return nullptr;
  if (!ArgKey::of(call->args[1]) || !ArgKey::of(call->args[2])) return nullptr;
  return call;
}

// The index's best k as population positions, under the store's read lock; none when the
// index moved since the preparation, does not hold exactly the candidates, or hits a node
// that is not one.
Outcome<std::optional<RetrievalWinners>> index_winners(const CypherExecutor& executor, std::string_view variable,
                                                       storage::InternedKey node_type, const TextBm25Cache& prepared,
                                                       const RetrievalPopulation& population, std::uint64_t k) {
  const algorithms::TextIndexStore* store =
      algorithms::text_index_store(executor.graph, prepared.node_type, prepared.property);
  if (store == nullptr) return std::nullopt;
  const algorithms::TextIndexRead read = store->read();
  if (!prepared.terms_fit(*store)) return std::nullopt;
  const std::size_t documents = read.index->doc_count();
  if (documents < k || documents != population.len()) return std::nullopt;
  const std::vector<algorithms::text_index::TextHit> hits = read.top_k(prepared.terms, static_cast<std::size_t>(k));
  auto coverage = text_population_coverage(executor, variable, node_type, population, read);
  if (!coverage) return std::unexpected(std::move(coverage.error()));
  if (!*coverage) return std::nullopt;
  const std::vector<std::uint32_t>& nodes = (*coverage)->nodes;
  RetrievalWinners winners;
  for (const algorithms::text_index::TextHit& hit : hits) {
    const auto at = std::ranges::lower_bound(nodes, hit.slot);
    if (at == nodes.end() || *at != hit.slot) return std::nullopt;
    winners.emplace_back(static_cast<std::size_t>(at - nodes.begin()), datatypes::Value::float64(hit.score));
  }
  return winners;
}

}  // namespace

Outcome<std::optional<ResultSet>> CypherExecutor::try_text_index_fused_top_k(
    const Expression& score, bool descending, std::uint64_t limit, std::optional<RetrievalDiagnostics>&,
    const RetrievalPopulation& population, std::span<const ast::ReturnItem> items, std::uint64_t score_item) const {
  if (!descending || population.len() == 0) return std::nullopt;
  const Expression::FunctionCall* call = constant_bm25_call(score);
  if (call == nullptr) return std::nullopt;
  const std::string& variable = std::get<Expression::Variable>(call->args[0].kind).name;
  const RetrievalPopulation::Row held = population.row(0);
  const ResultRow& first = row_of(held);
  const std::uint32_t* node = first.nodes.get(variable);
  const auto view = node != nullptr ? graph.backend.node_view(*node) : std::nullopt;
  if (!view) return std::nullopt;
  const auto node_type = view->node_type_str(graph.interner);
  if (!node_type) return std::nullopt;
  if (std::holds_alternative<RetrievalPopulation::Nodes>(population.kind())) {
    auto clean = clean_text_entry_store(*this, call->args, first, *node_type, population.len(), limit);
    if (!clean) return std::unexpected(std::move(clean.error()));
    if (!*clean) return std::nullopt;
  }
  auto prepared = scalar_functions::prepare_text_bm25(*this, call->args, first, *node_type);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (!prepared->query) return std::nullopt;
  auto winners = index_winners(*this, variable, view->node().node_type, *prepared, population, limit);
  if (!winners) return std::unexpected(std::move(winners.error()));
  if (!*winners) return std::nullopt;
  algorithms::fill_underfilled_tail(**winners, population.len(), static_cast<std::size_t>(limit));
  if ((*winners)->size() < limit) return std::nullopt;
  auto rows = project_retrieval_winners(*this, **winners, population, items, score_item);
  if (!rows) return std::unexpected(std::move(rows.error()));
  g_text_index_top_k_served.fetch_add(1, std::memory_order_relaxed);
  return std::move(*rows);
}

std::uint64_t text_index_top_k_served() { return g_text_index_top_k_served.load(std::memory_order_relaxed); }

}  // namespace ombrel::graph::languages::cypher::executor
