/*
 * Asks the kernel to populate the pages under a byte range for writing, ignoring the result.
 */
#include "ombrel/graph/storage/detail/prefault.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace ombrel::graph::storage::detail {

void prefault_for_write(std::span<std::byte> bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
  if (bytes.empty()) return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // madvise needs a page-aligned start, so it is rounded down: with 4096-byte pages, 0x1234
  // becomes 0x1000. The end may stay unaligned.
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data()) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(bytes.data() + bytes.size());
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)bytes;
#endif
}

}  // namespace ombrel::graph::storage::detail
