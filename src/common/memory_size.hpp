#pragma once
#include <cstdint>

namespace common {

// The memory a process here may count on, in bytes: the physical memory, or less when the
// process runs under an address-space limit, what that limit leaves beyond the address space
// the process has mapped now (UINT64_MAX when the system tells neither).
std::uint64_t usable_memory_bytes();
// Whether the process runs under an address-space limit.
bool address_space_limited();

}  // namespace common
