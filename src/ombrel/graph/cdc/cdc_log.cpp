/*
 * Numbers committed changes and keeps the newest of them in memory, up to a capacity. A commit
 * takes a batch from new_batch(), fills it outside the lock and hands it to append(), which
 * numbers it and evicts from the front; an emptied batch is parked as the spare for a later
 * commit. Every access to the ring goes through mutex_, and evict() relies on its caller holding
 * it. Readers filter and resolve under the same lock.
 */
#include "ombrel/graph/cdc/cdc_log.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include <fmt/format.h>

namespace ombrel::graph::cdc {
namespace {

// Shared by all logs of the process, so two logs created in it get different epochs.
std::atomic<std::uint64_t> NEXT_EPOCH{1};

// Takes the next epoch, first raising the counter to at least one above the hand-off's epoch.
std::uint64_t take_epoch(const std::optional<CdcHandoff>& handoff) {
  if (handoff) {
    const std::uint64_t floor = std::max(handoff->epoch, handoff->epoch + 1);  // saturates at the top
    std::uint64_t next = NEXT_EPOCH.load();
    // A failed exchange reloads `next`, so the empty body is enough, and the loop also ends when
    // another thread has raised the counter far enough. With a hand-off epoch of 7 and the counter
    // at 3, the counter goes to 8 and 8 is taken.
    while (next < floor && !NEXT_EPOCH.compare_exchange_weak(next, floor)) {
    }
  }
  return NEXT_EPOCH.fetch_add(1);
}

}  // namespace

std::string_view operation_text(CdcOperation operation) {
  switch (operation) {
    case CdcOperation::Create: return "create";
    case CdcOperation::Update: return "update";
    case CdcOperation::Delete: return "delete";
  }
  return "";
}

std::expected<void, std::string> check_capacity(std::uint64_t capacity) {
  if (capacity == 0) {
    return std::unexpected(std::string(
        "change-data-capture capacity must be at least 1 event; a capacity of 0 would evict every event before a "
        "consumer could read it."));
  }
  if (capacity > kMaxCapacity) {
    return std::unexpected(fmt::format(
        "change-data-capture capacity {} exceeds the maximum of {} events. The log is held in memory, so its bound is "
        "a memory bound; keep a retention window a consumer can actually catch up across, not an unbounded one.",
        capacity, kMaxCapacity));
  }
  return {};
}

std::expected<std::shared_ptr<CdcLog>, std::string> CdcLog::create(std::uint64_t capacity, Enrichment enrichment,
                                                                   const std::optional<CdcHandoff>& handoff) {
  // Checked before take_epoch(), so a refused capacity uses up no epoch.
  if (auto ok = check_capacity(capacity); !ok) return std::unexpected(std::move(ok.error()));
  return std::shared_ptr<CdcLog>(new CdcLog(take_epoch(handoff), capacity, enrichment));
}

std::expected<void, std::string> CdcLog::reconfigure(std::uint64_t capacity, Enrichment enrichment) {
  if (auto ok = check_capacity(capacity); !ok) return ok;
  // Must be declared before the lock: locals are destroyed in reverse order, so the mutex is
  // released before the batches are freed.
  Batches released;  // freed after the lock is let go
  std::lock_guard lock(mutex_);
  capacity_ = capacity;
  enrichment_ = enrichment;
  released = evict();
  // Must follow evict(), which may park a new spare. The move leaves spare_ null, so the next
  // new_batch() allocates.
  released.push_back(std::move(spare_));  // a lower capacity gives the memory back
  return {};
}

// Only the counters move until a run is empty; its batch stays whole till then. With capacity 5
// and runs of 3 and 4 events numbered from 1, the first run drops 2 and is left with 1 event,
// numbered 3.
CdcLog::Batches CdcLog::evict() {
  Batches released;
  while (buffered_ > capacity_) {
    RetainedRun& oldest = runs_.front();
    const auto dropped = static_cast<std::uint32_t>(std::min<std::uint64_t>(oldest.retained, buffered_ - capacity_));
    oldest.retained -= dropped;
    oldest.first_seq += dropped;
    buffered_ -= dropped;
    if (oldest.retained == 0) {
      // The emptied batch becomes the spare and the former spare, possibly null, is handed to the
      // caller.
      released.push_back(std::exchange(spare_, std::move(oldest.batch)));
      runs_.pop_front();
    }
  }
  return released;
}

void CdcLog::append(std::shared_ptr<EventBatch> batch, std::uint64_t numbered_before) {
  Batches released;  // freed after the lock is let go
  std::lock_guard lock(mutex_);
  // Done before the empty check, so skipped events use up their numbers even when the batch holds
  // none. With next_seq_ 10, 3 skipped and 4 built, the run covers 13 to 16 and next_seq_ ends at
  // 17.
  next_seq_ += numbered_before;
  const auto events = static_cast<std::uint32_t>(batch->size());
  if (events == 0) return;
  runs_.push_back(RetainedRun{std::move(batch), next_seq_, events});
  next_seq_ += events;
  buffered_ += events;
  released = evict();
}

std::shared_ptr<EventBatch> CdcLog::new_batch(storage::StringInterner names) {
  std::shared_ptr<EventBatch> batch;
  {
    std::lock_guard lock(mutex_);
    // Moving the pointer out under the lock keeps two callers from getting the same batch; the
    // reset can then run without it.
    batch = std::move(spare_);
  }
  if (!batch) return std::make_shared<EventBatch>(std::move(names));
  batch->reset(std::move(names));
  return batch;
}

CdcStatus CdcLog::status() const {
  std::lock_guard lock(mutex_);
  // An empty ring reports the number its next event will take, so a new log has earliest 1 and
  // current 0.
  const std::uint64_t earliest = runs_.empty() ? next_seq_ : runs_.front().first_seq;
  return {epoch_, capacity_, buffered_, earliest, next_seq_ - 1, enrichment_};
}

// Collects pointers to the accepted changes first and resolves only those. The lock is held to the
// end because eviction could recycle a batch the pointers lead into. `keep` runs under it too, so
// it must not call back into this log: the mutex is not recursive.
std::vector<CdcEvent> CdcLog::read(std::uint64_t after, std::optional<std::size_t> limit,
                                   const std::function<bool(const EventBatch&, const BatchChange&)>& keep) const {
  std::lock_guard lock(mutex_);
  struct Kept {
    const EventBatch* batch;
    const BatchChange* change;
    std::uint64_t seq;
  };
  std::vector<Kept> kept;
  const auto full = [&] { return limit && kept.size() == *limit; };
  for (const RetainedRun& run : runs_) {
    if (full()) break;
    // Skips a run that ends at or below `after`. This also ensures that after + 1 below cannot
    // wrap.
    if (run.first_seq + (run.retained - 1) <= after) continue;
    // With a run starting at 10 and `after` 12, the walk begins at index 3, which is change 13.
    const auto first = after < run.first_seq ? 0 : static_cast<std::uint32_t>(after + 1 - run.first_seq);
    for (std::uint32_t k = first; k < run.retained && !full(); ++k) {
      const BatchChange& change = run.change(k);
      if (keep(*run.batch, change)) kept.push_back({run.batch.get(), &change, run.first_seq + k});
    }
  }
  std::vector<CdcEvent> out;
  out.reserve(kept.size());
  for (const Kept& event : kept) {
    out.push_back(CdcEvent{event.batch->resolve(*event.change), event.seq, event.change->operation});
  }
  return out;
}

std::optional<CdcStatus> status(const std::shared_ptr<CdcLog>& log) {
  if (!log) return std::nullopt;
  return log->status();
}

}  // namespace ombrel::graph::cdc
