#include <algorithm>
#include <array>
#include <chrono>

#include "ombrel/graph/core/parallel/parallel_region.hpp"
#include "ombrel/graph/core/pattern_matching/detail/row_selection.hpp"
#include "ombrel/graph/core/pattern_matching/node_record.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/core/pattern_matching/type_scan_memo.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/storage/stop_request.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

constexpr std::size_t kParallelFloor = 5'000;
constexpr std::size_t kCheapParallelFloor = 20'000;  // labels only, or a column filter
constexpr std::size_t kCheckInterval = 4096;
constexpr std::size_t kChunksPerWorker = 4;
// Candidates are read a few ahead of testing them: a scan is bound by fetching records.
constexpr std::size_t kPrefetchBlock = 32;
// Candidates are filtered in blocks; a block never spans an interrupt check.
constexpr std::size_t kBlock = 1024;
static_assert(kCheckInterval % kBlock == 0);

std::span<const std::uint32_t> prefetch_block(std::span<const std::uint32_t> candidates, std::size_t begin) {
  if (begin >= candidates.size()) return {};
  return candidates.subspan(begin, std::min(kPrefetchBlock, candidates.size() - begin));
}

// How many of `nodes`, from the front, the slots place on the rows from `row` on. Whole groups
// are compared without an early exit, so that the comparison is vectorised.
std::size_t row_run_length(std::span<const std::uint32_t> nodes, std::span<const std::uint32_t> slots,
                           std::uint32_t row) {
  constexpr std::size_t kGroup = 16;
  const std::size_t most = row < slots.size() ? std::min(nodes.size(), slots.size() - row) : 0;
  const std::uint32_t* placed = slots.data() + row;
  std::size_t length = 0;
  for (; length + kGroup <= most; length += kGroup) {
    std::uint32_t differ = 0;
    for (std::size_t i = 0; i < kGroup; ++i) differ |= placed[length + i] ^ nodes[length + i];
    if (differ != 0) break;
  }
  while (length < most && placed[length] == nodes[length]) ++length;
  return length;
}

// The deadline-and-cancel test of filtering, as a region's check.
struct ScanCheck {
  const PatternExecutor& executor;
  std::optional<std::string> operator()() const { return executor.node_scan_interrupted(); }
};
using ScanInterrupt = parallel::ParallelInterrupt<ScanCheck>;

