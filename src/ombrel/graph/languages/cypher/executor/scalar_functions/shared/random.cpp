/*
 * Supplies random numbers and UUID texts from a small xorshift generator. Every draw goes through
 * next_random_u64, which advances the state of the calling thread, so threads share only the
 * counter used in seeding.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/random.hpp"

#include <atomic>
#include <chrono>

#include <fmt/format.h>

namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared {
namespace {

constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15;
constexpr double kTwoToMinus53 = 1.0 / 9007199254740992.0;

std::atomic<std::uint64_t> THREAD_COUNTER{0};

// SplitMix64 of the clock and this thread's place in the seeding order; odd, so never zero.
std::uint64_t seed_state() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::uint64_t t = nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
  // The counter keeps threads apart that seed at the same clock reading. Relaxed order is enough,
  // as only distinct values matter.
  std::uint64_t s = t + THREAD_COUNTER.fetch_add(1, std::memory_order_relaxed) * kGoldenGamma;
  s ^= s >> 30;
  s *= 0xBF58476D1CE4E5B9;
  s ^= s >> 27;
  s *= 0x94D049BB133111EB;
  s ^= s >> 31;
  return s | 1;
}

thread_local std::uint64_t XORSHIFT_STATE = seed_state();

}  // namespace

std::uint64_t next_random_u64() {
  // A zero state would stay zero for good; the odd seed prevents it, and these steps never turn a
  // nonzero state into zero.
  std::uint64_t x = XORSHIFT_STATE;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  XORSHIFT_STATE = x;
  return x;
}

std::pair<std::uint64_t, std::uint64_t> next_random_u128_halves() {
  const std::uint64_t first = next_random_u64();
  return {first, next_random_u64()};
}

double next_random_unit() { return static_cast<double>(next_random_u64() >> 11) * kTwoToMinus53; }

std::string uuid_text(std::uint64_t high, std::uint64_t low) {
  // The third group starts with 4, the fourth with 8, 9, a or b.
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", high >> 32, (high >> 16) & 0xFFFF,
                     (high & 0x0FFF) | 0x4000, ((low >> 48) & 0x3FFF) | 0x8000, low & 0xFFFFFFFFFFFF);
}

std::string random_uuid() {
  const auto [high, low] = next_random_u128_halves();
  return uuid_text(high, low);
}

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared
