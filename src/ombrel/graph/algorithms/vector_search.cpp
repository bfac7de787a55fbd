#include "ombrel/graph/algorithms/vector_search.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "ombrel/graph/algorithms/exact_search.hpp"
#include "ombrel/graph/algorithms/hnsw.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/mutation/did_you_mean.hpp"
#include "ombrel/graph/schema/current_selection.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace ombrel::graph::algorithms {
namespace {

using dir_graph::DirGraph;
using schema::EmbeddingStore;
using storage::InternedKey;
using Results = std::vector<VectorSearchResult>;
template <class T>
using Expected = std::expected<T, std::string>;

constexpr std::string_view kSearchEmbSuffix = "_emb";

// `text` without one trailing "_emb".
std::string_view strip_emb(std::string_view text) {
  return text.ends_with(kSearchEmbSuffix) ? text.substr(0, text.size() - kSearchEmbSuffix.size()) : text;
}

// The candidate node indices: a single group of the selection read in place, or a list of
// their own.
class Candidates {
 public:
  Candidates(const DirGraph& graph, const schema::CurrentSelection& selection);
  std::span<const std::uint32_t> nodes() const { return in_place_.data() != nullptr ? in_place_ : owned_; }
  // True when the candidates are every node of the graph (a selection nothing was applied to).
  bool whole_graph() const { return whole_graph_; }

 private:
  std::span<const std::uint32_t> in_place_;
  std::vector<std::uint32_t> owned_;
  bool whole_graph_ = false;
};

Candidates::Candidates(const DirGraph& graph, const schema::CurrentSelection& selection) {
  if (!selection.levels.empty()) {
    const auto& groups = selection.levels.back().groups;
    std::size_t total = 0;
    for (const auto& [parent, nodes] : groups) total += nodes.size();
    if (total != 0 && groups.size() == 1) {
      in_place_ = groups.begin()->second;
      return;
    }
    if (total != 0) {
      owned_.reserve(total);
      for (const auto& [parent, nodes] : groups) owned_.insert(owned_.end(), nodes.begin(), nodes.end());
      return;
    }
  }
  // An untouched selection stands for the whole graph; an emptied one for nothing.
  if (selection.plan.empty()) {
    for (const std::uint32_t node : graph.backend.node_indices()) owned_.push_back(node);
    whole_graph_ = true;
  }
}

// The name of a node's type; none for a node without one.
Expected<std::optional<std::string_view>> type_name_of(const DirGraph& graph, std::uint32_t node) {
  const std::optional<InternedKey> key = graph.backend.node_type_of(node);
  if (!key) return std::nullopt;
  auto name = graph.interner.resolve(*key);
  if (!name) return std::unexpected(name.error().message());
  return *name;
}

std::string dimension_error(std::span<const float> query, const EmbeddingStore& store, std::string_view node_type,
                            std::string_view property) {
  return fmt::format("Query vector dimension {} does not match embedding dimension {} for '{}.{}'", query.size(),
                     store.dimension(), node_type, property);
}

Expected<DistanceMetric> stored_metric(const EmbeddingStore& store) {
  return parse_stored_metric(store.metric().value_or("cosine"));
}

// The store serving the search on the fast path, and its node type.
struct StoreChoice {
  const EmbeddingStore* store = nullptr;
  std::string_view node_type;
};

// The only store named `property`, else the store of the first candidate's type.
StoreChoice choose_store(const DirGraph& graph, std::string_view property, std::optional<std::string_view> first_type) {
  StoreChoice only;
  std::size_t named = 0;
  for (const auto& [key, store] : graph.embeddings) {
    if (key.second != property) continue;
    if (++named == 1) only = {store.get(), key.first};
  }
  if (named == 1) return only;
  if (first_type) {
    if (const EmbeddingStore* store = graph.embedding_store(*first_type, property)) return {store, *first_type};
  }
  return {};
}

// Whether the candidate list is the store's slot-to-node list. Every index search of a whole
// store pays for this comparison, so it runs without a branch per element (the compiler turns
// the loop into vector code) and, over as many candidates as the exact scan runs in parallel
// for, on the data-parallel pool.
bool equals_store(std::span<const std::uint32_t> candidates, const EmbeddingStore& store) {
  const auto slots = store.slot_to_node();
  if (candidates.size() != slots.size()) return false;
  const auto same = [&](std::size_t begin, std::size_t end) {
    std::uint64_t differ = 0;
    for (std::size_t i = begin; i < end; ++i) differ |= candidates[i] ^ slots[i];
    return differ == 0;
  };
  if (slots.size() <= kSequentialScanLimit) return same(0, slots.size());
  std::atomic<bool> differs = false;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, slots.size(), kSequentialScanLimit),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      if (!differs.load(std::memory_order_relaxed) && !same(range.begin(), range.end())) {
                        differs.store(true, std::memory_order_relaxed);
                      }
                    });
  return !differs.load();
}

