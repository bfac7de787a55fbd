#include <algorithm>
#include <chrono>

#include "ombrel/graph/core/parallel/parallel_region.hpp"
#include "ombrel/graph/core/pattern_matching/node_record.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/core/pattern_matching/type_scan_memo.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

constexpr std::size_t kParallelFloor = 5'000;
constexpr std::size_t kCheapParallelFloor = 20'000;  // labels only, or a column filter
constexpr std::size_t kCheckInterval = 4096;
constexpr std::size_t kChunksPerWorker = 4;
// Candidates are read a block ahead of testing them: a scan is bound by fetching records.
constexpr std::size_t kPrefetchBlock = 32;

std::span<const std::uint32_t> prefetch_block(std::span<const std::uint32_t> candidates, std::size_t begin) {
  if (begin >= candidates.size()) return {};
  return candidates.subspan(begin, std::min(kPrefetchBlock, candidates.size() - begin));
}

// The deadline-and-cancel test of filtering, as a region's check.
struct ScanCheck {
  const PatternExecutor& executor;
  std::optional<std::string> operator()() const { return executor.node_scan_interrupted(); }
};
using ScanInterrupt = parallel::ParallelInterrupt<ScanCheck>;

// Filters one chunk of candidates, with its own memo. The region's first failure stops it.
class ChunkFilter {
 public:
  ChunkFilter(const PatternExecutor& executor, const PropertyMatchers* properties,
              std::span<const InternedKey> extra_labels, ScanInterrupt& interrupt)
      : executor_(executor),
        properties_(properties),
        extra_labels_(extra_labels),
        interrupt_(interrupt),
        records_(executor.graph.backend) {}

  NodeResult run(std::span<const std::uint32_t> candidates) {
    NodeList kept;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (interrupt_.stopped()) return std::unexpected(interrupt_.recorded());
      if (i % kCheckInterval == 0) {
        if (auto failure = interrupt_.check()) {
          interrupt_.fail(*failure);
          return std::unexpected(std::move(*failure));
        }
      }
      if (i % kPrefetchBlock == 0) records_.prefetch(prefetch_block(candidates, i + kPrefetchBlock));
      if (keeps(candidates[i])) kept.push_back(candidates[i]);
    }
    return kept;
  }

 private:
  bool keeps(std::uint32_t node) {
    const dir_graph::DirGraph& graph = executor_.graph;
    for (const InternedKey label : extra_labels_) {
      if (!dir_graph::node_has_label(graph, node, label)) return false;
    }
    if (properties_ == nullptr) return true;
    const auto record = records_.read(node);
    if (!record) return false;
    const NodeData& data = record->data();
    if (!memo_ || memo_->type_key != data.node_type) {
      memo_.reset();
      if (auto built = build_type_scan_memo(graph, data.node_type, *properties_)) memo_.emplace(std::move(*built));
    }
    if (!memo_) return false;
    const auto row = data.properties.columnar_row();
    if (memo_->column_filter && row) {
      const ColumnAnswer answer = memo_->column_filter->matches(data.id.kind(), data.title.kind(), *row, executor_.params);
      if (answer != ColumnAnswer::Undecided) return answer == ColumnAnswer::Match;
    }
    const storage::NodeView view(data, row ? memo_->column_store : nullptr, row.value_or(0));
    return std::all_of(memo_->entries.begin(), memo_->entries.end(), [&](const MemoEntry& entry) {
      return executor_.prop_matches(view, memo_->type_name, entry.name, entry.key, entry.matcher);
    });
  }

  const PatternExecutor& executor_;
  const PropertyMatchers* properties_;  // may be null: labels only
  std::span<const InternedKey> extra_labels_;
  ScanInterrupt& interrupt_;
  NodeRecordReader records_;
  std::optional<TypeScanMemo> memo_;
};

NodeResult filter_in_parallel(const PatternExecutor& executor, std::span<const std::uint32_t> candidates,
                              const PropertyMatchers* properties, std::span<const InternedKey> extra_labels) {
  const std::size_t workers = std::max<std::size_t>(parallel::current_worker_count(), 1);
  const std::size_t chunk_size = std::max<std::size_t>(1, (candidates.size() + kChunksPerWorker * workers - 1) /
                                                                 (kChunksPerWorker * workers));
  const std::size_t chunks = (candidates.size() + chunk_size - 1) / chunk_size;
  ScanInterrupt interrupt(ScanCheck{executor});
  auto kept = parallel::map_chunks(parallel::pool(), chunks, [&](std::size_t chunk) {
    const std::size_t begin = chunk * chunk_size;
    ChunkFilter filter(executor, properties, extra_labels, interrupt);
    return filter.run(candidates.subspan(begin, std::min(chunk_size, candidates.size() - begin)));
  });
  if (!kept) return std::unexpected(std::move(kept.error()));
  std::size_t total = 0;
  for (const NodeList& part : *kept) total += part.size();
  NodeList joined;
  joined.reserve(total);
  for (const NodeList& part : *kept) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

}  // namespace

std::optional<std::string> PatternExecutor::node_scan_interrupted() const {
  if (deadline && std::chrono::steady_clock::now() > *deadline) return kNodeScanTimedOut;
  if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return kQueryCancelled;
  return std::nullopt;
}

bool PatternExecutor::filters_in_parallel(std::span<const std::uint32_t> candidates,
                                          const PropertyMatchers* properties) const {
  if (!parallel || graph.backend.disk() != nullptr) return false;
  std::size_t floor = kCheapParallelFloor;
  if (properties != nullptr) {
    floor = kParallelFloor;
    const auto first = candidates.empty() ? std::nullopt : NodeRecord::read(graph.backend, candidates.front());
    if (first) {
      const auto probe = build_type_scan_memo(graph, first->data().node_type, *properties);
      if (probe && probe->column_filter) floor = kCheapParallelFloor;
    }
  }
  return candidates.size() >= floor;
}

NodeResult PatternExecutor::filter_node_candidates(std::span<const std::uint32_t> candidates,
                                                   const PropertyMatchers* properties,
                                                   std::span<const InternedKey> extra_labels) const {
  if (filters_in_parallel(candidates, properties)) return filter_in_parallel(*this, candidates, properties, extra_labels);
  if (candidates.empty()) return NodeList{};
  ScanInterrupt interrupt(ScanCheck{*this});
  return ChunkFilter(*this, properties, extra_labels, interrupt).run(candidates);
}

}  // namespace ombrel::graph::core::pattern_matching
