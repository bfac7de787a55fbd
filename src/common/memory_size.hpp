#pragma once
#include <cstdint>

namespace common {

// The memory a process here may count on, in bytes: the physical memory, or less when the
// process runs under an address-space limit, what that limit leaves beyond the address space
// the process has mapped now, with the free space of the allocator's heap, which is mapped but
// there to reuse (UINT64_MAX when the system tells neither).
std::uint64_t usable_memory_bytes();
// Whether the process runs under an address-space limit.
bool address_space_limited();
// Under an address-space limit, has every thread allocate from the one heap the allocator
// gives back to the system when trimmed: a heap of its own for each thread would reserve
// 64 MiB of address space, used or not (gigabytes before the first request), and keep what a
// large statement took mapped after it ended, leaving later statements less to map. Nothing
// without a limit. Call it before the process starts threads.
void fit_allocator_to_address_limit();

}  // namespace common