bool all_of_type(const DirGraph& graph, std::span<const std::uint32_t> candidates, InternedKey node_type) {
  return std::all_of(candidates.begin(), candidates.end(),
                     [&](std::uint32_t node) { return graph.backend.node_type_of(node) == node_type; });
}

// The metric named by the stores of the candidates' types; cosine when none has a store.
Expected<DistanceMetric> metric_of_stores(const DirGraph& graph, std::span<const std::uint32_t> candidates,
                                          std::string_view property) {
  std::set<InternedKey> visited;
  std::set<std::string> names;  // ascending by bytes
  std::optional<InternedKey> last_key;
  for (const std::uint32_t node : candidates) {
    const std::optional<InternedKey> key = graph.backend.node_type_of(node);
    if (!key || key == last_key) continue;
    last_key = key;
    if (!visited.insert(*key).second) continue;
    const auto type = type_name_of(graph, node);
    if (!type) return std::unexpected(type.error());
    if (const EmbeddingStore* store = graph.embedding_store(**type, property)) {
      names.insert(store->metric().value_or("cosine"));
    }
  }
  if (names.size() > 1) {
    return std::unexpected(fmt::format(
        "Selected embedding stores use multiple stored metrics ({}); pass metric= explicitly", fmt::join(names, ", ")));
  }
  return parse_stored_metric(names.empty() ? "cosine" : *names.begin());
}

// The result of a single-store search that found nothing: empty when some candidate has the
// store's type (or none has a type), else the missing-store error for the candidates' types.
Expected<Results> nothing_found(const DirGraph& graph, std::span<const std::uint32_t> candidates,
                                std::string_view store_type, std::string_view property) {
  const InternedKey store_key = InternedKey::from_name(store_type);
  std::vector<std::string> others;
  std::optional<InternedKey> last_key;
  for (const std::uint32_t node : candidates) {
    const std::optional<InternedKey> key = graph.backend.node_type_of(node);
    if (!key || key == last_key) continue;
    if (*key == store_key) return Results{};
    last_key = key;
    const auto type = type_name_of(graph, node);
    if (!type) return std::unexpected(type.error());
    if (std::find(others.begin(), others.end(), **type) == others.end()) others.emplace_back(**type);
  }
  if (others.empty()) return Results{};
  return std::unexpected(missing_store_error(graph, others, property));
}

// The queries a tiled exact scan scores against each block of vectors.
constexpr std::size_t kQueriesPerTile = 16;

// The thresholds of the index path: fewer candidates are scanned exactly, and so is a
// selection of less than half the store.
constexpr std::size_t kMinIndexCandidates = 400;
// The index is asked for up to this many times k hits, which are then re-scored exactly.
constexpr std::size_t kIndexOverfetch = 4;

// What a single-store search knows of how its candidates relate to the store.
struct SingleStore {
  const StoreChoice& choice;
  bool equals_store;  // the candidate list is the store's slot-to-node list
  bool whole_graph;   // the candidates are every node of the graph
};

