#pragma once
#include <cstdint>
#include <string>
#include <utility>

// The random numbers of rand() and randomUUID(): one xorshift64 generator per thread, seeded on
// the thread's first draw from the system clock and a process-wide thread count. Fast and
// independent across threads without locks; not cryptographic, and not reproducible.
namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared {

// The next number of this thread's generator.
std::uint64_t next_random_u64();
// Two successive draws, first and second.
std::pair<std::uint64_t, std::uint64_t> next_random_u128_halves();
// A Float64 in [0, 1) from the top 53 bits of one draw.
double next_random_unit();
// The version-4 UUID text of two 64-bit halves: five groups of lower-case hexadecimal digits,
// 8-4-4-4-12, with the version and variant bits set.
std::string uuid_text(std::uint64_t high, std::uint64_t low);
// uuid_text of a fresh pair of draws.
std::string random_uuid();

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared
