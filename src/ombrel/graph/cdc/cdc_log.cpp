#include "ombrel/graph/cdc/cdc_log.hpp"

#include <algorithm>
#include <atomic>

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

void EventRing::push(CdcEvent event, std::size_t capacity) {
  if (size_ == capacity && size_ == slots_.size()) {  // full: the oldest slot becomes the newest
    slots_[head_] = std::move(event);
    head_ = (head_ + 1) % slots_.size();
    return;
  }
  if (size_ == capacity) pop_front();
  if (size_ == slots_.size()) relocate(std::min(capacity, std::max<std::size_t>(16, slots_.size() * 2)));
  slots_[(head_ + size_) % slots_.size()] = std::move(event);
  ++size_;
}

void EventRing::pop_front() {
  slots_[head_] = CdcEvent{};  // the evicted event's states are freed now, not when the slot is reused
  head_ = (head_ + 1) % slots_.size();
  --size_;
}

void EventRing::shrink() {
  const std::size_t wanted = std::max<std::size_t>(16, size_);
  if (slots_.size() > 2 * wanted) relocate(wanted);
}

void EventRing::relocate(std::size_t slots) {
  std::vector<CdcEvent> moved(slots);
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
  std::lock_guard lock(mutex_);
  capacity_ = capacity;
  enrichment_ = enrichment;
  evict();
  ring_.shrink();
  return {};
}

void CdcLog::evict() {
  while (ring_.size() > capacity_) ring_.pop_front();
}

void CdcLog::append(std::vector<PendingEvent> events, std::uint64_t numbered_before) {
  std::lock_guard lock(mutex_);
  next_seq_ += numbered_before;
  for (auto& event : events) ring_.push(CdcEvent{std::move(event.change), next_seq_++, event.operation}, capacity_);
}

CdcStatus CdcLog::status() const {
  std::lock_guard lock(mutex_);
  return {epoch_, capacity_, ring_.size(), ring_.empty() ? next_seq_ : ring_.front().seq, next_seq_ - 1, enrichment_};
}

std::vector<CdcEvent> CdcLog::read(std::uint64_t after, std::optional<std::size_t> limit,
                                   const std::function<bool(const CdcEvent&)>& keep) const {
  std::lock_guard lock(mutex_);
  std::vector<const CdcEvent*> kept;
  for (std::size_t i = 0; i < ring_.size(); ++i) {
    if (limit && kept.size() == *limit) break;
    const CdcEvent& event = ring_[i];
    if (event.seq > after && keep(event)) kept.push_back(&event);
  }
  std::vector<CdcEvent> out;
  out.reserve(kept.size());
  for (const CdcEvent* event : kept) out.push_back(*event);
  return out;
}

std::optional<CdcStatus> status(const std::shared_ptr<CdcLog>& log) {
  if (!log) return std::nullopt;
  return log->status();
}

}  // namespace ombrel::graph::cdc
