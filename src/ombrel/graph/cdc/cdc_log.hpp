#pragma once
// The change-capture ring of one graph: committed changes numbered within an epoch.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/graph/cdc/cdc_batch.hpp"
#include "ombrel/graph/cdc/cdc_handoff.hpp"

namespace ombrel::graph::cdc {

enum class Enrichment : std::uint8_t { Off, Full };

// The retained events of one commit: the newest `retained` changes of its batch, numbered
// consecutively from `first_seq` oldest first. Events leave from the oldest.
struct RetainedRun {
  std::shared_ptr<EventBatch> batch;
  std::uint64_t first_seq = 0;
  std::uint32_t retained = 0;
  // The k-th retained change from the oldest.
  const BatchChange& change(std::uint32_t k) const { return (*batch)[retained - 1 - k]; }
};

struct CdcStatus {
  std::uint64_t epoch = 0;
  std::uint64_t capacity = 0;
  std::uint64_t buffered = 0;
  std::uint64_t earliest = 0;
  std::uint64_t current = 0;
  Enrichment enrichment = Enrichment::Off;
  friend bool operator==(const CdcStatus&, const CdcStatus&) = default;
};

inline constexpr std::uint64_t kDefaultCapacity = 65536;
inline constexpr std::uint64_t kMaxCapacity = 10000000;

// Refuses a capacity of 0 or above 10,000,000 with the text shown to users.
[[nodiscard]] std::expected<void, std::string> check_capacity(std::uint64_t capacity);

// The ring of retained events with its own mutex, kept as one run per commit so that a commit
// is appended whole; shared by every copy of the graph that captures into it.
class CdcLog {
 public:
  // A new log with the next epoch of the process, which is above the epoch of `handoff` when
  // the graph recorded one: the counter starts again in every process, and a log of a loaded
  // graph must not take the epoch whose cursors its file still remembers.
  [[nodiscard]] static std::expected<std::shared_ptr<CdcLog>, std::string> create(
      std::uint64_t capacity, Enrichment enrichment, const std::optional<CdcHandoff>& handoff = std::nullopt);
  // New capacity and enrichment, evicting the oldest events beyond the capacity.
  [[nodiscard]] std::expected<void, std::string> reconfigure(std::uint64_t capacity, Enrichment enrichment);
  // Numbers and appends the events of one commit, evicting the oldest beyond the capacity.
  // `numbered_before` events of the commit came before these and take their numbers, but were
  // not built because the capacity leaves no room for them.
  void append(std::shared_ptr<EventBatch> batch, std::uint64_t numbered_before = 0);
  // An empty batch naming keys through `names`, for the next commit: the storage of the last
  // batch that left the ring when there is one, so a stream of large commits reuses its memory.
  std::shared_ptr<EventBatch> new_batch(storage::StringInterner names);
  CdcStatus status() const;
  // The retained events numbered above `after` that `keep` accepts, oldest first, at most
  // `limit`, by name.
  std::vector<CdcEvent> read(std::uint64_t after, std::optional<std::size_t> limit,
                             const std::function<bool(const EventBatch&, const BatchChange&)>& keep) const;

 private:
  CdcLog(std::uint64_t epoch, std::uint64_t capacity, Enrichment enrichment)
      : epoch_(epoch), capacity_(capacity), enrichment_(enrichment) {}
  using Batches = std::vector<std::shared_ptr<EventBatch>>;
  // Evicts the oldest events beyond the capacity; the last batch left without events becomes the
  // spare, and the others are handed back for the caller to free after the lock.
  [[nodiscard]] Batches evict();

  mutable std::mutex mutex_;
  std::deque<RetainedRun> runs_;       // oldest first, none empty
  std::uint64_t buffered_ = 0;         // the events of all runs
  std::shared_ptr<EventBatch> spare_;  // none, or a batch no run holds any more
  std::uint64_t epoch_;
  std::uint64_t next_seq_ = 1;
  std::uint64_t capacity_;
  Enrichment enrichment_;
};

// none when capture is off.
std::optional<CdcStatus> status(const std::shared_ptr<CdcLog>& log);

}  // namespace ombrel::graph::cdc
