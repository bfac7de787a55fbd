#include "ombrel/graph/dir_graph/inline_pair_keys.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace ombrel::graph::dir_graph {

namespace {

// The key of each number handed out, read without a lock on every read of an inline pair: a
// number is only read after the thread that handed it out published the record holding it.
// Constant-initialised, so that a read needs no guard.
constinit std::array<std::atomic<std::uint64_t>, kInlinePairKeyCapacity> keys_by_number{};

struct KeyNumbers {
  // Guarded by `mutex`.
  std::mutex mutex;
  std::unordered_map<storage::InternedKey, std::uint32_t, storage::InternedKeyHash> numbers;
};

KeyNumbers& key_numbers() {
  static KeyNumbers table;
  return table;
}

std::optional<std::uint32_t> number_under_lock(storage::InternedKey key) {
  KeyNumbers& table = key_numbers();
  const std::lock_guard lock(table.mutex);
  if (const auto found = table.numbers.find(key); found != table.numbers.end()) return found->second;
  const auto next = static_cast<std::uint32_t>(table.numbers.size());
  if (next == kInlinePairKeyCapacity) return std::nullopt;
  keys_by_number[next].store(key.value, std::memory_order_release);
  table.numbers.emplace(key, next);
  return next;
}

// The last keys this thread asked for: a relationship type's pairs mostly share a key, so a
// load asks for the same few keys millions of times.
struct RecentNumber {
  storage::InternedKey key;
  std::uint32_t number = 0;
  bool held = false;
};
constexpr std::size_t kRecentNumbers = 16;

}  // namespace

std::optional<std::uint32_t> inline_pair_key_number(storage::InternedKey key) {
  thread_local std::array<RecentNumber, kRecentNumbers> recent{};
  RecentNumber& entry = recent[key.value % kRecentNumbers];
  if (entry.held && entry.key == key) return entry.number;
  const auto number = number_under_lock(key);
  if (number) entry = RecentNumber{key, *number, true};
  return number;
}

storage::InternedKey inline_pair_key(std::uint32_t number) {
  return storage::InternedKey{keys_by_number[number].load(std::memory_order_acquire)};
}

}  // namespace ombrel::graph::dir_graph
