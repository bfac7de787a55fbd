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

// The numbers of keys asked for lately, one place a key's hash picks: a relationship type's
// pairs mostly share a key, so a load asks for the same few keys millions of times, on
// several threads at once. A place holds its number plus one (zero: none) and is trusted
// only when the key of that number is the key asked for, so a place another key took since
// is a miss, never a wrong number. Process-wide rather than per thread: a thread-local table
// in a shared module costs a call on each look.
constexpr std::size_t kRecentNumbers = 64;
constinit std::array<std::atomic<std::uint32_t>, kRecentNumbers> recent_numbers{};

std::atomic<std::uint32_t>& recent_place(storage::InternedKey key) { return recent_numbers[key.value % kRecentNumbers]; }

}  // namespace

std::optional<std::uint32_t> inline_pair_key_number(storage::InternedKey key) {
  std::atomic<std::uint32_t>& place = recent_place(key);
  // Acquired: the key of a number a place holds was stored before the place was.
  if (const std::uint32_t held = place.load(std::memory_order_acquire); held != 0) {
    const std::uint32_t number = held - 1;
    if (keys_by_number[number].load(std::memory_order_acquire) == key.value) return number;
  }
  const auto number = number_under_lock(key);
  if (number) place.store(*number + 1, std::memory_order_release);
  return number;
}

storage::InternedKey inline_pair_key(std::uint32_t number) {
  return storage::InternedKey{keys_by_number[number].load(std::memory_order_acquire)};
}

}  // namespace ombrel::graph::dir_graph