// Filters one chunk of candidates, with its own memo, a block at a time. The candidates the
// memo's column filter decides from their rows are tested a column at a time at the end of the
// block, or before the memo changes; the others one by one as they are read. A candidate that
// the node table's columnar slots place at the row after the last one needs no record read:
// a scan over a type's nodes in row order reads none but the first. The region's first failure
// stops it.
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
    for (std::size_t begin = 0; begin < candidates.size(); begin += kBlock) {
      if (interrupt_.stopped()) return std::unexpected(interrupt_.recorded());
      if (begin % kCheckInterval == 0) {
        if (auto failure = interrupt_.check()) {
          interrupt_.fail(*failure);
          return std::unexpected(std::move(*failure));
        }
      }
      if (begin == 0) start_at(candidates.front());
      filter_block(candidates, begin, kept);
    }
    return kept;
  }

 private:
  // Takes the memo of the first candidate's type and expects the row run at that candidate's
  // row, so that the first block of a type's nodes in row order is one run too (a chunk of a
  // parallel scan starts inside such a run). Whether the run holds is still up to the slots.
  void start_at(std::uint32_t node) {
    if (properties_ == nullptr || !extra_labels_.empty()) return;
    const auto record = records_.read(node);
    if (!record || !use_memo_of(record->data().node_type)) return;
    if (const auto row = record->data().properties.columnar_row()) next_row_ = *row;
  }

  // Appends the kept candidates of the block at `begin` to `kept`, in order. A block whose
  // candidates all lie on rows after one another is decided by the column filter alone, and its
  // survivors are appended as they come.
  void filter_block(std::span<const std::uint32_t> candidates, std::size_t begin, NodeList& kept) {
    const auto block = candidates.subspan(begin, std::min(kBlock, candidates.size() - begin));
    block_size_ = block.size();
    uses_verdicts_ = false;
    block_run_.reset();
    for (std::size_t k = take_row_run(block, 0); k < block.size(); k = take_row_run(block, k + 1)) {
      if (k % kPrefetchBlock == 0 && reads_records_) {
        records_.prefetch(prefetch_block(candidates, begin + k + kPrefetchBlock));
      }
      decide(block[k], static_cast<std::uint32_t>(k));
    }
    if (block_run_) {
      const std::span<detail::SelectedRow> rows(pending_.data(), block.size());
      const std::size_t selected = detail::select_matching_run(*memo_->column_filter, *block_run_, rows, executor_.params);
      for (const detail::SelectedRow& survivor : rows.first(selected)) kept.push_back(block[survivor.position]);
      return;
    }
    if (!uses_verdicts_) {
      for (const detail::SelectedRow& survivor : take_selected()) kept.push_back(block[survivor.position]);
      return;
    }
    select_pending();
    const std::size_t base = kept.size();
    kept.resize(base + block.size());
    std::size_t end = base;
    for (std::size_t k = 0; k < block.size(); ++k) {
      kept[end] = block[k];
      end += verdicts_[k];
    }
    kept.resize(end);
  }

  // Clears the block's verdicts once, before the first one is set.
  void use_verdicts() {
    if (uses_verdicts_) return;
    std::fill_n(verdicts_.begin(), block_size_, std::uint8_t{0});
    uses_verdicts_ = true;
  }

  // Sets the verdict of the candidate at `position`, or leaves it pending for the column filter.
  void decide(std::uint32_t node, std::uint32_t position) {
    use_verdicts();
    const dir_graph::DirGraph& graph = executor_.graph;
    for (const InternedKey label : extra_labels_) {
      if (!dir_graph::node_has_label(graph, node, label)) return;
    }
    if (properties_ == nullptr) {
      verdicts_[position] = 1;
      return;
    }
    reads_records_ = true;
    const auto record = records_.read(node);
    if (!record) return;
    const NodeData& data = record->data();
    if (!use_memo_of(data.node_type)) return;
    const auto row = data.properties.columnar_row();
    if (row && column_decides(data)) {
      pending_[pending_count_++] = detail::SelectedRow{*row, position};
      next_row_ = *row + 1;
      return;
    }
    verdicts_[position] = passes_general_test(data) ? 1 : 0;
  }

  // Leaves pending the candidates of the block from `k` on that the node table's columnar slots
  // place on the rows after the last one decided, as holds_next_row would one at a time; gives
  // the place of the first candidate after them. A run that is the whole block is noted as its
  // first row, not listed.
  std::size_t take_row_run(std::span<const std::uint32_t> block, std::size_t k) {
    if (k >= block.size() || properties_ == nullptr || !extra_labels_.empty() || !holds_next_row(block[k])) return k;
    const std::size_t length = row_run_length(block.subspan(k), row_slots_, next_row_);
    if (length == block.size()) {
      block_run_ = next_row_;
    } else {
      for (std::size_t i = 0; i < length; ++i) {
        pending_[pending_count_++] = detail::SelectedRow{next_row_ + static_cast<std::uint32_t>(i),
                                                         static_cast<std::uint32_t>(k + i)};
      }
    }
    next_row_ += static_cast<std::uint32_t>(length);
    reads_records_ = false;
    return k + length;
  }

  // Whether the node table's columnar slots say that `node` is a live record of the memo's
  // type, columnar at next_row_ with no own id or title: what column_decides needs of a record.
  bool holds_next_row(std::uint32_t node) const {
    return memo_ && memo_->column_filter && next_row_ < row_slots_.size() && row_slots_[next_row_] == node;
  }

  // Whether the memo's column filter answers for a columnar record: the id and title columns
  // do not describe a record that keeps its own.
  bool column_decides(const NodeData& data) const {
    if (!memo_->column_filter) return false;
    return !memo_->column_filter->has_special ||
           (data.id.kind() == datatypes::Kind::Null && data.title.kind() == datatypes::Kind::Null);
  }

  // Makes memo_ the memo of `type`, built when the type changes after the pending candidates
  // of the old one are decided; false when the type has none.
  bool use_memo_of(InternedKey type) {
    if (memo_ && memo_->type_key == type) return true;
    select_pending();
    memo_.reset();
    row_slots_ = records_.columnar_slots(type);
    if (auto built = build_type_scan_memo(executor_.graph, type, *properties_)) memo_.emplace(std::move(*built));
    return memo_.has_value();
  }

  // The pending candidates memo_'s column filter keeps, in order; none are pending after.
  std::span<const detail::SelectedRow> take_selected() {
    if (pending_count_ == 0) return {};
    const std::span<detail::SelectedRow> pending(pending_.data(), pending_count_);
    pending_count_ = 0;
    return pending.first(detail::select_matching_rows(*memo_->column_filter, pending, executor_.params));
  }

  void select_pending() {
    for (const detail::SelectedRow& kept : take_selected()) verdicts_[kept.position] = 1;
  }

  // Every matcher through the record's view; memo_ is the memo of the record's type.
  bool passes_general_test(const NodeData& data) const {
    const auto row = data.properties.columnar_row();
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
  std::span<const std::uint32_t> row_slots_;  // the slot of each row of memo_'s type
  std::uint32_t next_row_ = 0;                // the row after the last one decided, or the first one's
  bool reads_records_ = true;                 // the last candidate's record was read
  std::size_t block_size_ = 0;
  std::optional<std::uint32_t> block_run_;     // the first row of a block that is one run of rows
  bool uses_verdicts_ = false;                 // some candidate of the block is decided by verdicts_
  std::array<std::uint8_t, kBlock> verdicts_;  // 1: kept, for the block's candidates
  std::array<detail::SelectedRow, kBlock> pending_;  // awaiting memo_'s column filter
  std::size_t pending_count_ = 0;
};

NodeResult filter_in_parallel(const PatternExecutor& executor, std::span<const std::uint32_t> candidates,
                              const PropertyMatchers* properties, std::span<const InternedKey> extra_labels) {
  const std::size_t workers = parallel::pool_worker_count();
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
  if (storage::stop_requested(cancel)) return kQueryCancelled;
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