// The candidate nodes as a filter of the index's hits, left none when they hold every node of
// the store. False when too few candidates have a vector for the index to pay off.
bool candidate_filter(std::span<const std::uint32_t> candidates, const EmbeddingStore& store,
                      std::optional<std::unordered_set<std::uint32_t>>& filter) {
  const auto& node_to_slot = store.node_to_slot();
  if (node_to_slot.empty()) return false;
  const auto with_slot = static_cast<std::size_t>(std::count_if(
      candidates.begin(), candidates.end(), [&](std::uint32_t node) { return node_to_slot.contains(node); }));
  if (with_slot < kMinIndexCandidates || 2 * with_slot < store.len()) return false;
  std::unordered_set<std::uint32_t> nodes(candidates.begin(), candidates.end());
  const auto in_store = static_cast<std::size_t>(
      std::count_if(nodes.begin(), nodes.end(), [&](std::uint32_t node) { return node_to_slot.contains(node); }));
  if (in_store < store.len()) filter = std::move(nodes);
  return true;
}

// The search through the store's approximate index, its hits re-scored exactly; none when the
// index may not or cannot serve this search, and the caller then scans exactly.
std::optional<Results> index_search(const DirGraph& graph, std::span<const std::uint32_t> candidates,
                                    const SingleStore& how, std::span<const float> query, std::size_t k,
                                    DistanceMetric metric, const Scorer& scorer) {
  const EmbeddingStore& store = *how.choice.store;
  const std::optional<schema::HnswRead> read = store.index_for_query();
  if (!read) return std::nullopt;
  const HnswIndex& index = *read->index;
  if (metric == DistanceMetric::Poincare || metric != index.metric) return std::nullopt;
  const std::size_t n = candidates.size();
  if (n < kMinIndexCandidates || 2 * n < store.len()) return std::nullopt;

  const auto slot_to_node = store.slot_to_node();
  const auto live = [&](std::uint64_t node) {
    return node <= UINT32_MAX && graph.backend.node_weight(static_cast<std::uint32_t>(node)) != nullptr;
  };
  std::optional<std::unordered_set<std::uint32_t>> filter;
  const bool covers = how.equals_store || (how.whole_graph && std::all_of(slot_to_node.begin(), slot_to_node.end(), live));
  if (covers) {
    if (store.len() < kMinIndexCandidates) return std::nullopt;
  } else if (!candidate_filter(candidates, store, filter)) {
    return std::nullopt;
  }

  const std::size_t ask = std::max(k, std::min(kIndexOverfetch * k, static_cast<std::size_t>(store.len())));
  const std::size_t ef = std::max(static_cast<std::size_t>(index.ef_search), ask);
  const std::vector<Cand> hits = index.search(query, ask, ef, store.data(), store.norms(), l2_norm(query));
  MinHeap heap(k);
  const std::size_t dimension = store.dimension();
  for (const Cand& hit : hits) {
    if (hit.id >= slot_to_node.size()) continue;
    const auto node = static_cast<std::uint32_t>(slot_to_node[hit.id]);
    if (filter && !filter->contains(node)) continue;
    const float score = scorer.score(query, store.data().subspan(hit.id * dimension, dimension), store.norms()[hit.id]);
    heap.push_if_better(node, k, score);
  }
  Results results = std::move(heap).into_sorted_results();
  if (filter && results.size() < k) return std::nullopt;  // the filter left too few: scan exactly
  return results;
}

// One store serves every candidate: its approximate index when it may serve the search, else
// an exact scan straight over its buffer, spread over the pool when `spread` and the
// candidates are many.
Expected<Results> single_store_search(const DirGraph& graph, std::span<const std::uint32_t> candidates,
                                      const SingleStore& how, std::string_view property,
                                      std::span<const float> query, std::size_t k, const VectorSearchOptions& options,
                                      DistanceMetric metric, bool spread) {
  const StoreChoice& choice = how.choice;
  const EmbeddingStore& store = *choice.store;
  if (query.size() != store.dimension()) return std::unexpected(dimension_error(query, store, choice.node_type, property));
  const Scorer scorer(metric, query);
  if (!options.exact) {
    if (auto found = index_search(graph, candidates, how, query, k, metric, scorer)) return std::move(*found);
  }
  Results results = spread && candidates.size() > kSequentialScanLimit
                        ? parallel_search(candidates, store, query, k, scorer)
                        : sequential_search(candidates, store, query, k, scorer);
  if (!results.empty()) return results;
  return nothing_found(graph, candidates, choice.node_type, property);
}

