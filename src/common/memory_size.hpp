#pragma once
#include <cstdint>

namespace common {

// The memory a process here may count on, in bytes: the physical memory, or less when the
// process runs under an address-space limit, what that limit leaves beyond the address space
// the process has mapped now (UINT64_MAX when the system tells neither).
std::uint64_t usable_memory_bytes();
// Whether the process runs under an address-space limit.
bool address_space_limited();
// Under an address-space limit, keeps the allocator from reserving more than an eighth of it
// for the heaps of threads (each reserves 64 MiB of address space, used or not, and a process
// with many threads would hold gigabytes before its first request); nothing without a limit.
// Call it before the process starts threads.
void fit_allocator_to_address_limit();

}  // namespace common
