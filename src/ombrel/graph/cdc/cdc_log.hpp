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

namespace ombrel::graph::cdc {

enum class Enrichment : std::uint8_t { Off, Full };

// One retained event: its change inside the batch of its commit, and its number. The log keeps
// the batch alive while any of its events is retained.
struct StoredEvent {
  const EventBatch* batch = nullptr;
  std::uint32_t index = 0;
  std::uint64_t seq = 0;
  const BatchChange& change() const { return (*batch)[index]; }
};

// A growable circular buffer of events: appends at the back, evicts from the front, and never
// holds more slots than its capacity, so a full ring reuses its oldest slot for each new event.
class EventRing {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The i-th event from the oldest.
  const StoredEvent& operator[](std::size_t i) const { return slots_[(head_ + i) % slots_.size()]; }
  const StoredEvent& front() const { return slots_[head_]; }
  // Appends `event`; a ring holding `capacity` events first drops its oldest.
  void push(StoredEvent event, std::size_t capacity);
  void pop_front();
  // Gives back slots far beyond what the ring holds, after a capacity was lowered.
  void shrink();

 private:
  void relocate(std::size_t slots);

  std::vector<StoredEvent> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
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

// The ring with its own mutex; shared by every copy of the graph that captures into it.
class CdcLog {
 public:
  // A new log with the next epoch of the process.
  [[nodiscard]] static std::expected<std::shared_ptr<CdcLog>, std::string> create(std::uint64_t capacity,
                                                                                Enrichment enrichment);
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
  EventRing ring_;
  std::deque<std::shared_ptr<EventBatch>> batches_;  // those with retained events, oldest first
  std::shared_ptr<EventBatch> spare_;                // none, or a batch no event refers to any more
  std::uint64_t epoch_;
  std::uint64_t next_seq_ = 1;
  std::uint64_t capacity_;
  Enrichment enrichment_;
};

// none when capture is off.
std::optional<CdcStatus> status(const std::shared_ptr<CdcLog>& log);

}  // namespace ombrel::graph::cdc
