#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "tymbra/dsp/lane_sum.hpp"

namespace tymbra::analyze::detail {

// Picking some lanes of a vector out of many without a branch on each: the lanes chosen are moved
// to the front by one permutation and the vector is stored whole where the next chosen value
// goes; the count then moves past those chosen only. The lanes stored past them are left to be
// overwritten, so the place written to needs room for a whole vector past the last one chosen.
using LaneBits = std::int32_t __attribute__((vector_size(dsp::kLanes * sizeof(std::int32_t))));

// For each set of chosen lanes (bit l for lane l), those lanes in order, then lane 0 for the rest.
struct LanePacking {
  std::array<std::array<std::int32_t, dsp::kLanes>, 1u << dsp::kLanes> lanes{};
  LanePacking();
};
extern const LanePacking kLanePacking;

// The sign bits of the lanes of `chosen`, lane 0 lowest: each half's, as every x86-64 processor
// gives them in one instruction.
inline unsigned lane_mask(const LaneBits& chosen) {
  using Half = float __attribute__((vector_size(dsp::kLanes / 2 * sizeof(float))));
  Half low, high;
  __builtin_memcpy(&low, &chosen, sizeof low);
  __builtin_memcpy(&high, reinterpret_cast<const char*>(&chosen) + sizeof low, sizeof high);
  return static_cast<unsigned>(__builtin_ia32_movmskps(low)) | static_cast<unsigned>(__builtin_ia32_movmskps(high)) << 4;
}

// Stores the lanes of `x` that `mask` chooses at `to`, first; how many it chooses.
template <class Vector, class Value>
std::size_t pack_lanes(const Vector& x, unsigned mask, Value* to) {
  static_assert(sizeof(Vector) == dsp::kLanes * sizeof(Value));
  LaneBits order;
  __builtin_memcpy(&order, kLanePacking.lanes[mask].data(), sizeof order);
  const Vector packed = __builtin_shuffle(x, order);
  __builtin_memcpy(to, &packed, sizeof packed);
  return static_cast<std::size_t>(__builtin_popcount(mask));
}

}  // namespace tymbra::analyze::detail