// Candidates of several types: each scored in the store of its own type.
Expected<Results> general_search(const DirGraph& graph, std::span<const std::uint32_t> candidates,
                                 std::string_view property, std::span<const float> query, std::size_t k,
                                 DistanceMetric metric) {
  const Scorer scorer(metric, query);
  MinHeap heap(k);
  std::vector<std::string> missing;
  bool any_store = false;
  std::optional<InternedKey> last_key;  // consecutive candidates of one type share a lookup
  std::string_view last_type;
  const EmbeddingStore* store = nullptr;
  for (const std::uint32_t node : candidates) {
    const std::optional<InternedKey> key = graph.backend.node_type_of(node);
    if (!key) continue;
    if (key != last_key) {
      const auto type = type_name_of(graph, node);
      if (!type) return std::unexpected(type.error());
      last_key = key;
      last_type = **type;
      store = graph.embedding_store(last_type, property);
      if (store == nullptr && std::find(missing.begin(), missing.end(), last_type) == missing.end()) {
        missing.emplace_back(last_type);
      }
    }
    if (store == nullptr) continue;
    any_store = true;
    if (query.size() != store->dimension()) return std::unexpected(dimension_error(query, *store, last_type, property));
    if (const auto vector = store->get_embedding_with_norm(node)) {
      heap.push_if_better(node, k, scorer.score(query, vector->values, vector->norm));
    }
  }
  if (!any_store && !missing.empty()) return std::unexpected(missing_store_error(graph, missing, property));
  return std::move(heap).into_sorted_results();
}

// The hint of the missing-store message.
std::string missing_store_hint(const DirGraph& graph, std::span<const std::string> node_types, std::string_view column) {
  const auto listed = [&](std::string_view type) {
    return std::find(node_types.begin(), node_types.end(), type) != node_types.end();
  };
  if (column.ends_with(kSearchEmbSuffix)) {
    for (const std::string& type : node_types) {
      if (graph.embedding_store(type, column) != nullptr) {
        return fmt::format(" Did you mean '{}'? {} takes the text column; '{}' is the embedding store's own name.",
                           strip_emb(column), "vector_search()", column);
      }
    }
  }
  std::set<std::string> text_columns;
  for (const auto& [key, store] : graph.embeddings) {
    if (listed(key.first)) text_columns.emplace(strip_emb(key.second));
  }
  const std::vector<std::string> columns(text_columns.begin(), text_columns.end());
  if (std::string suggestion = mutation::did_you_mean(column, columns); !suggestion.empty()) return suggestion;
  if (!columns.empty()) return fmt::format(" Embedded text columns: {}.", fmt::join(columns, ", "));
  return " Call set_embeddings()/embed_texts() first, or list_embeddings() to see what is embedded.";
}

// What every query over one candidate list shares: the store that serves them all, when one
// does, and the metric.
struct SearchPlan {
  StoreChoice choice;
  bool equals = false;        // the candidate list is the store's slot-to-node list
  bool single_store = false;  // the chosen store serves every candidate
  DistanceMetric metric = DistanceMetric::Cosine;
};

// The plan of a search over `candidates`; `equals`, when given, is what equals_store found for
// them and the store choose_store picks.
Expected<SearchPlan> plan_search(const DirGraph& graph, std::span<const std::uint32_t> candidates,
                                 std::string_view property, const VectorSearchOptions& options,
                                 std::optional<bool> equals = std::nullopt) {
  const auto first_type = type_name_of(graph, candidates.front());
  if (!first_type) return std::unexpected(first_type.error());
  SearchPlan plan;
  plan.choice = choose_store(graph, property, *first_type);
  plan.equals = plan.choice.store != nullptr && (equals ? *equals : equals_store(candidates, *plan.choice.store));
  plan.single_store =
      plan.choice.store != nullptr &&
      (plan.equals || (*first_type && all_of_type(graph, candidates, InternedKey::from_name(**first_type))));
  plan.metric = options.metric;
  if (options.metric_from_store) {
    auto from_store =
        plan.single_store ? stored_metric(*plan.choice.store) : metric_of_stores(graph, candidates, property);
    if (!from_store) return std::unexpected(from_store.error());
    plan.metric = *from_store;
  }
  return plan;
}

