#pragma once
#include <cstdint>
#include <optional>

namespace common {

// The address space the process has mapped and the part of it resident, in bytes (both 0
// when the system does not tell).
struct ProcessMemory {
  std::uint64_t mapped = 0;
  std::uint64_t resident = 0;
};
ProcessMemory process_memory();
// The memory a process here may count on, in bytes: the physical memory, or less when the
// process runs under an address-space limit, what that limit leaves beyond the address space
// the process has mapped now, with the free space of the allocator's heap, which is mapped but
// there to reuse (UINT64_MAX when the system tells neither).
std::uint64_t usable_memory_bytes();
// Under an address-space limit, reads the allocator's free heap now for the next
// usable_memory_bytes(), which otherwise reads it again only once the mapping moved: for a
// statement that grew the heap as it ends, so that the statements after it find the figure
// ready rather than walking the heap as they start. Nothing without a limit.
void settle_free_heap();
// How many times the process asked the allocator for its free heap, which walks the heap.
std::uint64_t free_heap_walks();
// The memory usable_memory_bytes() gives under the address-space limit `cap`, with the
// process as `now` found it; and the physical memory, its figure without a limit.
std::uint64_t usable_memory_bytes(const ProcessMemory& now, std::uint64_t cap);
std::uint64_t physical_memory_bytes();
// The process's address-space limit in bytes, none without one; whether it has one.
std::optional<std::uint64_t> address_space_cap();
bool address_space_limited();
// Under an address-space limit, has every thread allocate from the one heap the allocator
// gives back to the system when trimmed: a heap of its own for each thread would reserve
// 64 MiB of address space, used or not (gigabytes before the first request), and keep what a
// large statement took mapped after it ended, leaving later statements less to map. Nothing
// without a limit. Call it before the process starts threads.
void fit_allocator_to_address_limit();

}  // namespace common
