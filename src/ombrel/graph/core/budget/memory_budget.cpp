#include "ombrel/graph/core/budget/memory_budget.hpp"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>

#include <fmt/format.h>

#include "common/memory_size.hpp"

namespace ombrel::graph::core::budget {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// What a statement must have grown by for its end to read the heap's free space again.
constexpr std::uint64_t kHeapGrowth = 32 * kMiB;

// The bytes the running statements of the process hold charged, as each published them: a
// statement's resident growth less what the others added here meanwhile is its own.
std::atomic<std::uint64_t> process_charges{0};

std::uint64_t bytes_of(std::uint64_t mb) { return mb > UINT64_MAX / kMiB ? UINT64_MAX : mb * kMiB; }

// The process's resident bytes less every charge its statements published: the growth no
// charge covers is how much this grows.
std::int64_t unaccounted_bytes(ResidentBytes resident) {
  const std::uint64_t charges = process_charges.load(std::memory_order_relaxed);
  return static_cast<std::int64_t>(resident()) - static_cast<std::int64_t>(charges);
}

// How many of the statements that ended keep their last measurement's count, for the
// statements still running that measured before it.
constexpr std::size_t kEndedKept = 64;

// The running statements, latest measurement first, and the last measurements of those that
// ended. Measurements are counted, a statement's start among them; each statement notes the
// count at its last, so that those that measured since it did are the ones before it in the
// list, and the ended ones that noted more. The lock is held across fork, so that a child finds
// it free.
struct Measurers {
  std::mutex lock;
  std::uint64_t measurements = 0;
  const MemoryBudget* latest = nullptr;  // null when none runs
  std::array<std::uint64_t, kEndedKept> ended{};
  std::size_t next_ended = 0;
};

Measurers& measurers() {
  static Measurers listed;
  static const bool held_across_fork =
      ::pthread_atfork([] { listed.lock.lock(); }, [] { listed.lock.unlock(); }, [] { listed.lock.unlock(); }) == 0;
  static_cast<void>(held_across_fork);
  return listed;
}

}  // namespace

std::uint64_t process_resident_bytes() { return common::process_memory().resident; }

std::uint64_t default_memory_budget_mb() {
  // Under an address-space limit, half of what the limit leaves the process as each query
  // starts, so that a refused query still finds room to end cleanly: what an earlier query left
  // mapped is not there to take. The limit is asked each time, as a process may take one after
  // its first query. Without one, half the physical memory.
  const std::optional<std::uint64_t> cap = common::address_space_cap();
  if (cap) return common::usable_memory_bytes(common::process_memory(), *cap) / kMiB / 2;
  return common::physical_memory_bytes() / kMiB / 2;
}

MemoryBudget::Start MemoryBudget::start_of(std::optional<std::uint64_t> limit_mb, ResidentBytes resident) {
  const std::optional<std::uint64_t> cap = limit_mb ? std::nullopt : common::address_space_cap();
  if (!cap) {
    return {.limit_mb = limit_mb ? *limit_mb : common::physical_memory_bytes() / kMiB / 2,
            .unaccounted = unaccounted_bytes(resident)};
  }
  // One reading of the process gives both the default budget and the baseline of the guard.
  const common::ProcessMemory now = common::process_memory();
  const std::uint64_t resident_now = resident == process_resident_bytes ? now.resident : resident();
  const std::uint64_t charges = process_charges.load(std::memory_order_relaxed);
  return {.limit_mb = common::usable_memory_bytes(now, *cap) / kMiB / 2,
          .unaccounted = static_cast<std::int64_t>(resident_now) - static_cast<std::int64_t>(charges)};
}

MemoryBudget::MemoryBudget(std::optional<std::uint64_t> limit_mb, ResidentBytes resident)
    : MemoryBudget(start_of(limit_mb, resident), limit_mb.has_value(), resident) {}

MemoryBudget::MemoryBudget(Start start, bool chosen, ResidentBytes resident)
    : limit_mb_(start.limit_mb),
      limit_bytes_(bytes_of(limit_mb_)),
      chosen_(chosen),
      resident_(resident),
      unaccounted_at_last_(start.unaccounted) {
  // Starting counts as a measurement: a statement running beside others shares their growth
  // from its start, before it measures.
  Measurers& listed = measurers();
  const std::lock_guard hold(listed.lock);
  list_first(listed.latest, ++listed.measurements);
}

MemoryBudget::~MemoryBudget() {
  unpublish_above(0);
  {
    Measurers& listed = measurers();
    const std::lock_guard hold(listed.lock);
    unlist(listed.latest);
    listed.ended[listed.next_ended++ % kEndedKept] = measured_at_;
  }
  // The allocator keeps what a refused query freed, resident and mapped, for the process to
  // reuse unseen by the next query's budget, which measures growth: given back, reusing it
  // shows as growth again, and the process stays within what the budgets allow.
  if (refused_.load(std::memory_order_relaxed)) {
    ::malloc_trim(0);
    common::settle_free_heap();
  }
}