// The index search of a plan whose candidate list equals the chosen store's slot list, run on
// the calling thread while the pool compares the two lists, so that a whole-store search does
// not wait for the comparison first. The hits stand only when the lists are equal: they are
// then what the plan's own index search finds. `equals` is left holding the comparison's
// verdict when it ran. None when the lists differ, when the index cannot serve the search, or
// when the candidates are too few for the comparison to cost anything.
std::optional<Results> index_search_while_comparing(const DirGraph& graph, const Candidates& candidates,
                                                    std::string_view property, std::span<const float> query,
                                                    const VectorSearchOptions& options, std::optional<bool>& equals) {
  const std::span<const std::uint32_t> nodes = candidates.nodes();
  if (nodes.size() <= kSequentialScanLimit) return std::nullopt;
  const auto first_type = type_name_of(graph, nodes.front());
  if (!first_type) return std::nullopt;
  const StoreChoice choice = choose_store(graph, property, *first_type);
  const EmbeddingStore* store = choice.store;
  if (store == nullptr || nodes.size() != store->len() || query.size() != store->dimension()) return std::nullopt;
  DistanceMetric metric = options.metric;
  if (options.metric_from_store) {
    const auto stored = stored_metric(*store);
    if (!stored) return std::nullopt;
    metric = *stored;
  }
  const SingleStore how{choice, true, candidates.whole_graph()};
  const Scorer scorer(metric, query);
  bool equal = false;
  std::optional<Results> found;
  tbb::parallel_invoke([&] { equal = equals_store(nodes, *store); },
                       [&] { found = index_search(graph, nodes, how, query, options.top_k, metric, scorer); });
  equals = equal;
  if (!equal) return std::nullopt;
  return found;
}

Expected<Results> search_planned(const DirGraph& graph, const Candidates& candidates, const SearchPlan& plan,
                                 std::string_view property, std::span<const float> query,
                                 const VectorSearchOptions& options, bool spread) {
  if (plan.single_store) {
    const SingleStore how{plan.choice, plan.equals, candidates.whole_graph()};
    return single_store_search(graph, candidates.nodes(), how, property, query, options.top_k, options, plan.metric,
                               spread);
  }
  return general_search(graph, candidates.nodes(), property, query, options.top_k, plan.metric);
}

// The exact single-store road of vector_search_each: the candidates mapped to slots once, for
// the queries to be scanned in tiles. None for another road. Fails as the first failing query
// would alone: on a query of the wrong dimension, or on the missing-store error when no
// candidate has a vector.
Expected<std::optional<StoreScan>> store_scan_of(const DirGraph& graph, std::span<const std::uint32_t> candidates,
                                                 const SearchPlan& plan, std::string_view property,
                                                 std::span<const std::vector<float>> queries,
                                                 const VectorSearchOptions& options) {
  if (!plan.single_store || !options.exact) return std::nullopt;
  const StoreChoice& choice = plan.choice;
  const EmbeddingStore& store = *choice.store;
  std::vector<SlotCandidate> slots = slot_candidates(candidates, store);
  std::optional<Expected<Results>> none;  // what every query finds when no candidate has a vector
  for (const auto& query : queries) {
    if (query.size() != store.dimension()) return std::unexpected(dimension_error(query, store, choice.node_type, property));
    if (!slots.empty()) continue;
    if (!none) none = nothing_found(graph, candidates, choice.node_type, property);
    if (!*none) return std::unexpected(none->error());
  }
  return StoreScan(store, std::move(slots), queries, plan.metric, options.top_k);
}

}  // namespace

