#include "ombrel/graph/cdc/cdc_log.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include <fmt/format.h>

namespace ombrel::graph::cdc {
namespace {

std::atomic<std::uint64_t> NEXT_EPOCH{1};

}  // namespace

std::string_view operation_text(CdcOperation operation) {
  switch (operation) {
    case CdcOperation::Create: return "create";
    case CdcOperation::Update: return "update";
    case CdcOperation::Delete: return "delete";
  }
  return "";
}

void EventRing::push(StoredEvent event, std::size_t capacity) {
  if (size_ == capacity && size_ == slots_.size()) {  // full: the oldest slot becomes the newest
    slots_[head_] = event;
    if (++head_ == slots_.size()) head_ = 0;
    return;
  }
  if (size_ == capacity) pop_front();
  if (size_ == slots_.size()) relocate(std::min(capacity, std::max<std::size_t>(16, slots_.size() * 2)));
  slots_[(head_ + size_) % slots_.size()] = event;
  ++size_;
}

void EventRing::pop_front() {
  if (++head_ == slots_.size()) head_ = 0;
  --size_;
}

void EventRing::shrink() {
  const std::size_t wanted = std::max<std::size_t>(16, size_);
  if (slots_.size() > 2 * wanted) relocate(wanted);
}

void EventRing::relocate(std::size_t slots) {
  std::vector<StoredEvent> moved(slots);
  for (std::size_t i = 0; i < size_; ++i) moved[i] = std::move(slots_[(head_ + i) % slots_.size()]);
  slots_ = std::move(moved);
  head_ = 0;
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

std::expected<std::shared_ptr<CdcLog>, std::string> CdcLog::create(std::uint64_t capacity, Enrichment enrichment) {
  if (auto ok = check_capacity(capacity); !ok) return std::unexpected(std::move(ok.error()));
  return std::shared_ptr<CdcLog>(new CdcLog(NEXT_EPOCH.fetch_add(1), capacity, enrichment));
}

std::expected<void, std::string> CdcLog::reconfigure(std::uint64_t capacity, Enrichment enrichment) {
  if (auto ok = check_capacity(capacity); !ok) return ok;
  Batches released;  // freed after the lock is let go
  std::lock_guard lock(mutex_);
  capacity_ = capacity;
  enrichment_ = enrichment;
  released = evict();
  released.push_back(std::move(spare_));  // a lower capacity gives the memory back
  ring_.shrink();
  return {};
}

CdcLog::Batches CdcLog::evict() {
  while (ring_.size() > capacity_) ring_.pop_front();
  Batches released;
  while (!batches_.empty() && (ring_.empty() || batches_.front().get() != ring_.front().batch)) {
    released.push_back(std::exchange(spare_, std::move(batches_.front())));
    batches_.pop_front();
  }
  return released;
}

void CdcLog::append(std::shared_ptr<EventBatch> batch, std::uint64_t numbered_before) {
  Batches released;  // freed after the lock is let go
  std::lock_guard lock(mutex_);
  next_seq_ += numbered_before;
  for (auto i = static_cast<std::uint32_t>(batch->size()); i > 0;) {
    ring_.push(StoredEvent{batch.get(), --i, next_seq_++}, capacity_);
  }
  batches_.push_back(std::move(batch));
  released = evict();
}

std::shared_ptr<EventBatch> CdcLog::new_batch(storage::StringInterner names) {
  std::shared_ptr<EventBatch> batch;
  {
    std::lock_guard lock(mutex_);
    batch = std::move(spare_);
  }
  if (!batch) return std::make_shared<EventBatch>(std::move(names));
  batch->reset(std::move(names));
  return batch;
}

CdcStatus CdcLog::status() const {
  std::lock_guard lock(mutex_);
  return {epoch_, capacity_, ring_.size(), ring_.empty() ? next_seq_ : ring_.front().seq, next_seq_ - 1, enrichment_};
}

std::vector<CdcEvent> CdcLog::read(std::uint64_t after, std::optional<std::size_t> limit,
                                   const std::function<bool(const EventBatch&, const BatchChange&)>& keep) const {
  std::lock_guard lock(mutex_);
  std::vector<const StoredEvent*> kept;
  for (std::size_t i = 0; i < ring_.size(); ++i) {
    if (limit && kept.size() == *limit) break;
    const StoredEvent& event = ring_[i];
    if (event.seq > after && keep(*event.batch, event.change())) kept.push_back(&event);
  }
  std::vector<CdcEvent> out;
  out.reserve(kept.size());
  for (const StoredEvent* event : kept) {
    out.push_back(CdcEvent{event->batch->resolve(event->change()), event->seq, event->change().operation});
  }
  return out;
}

std::optional<CdcStatus> status(const std::shared_ptr<CdcLog>& log) {
  if (!log) return std::nullopt;
  return log->status();
}

}  // namespace ombrel::graph::cdc