void MemoryBudget::run_ended() const {
  std::uint64_t grown = held_bytes_.load(std::memory_order_relaxed);
  {
    const std::lock_guard hold(measurers().lock);
    grown += static_cast<std::uint64_t>(std::max<std::int64_t>(shared_, 0));
  }
  if (grown >= kHeapGrowth) common::settle_free_heap();
}

std::expected<void, std::string> MemoryBudget::check(std::string_view label) const {
  if ((checks_.fetch_add(1, std::memory_order_relaxed) + 1) % kClockEvery != 0) return {};
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (now - last_sample_ns_.load(std::memory_order_relaxed) < kSampleGapNs) return {};
  last_sample_ns_.store(now, std::memory_order_relaxed);
  return check_now(label);
}

std::expected<void, std::string> MemoryBudget::check_now(std::string_view label) const { return measure(0, label); }

std::expected<void, std::string> MemoryBudget::charged(std::uint64_t held, std::string_view label) const {
  if (held >= limit_bytes_) return refusal(label);
  return measure(0, label);
}

std::uint64_t MemoryBudget::own_growth() const {
  // Publishes this statement's charges first, each byte once whichever thread gets here.
  const std::uint64_t held = held_bytes_.load(std::memory_order_relaxed);
  std::uint64_t published = published_bytes_.load(std::memory_order_relaxed);
  while (published < held && !published_bytes_.compare_exchange_weak(published, held, std::memory_order_relaxed)) {
  }
  if (published < held) process_charges.fetch_add(held - published, std::memory_order_relaxed);
  const std::int64_t share = shared_growth(unaccounted_bytes(resident_));
  const std::int64_t own = static_cast<std::int64_t>(published_bytes_.load(std::memory_order_relaxed)) + share;
  return own > 0 ? static_cast<std::uint64_t>(own) : 0;
}

void MemoryBudget::unpublish_above(std::uint64_t held) const {
  // Each byte leaves once whichever thread gets here, as own_growth publishes it once.
  std::uint64_t published = published_bytes_.load(std::memory_order_relaxed);
  while (published > held && !published_bytes_.compare_exchange_weak(published, held, std::memory_order_relaxed)) {
  }
  if (published > held) process_charges.fetch_sub(published - held, std::memory_order_relaxed);
}

std::int64_t MemoryBudget::shared_growth(std::int64_t unaccounted) const {
  Measurers& listed = measurers();
  const std::lock_guard hold(listed.lock);
  std::int64_t sharing = 1;
  for (const MemoryBudget* other = listed.latest; other != nullptr && other->measured_at_ > measured_at_;
       other = other->earlier_) {
    ++sharing;
  }
  for (const std::uint64_t last : listed.ended) sharing += last > measured_at_ ? 1 : 0;
  shared_ += (unaccounted - unaccounted_at_last_) / sharing;
  unaccounted_at_last_ = unaccounted;
  unlist(listed.latest);
  list_first(listed.latest, ++listed.measurements);
  return shared_;
}

void MemoryBudget::list_first(const MemoryBudget*& latest, std::uint64_t measurement) const {
  measured_at_ = measurement;
  earlier_ = latest;
  if (earlier_ != nullptr) earlier_->later_ = this;
  latest = this;
}

void MemoryBudget::unlist(const MemoryBudget*& latest) const {
  if (earlier_ != nullptr) earlier_->later_ = later_;
  (later_ != nullptr ? later_->earlier_ : latest) = earlier_;
  later_ = nullptr;
  earlier_ = nullptr;
}

std::expected<void, std::string> MemoryBudget::measure(std::uint64_t coming, std::string_view label) const {
  const std::uint64_t used = std::max(own_growth(), held_bytes_.load(std::memory_order_relaxed));
  const std::uint64_t total = used > UINT64_MAX - coming ? UINT64_MAX : used + coming;
  if (total < limit_bytes_) return {};
  return refusal(label);
}

std::expected<void, std::string> MemoryBudget::refusal(std::string_view label) const {
  refused_.store(true, std::memory_order_relaxed);
  return std::unexpected(
      fmt::format(kMemoryBudgetTemplate, limit_mb_, label, limit_mb_, chosen_ ? kRaiseAdvice : kNarrowAdvice));
}

std::string MemoryBudget::allocation_failed(std::string_view label) const {
  refused_.store(true, std::memory_order_relaxed);
  return fmt::format(kAllocationFailedTemplate, label, limit_mb_, chosen_ ? kLowerAdvice : kNarrowAdvice);
}

}  // namespace ombrel::graph::core::budget