StoreScan::StoreScan(const EmbeddingStore& store, std::vector<SlotCandidate> slots,
                     std::span<const std::vector<float>> queries, DistanceMetric metric, std::size_t k)
    : store_(&store), slots_(std::move(slots)), queries_(queries), metric_(metric), k_(k) {}

std::vector<Results> StoreScan::run() const {
  std::vector<Results> hits(queries_.size());
  if (slots_.empty()) return hits;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, queries_.size(), kQueriesPerTile),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      auto found = tiled_search(slots_, *store_, queries_.subspan(range.begin(), range.size()), metric_, k_);
                      std::move(found.begin(), found.end(), hits.begin() + static_cast<std::ptrdiff_t>(range.begin()));
                    });
  return hits;
}

Expected<std::optional<StoreScan>> prepare_store_scan(const DirGraph& graph, const schema::CurrentSelection& selection,
                                                      std::string_view property,
                                                      std::span<const std::vector<float>> queries,
                                                      const VectorSearchOptions& options) {
  if (queries.empty() || options.top_k == 0) return std::nullopt;
  const Candidates candidates(graph, selection);
  if (candidates.nodes().empty()) return std::nullopt;
  const auto plan = plan_search(graph, candidates.nodes(), property, options);
  if (!plan) return std::unexpected(plan.error());
  return store_scan_of(graph, candidates.nodes(), *plan, property, queries, options);
}

std::string missing_store_error(const DirGraph& graph, std::span<const std::string> node_types,
                                std::string_view property) {
  const std::string_view column = strip_emb(property);
  std::vector<std::string> quoted;
  for (const std::string& type : node_types) quoted.push_back(fmt::format("'{}'", type));
  return fmt::format("vector_search('{}'): no embedding store '{}' on node {} {}.{}", column, property,
                     node_types.size() == 1 ? "type" : "types", fmt::join(quoted, ", "),
                     missing_store_hint(graph, node_types, column));
}

Expected<Results> vector_search(const DirGraph& graph, const schema::CurrentSelection& selection,
                                std::string_view property, std::span<const float> query,
                                const VectorSearchOptions& options) {
  if (options.top_k == 0) return Results{};
  const Candidates candidates(graph, selection);
  if (candidates.nodes().empty()) return Results{};
  std::optional<bool> equals;
  if (!options.exact) {
    if (auto found = index_search_while_comparing(graph, candidates, property, query, options, equals)) {
      return std::move(*found);
    }
  }
  const auto plan = plan_search(graph, candidates.nodes(), property, options, equals);
  if (!plan) return std::unexpected(plan.error());
  return search_planned(graph, candidates, *plan, property, query, options, true);
}

Expected<std::vector<Results>> vector_search_each(const DirGraph& graph, const schema::CurrentSelection& selection,
                                                  std::string_view property,
                                                  std::span<const std::vector<float>> queries,
                                                  const VectorSearchOptions& options) {
  std::vector<Results> hits(queries.size());
  if (queries.empty() || options.top_k == 0) return hits;
  const Candidates candidates(graph, selection);
  if (candidates.nodes().empty()) return hits;
  const auto plan = plan_search(graph, candidates.nodes(), property, options);
  if (!plan) return std::unexpected(plan.error());
  auto scan = store_scan_of(graph, candidates.nodes(), *plan, property, queries, options);
  if (!scan) return std::unexpected(std::move(scan.error()));
  if (*scan) return (*scan)->run();
  // One query per task: each scans on its own thread, which gives the pooled scan's result.
  std::vector<std::optional<std::string>> errors(queries.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, queries.size()), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t q = range.begin(); q != range.end(); ++q) {
      auto found = search_planned(graph, candidates, *plan, property, queries[q], options, false);
      if (found) {
        hits[q] = std::move(*found);
      } else {
        errors[q] = std::move(found.error());
      }
    }
  });
  for (auto& error : errors) {
    if (error) return std::unexpected(std::move(*error));
  }
  return hits;
}

}  // namespace ombrel::graph::algorithms
