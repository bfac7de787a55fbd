#include "common/memory_size.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>

namespace common {
namespace {

std::uint64_t page_bytes() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

std::uint64_t physical_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  return pages > 0 ? static_cast<std::uint64_t>(pages) * page_bytes() : UINT64_MAX;
}

// The statm file, kept open and reread in place: every statement reads it as it starts, and a
// read then costs one call rather than an open and a close. -1 until the first read.
std::atomic<int> statm_file{-1};

// The file a parent opened names the parent's memory: a child after fork opens its own.
void forget_statm_in_child() {
  const int inherited = statm_file.exchange(-1, std::memory_order_relaxed);
  if (inherited >= 0) ::close(inherited);
}

int statm() {
  const int open_file = statm_file.load(std::memory_order_acquire);
  if (open_file >= 0) return open_file;
  static const bool forgotten_at_fork = ::pthread_atfork(nullptr, nullptr, forget_statm_in_child) == 0;
  const int opened = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (opened < 0 || !forgotten_at_fork) return opened;
  int expected = -1;
  if (statm_file.compare_exchange_strong(expected, opened, std::memory_order_acq_rel)) return opened;
  ::close(opened);  // another thread opened it first
  return expected;
}

std::uint64_t mapped_bytes() { return process_memory().mapped; }

// The free heap as the allocator last told it, with the address space mapped then. Asking
// walks every free block under the allocator's lock, so a heap that a large statement left in
// pieces costs tens of milliseconds each time: the figure is asked again only once the mapping
// moved by kHeapMoved, or when a statement that grew the heap ends (settle_free_heap). A thread that finds another
// asking (or a child that inherited the lock held) asks for itself.
struct HeapReading {
  std::uint64_t mapped = 0;
  std::uint64_t free = 0;
  bool taken = false;
};
constexpr std::uint64_t kHeapMoved = std::uint64_t{32} << 20;
std::mutex heap_lock;
HeapReading last_heap;

std::atomic<std::uint64_t> heap_walks{0};

std::uint64_t walked_free_heap(std::uint64_t mapped) {
  heap_walks.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t free = ::mallinfo2().fordblks;
  const std::unique_lock hold(heap_lock, std::try_to_lock);
  if (hold.owns_lock()) last_heap = {.mapped = mapped, .free = free, .taken = true};
  return free;
}

std::uint64_t free_heap_bytes(std::uint64_t mapped) {
  {
    const std::unique_lock hold(heap_lock, std::try_to_lock);
    const std::uint64_t moved = mapped > last_heap.mapped ? mapped - last_heap.mapped : last_heap.mapped - mapped;
    if (hold.owns_lock() && last_heap.taken && moved < kHeapMoved) return last_heap.free;
  }
  return walked_free_heap(mapped);
}

}  // namespace

ProcessMemory process_memory() {
  const int fd = statm();
  if (fd < 0) return {};
  char text[96];
  const ssize_t got = ::pread(fd, text, sizeof(text) - 1, 0);
  if (fd != statm_file.load(std::memory_order_relaxed)) ::close(fd);  // not kept: pthread_atfork failed
  if (got <= 0) return {};
  text[got] = '\0';
  unsigned long long total_pages = 0;
  unsigned long long resident_pages = 0;
  if (std::sscanf(text, "%llu %llu", &total_pages, &resident_pages) != 2) return {};
  return {.mapped = total_pages * page_bytes(), .resident = resident_pages * page_bytes()};
}

std::uint64_t free_heap_walks() { return heap_walks.load(std::memory_order_relaxed); }

void settle_free_heap() {
  if (address_space_limited()) static_cast<void>(walked_free_heap(mapped_bytes()));
}

std::optional<std::uint64_t> address_space_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

bool address_space_limited() { return address_space_cap().has_value(); }

void fit_allocator_to_address_limit() {
  if (address_space_limited()) ::mallopt(M_ARENA_MAX, 1);
}

std::uint64_t physical_memory_bytes() {
  static const std::uint64_t physical = physical_bytes();
  return physical;
}

std::uint64_t usable_memory_bytes(const ProcessMemory& now, std::uint64_t cap) {
  // The allocator's free heap is mapped but there to reuse without mapping more: a large
  // statement leaves the heap at its peak when a block still in use pins its top.
  const std::uint64_t room = (cap > now.mapped ? cap - now.mapped : 0) + free_heap_bytes(now.mapped);
  return std::min({physical_memory_bytes(), room, cap});
}

std::uint64_t usable_memory_bytes() {
  const std::optional<std::uint64_t> cap = address_space_cap();
  return cap ? usable_memory_bytes(process_memory(), *cap) : physical_memory_bytes();
}

}  // namespace common
