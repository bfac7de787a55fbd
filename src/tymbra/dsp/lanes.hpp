#pragma once
// The lane vocabulary every vector loop of the analysis speaks: eight float lanes held as one
// vector value (one 256-bit register, or two 128-bit ones), their masks and bit patterns, loads
// and stores, a mask's sign bits, the packing of chosen lanes, and the fixed order in which lanes
// are totalled. Vector values stay inside the loops' functions: passed by value they would change
// the calling convention with the processor's vector width.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tymbra::dsp {

// Sums in eight interleaved lanes, added together at the end: a long float sum in one chain waits
// on each addition in turn, while eight independent chains vectorise. The order is fixed, so
// the result does not depend on the machine.
inline constexpr std::size_t kLanes = 8;

using LaneVector = float __attribute__((vector_size(kLanes * sizeof(float))));
// A comparison's result, all ones in each lane where it holds; also lane indices and counts.
using LaneBits = std::int32_t __attribute__((vector_size(kLanes * sizeof(std::int32_t))));
// The lanes' bit patterns as unsigned words: finite magnitudes order as their floats do.
using LaneWords = std::uint32_t __attribute__((vector_size(kLanes * sizeof(std::uint32_t))));
// Half the lanes: the width every x86-64 processor has.
using HalfLanes = float __attribute__((vector_size(kLanes / 2 * sizeof(float))));

// Each lane's index.
inline constexpr LaneBits kLaneIndex = {0, 1, 2, 3, 4, 5, 6, 7};

// The kLanes values at `from` (any alignment) into `to`.
inline void load_lanes(const float* from, LaneVector& to) { __builtin_memcpy(&to, from, sizeof to); }
// The bit patterns of the kLanes floats at `from` (any alignment) into `to`.
inline void load_lanes(const float* from, LaneBits& to) { __builtin_memcpy(&to, from, sizeof to); }
inline void load_lanes(const float* from, LaneWords& to) { __builtin_memcpy(&to, from, sizeof to); }
// The lanes of `from` into the kLanes values at `to` (any alignment).
inline void store_lanes(const LaneVector& from, float* to) { __builtin_memcpy(to, &from, sizeof from); }

inline float lanes_total(const std::array<float, kLanes>& lanes) {
  return ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
}

// lanes_total of the lanes of a vector value.
inline float lanes_total(const LaneVector& lanes) {
  std::array<float, kLanes> each;
  __builtin_memcpy(each.data(), &lanes, sizeof lanes);
  return lanes_total(each);
}

// The sign bits of the lanes of `chosen`, lane 0 lowest: each half's, as every x86-64 processor
// gives them in one instruction.
inline unsigned lane_mask(const LaneBits& chosen) {
  HalfLanes low, high;
  __builtin_memcpy(&low, &chosen, sizeof low);
  __builtin_memcpy(&high, reinterpret_cast<const char*>(&chosen) + sizeof low, sizeof high);
  return static_cast<unsigned>(__builtin_ia32_movmskps(low)) | static_cast<unsigned>(__builtin_ia32_movmskps(high)) << 4;
}

// Picking some lanes of a vector out of many without a branch on each: the lanes chosen are moved
// to the front by one permutation and the vector is stored whole where the next chosen value
// goes; the count then moves past those chosen only. The lanes stored past them are left to be
// overwritten, so the place written to needs room for a whole vector past the last one chosen.
// For each set of chosen lanes (bit l for lane l), those lanes in order, then lane 0 for the rest.
struct LanePacking {
  std::array<std::array<std::int32_t, kLanes>, 1u << kLanes> lanes{};
  LanePacking();
};
extern const LanePacking kLanePacking;

// Stores the lanes of `x` that `mask` chooses at `to`, first; how many it chooses.
template <class Vector, class Value>
std::size_t pack_lanes(const Vector& x, unsigned mask, Value* to) {
  static_assert(sizeof(Vector) == kLanes * sizeof(Value));
  LaneBits order;
  __builtin_memcpy(&order, kLanePacking.lanes[mask].data(), sizeof order);
  const Vector packed = __builtin_shuffle(x, order);
  __builtin_memcpy(to, &packed, sizeof packed);
  return static_cast<std::size_t>(__builtin_popcount(mask));
}

}  // namespace tymbra::dsp
